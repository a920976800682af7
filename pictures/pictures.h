// Full-screen pictures through the viewer program, and ANSI art pages.
#pragma once

#include <cstdint>

#include "pictures/picture_table.h"

extern std::int16_t pic;  // picture of ShowVGA, 1..8

// Runs the viewer on `file` in `mode` and waits; the launcher's result.
int LaunchViewer(const char* mode, const char* file);

void ShowVGA();
void ShowAPic();    // picture action
void ShowAAscii();  // art page action
int ShowAscii();    // 1 shown, -1 seek failed (reported)
