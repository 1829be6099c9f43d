// Renderer: reached through its table of functions (interface version 8).
#pragma once
