// The main module: start-up dialogue, main loop, quit sequence, NormalText.
#pragma once

#include <cstdint>
#include <cstdio>

extern std::int16_t VGA;   // 1: opening and closing pictures are shown
extern std::int16_t SB;    // 1: the reader chose to use a sound card
extern std::int16_t done;  // non-zero ends the main loop
extern const char* datafile1;  // "KEL2.DAT"
extern std::FILE* dfp;         // the article data file, or null

// Writes the ANSI reset to standard output and sets light grey on black.
void NormalText();

// An error report at the cursor: "ERROR: " in blinking light red on black,
// the message in light red, then white again.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

int KMS();
void Closing();

namespace kmain {
// The magazine from the dialogue to the farewell line; gives 0.
int main();
// One pass of the main loop for key ch (reading the scan code after a 0).
void MainLoopKey(int ch);
}  // namespace kmain
