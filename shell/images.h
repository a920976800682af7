// The three full-screen text images and the functions that show them.
#pragma once

#include <cstdint>

// One image: 50 rows of 80 cells, character in the low byte, attribute in
// the high byte. Only rows 1-25 are shown; rows 26-50 are blanks.
using PicBuf = std::uint16_t[50 * 80];

void ShowReader();  // the reader screen
void Closer();      // the closing screen
void MainMenu();    // the main-menu backdrop

// The images themselves (compiled from issue/art/ at build time).
namespace images {
extern const PicBuf kReader;
extern const PicBuf kCloser;
extern const PicBuf kMainMenu;
}  // namespace images
