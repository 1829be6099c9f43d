// Bot library: reached through its table of functions (API version 2).
#pragma once
