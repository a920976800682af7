// What every screen of the magazine reads: the run's two answers and the
// loop flag, the open article data file, NormalText and the error report.
// Defined by the main module (kmain.cpp); the program's top is shell/kmain.h.
#pragma once

#include <cstdint>
#include <cstdio>

extern std::int16_t VGA;       // 1: opening and closing pictures are shown
extern std::int16_t SB;        // 1: the reader chose to use a sound card
extern std::int16_t done;      // non-zero ends the main loop
extern const char* datafile1;  // "KEL2.DAT"
extern std::FILE* dfp;         // the article data file, or null

// Writes the ANSI reset to standard output and sets light grey on black.
void NormalText();

// An error report at the cursor: "ERROR: " in blinking light red on black,
// the message in light red, then white again.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
