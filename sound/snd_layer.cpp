// The sound system's entries in the core's table: what the layers below it call.
#include "sound/snd_local.h"

void S_InstallLayer(void) {
    core_sound_layer_t &s = com_layers.sound;
    s.S_SilenceBuffer = S_SilenceBuffer;
    s.S_ShutdownSound = S_ShutdownSound;
}
