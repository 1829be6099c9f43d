// The layers of the program, put into the core's table before its start-up.
#pragma once

void Program_InstallLayers(void);
