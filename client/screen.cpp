// Screen update and 2-D drawing. Placeholder until built: the screen draws nothing.
#include "client/client_local.h"

const float color_table[8][4] = {
    {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
    {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1},
};

void SCR_RegisterVariables(void) {}
void SCR_UpdateScreen(void) {}
void SCR_DrawScreenField(int stereoFrame) {}
void SCR_ScaleFromVirtual(float *x, float *y, float *w, float *h) {}
void SCR_FillArea(float x, float y, float w, float h, const float *color) {}
void SCR_DrawImage(float x, float y, float w, float h, int shader) {}
void SCR_DrawGlyph(float x, float y, float size, int ch) {}
void SCR_DrawSmallGlyph(int x, int y, int ch) {}
void SCR_DrawText(float x, float y, float size, const char *text, const float *color, int forceColor) {}
void SCR_DrawBigText(float x, float y, const char *text, float alpha) {}
void SCR_DrawSmallText(int x, int y, const char *text, const float *color, int forceColor) {}
void SCR_AddGraphSample(float value, int color) {}
void SCR_DrawRecordingLine(void) {}
