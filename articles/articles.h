// The articles: the loader of the article data file and the scrolling viewer.
#pragma once

#include <cstdint>

#include "articles/textoff.h"

// The loaded article. Fixed fields without terminators, space-filled, always
// written out by count.
extern std::int16_t article;  // 1-based article number to load
extern char Title[31];
extern char Author[31];
extern char Buffer[200][81];   // 81 columns a row, not 80
extern std::int16_t lastline;  // 1..200 after a load, 0 when cleared

// Viewer state.
extern std::int16_t currentline;  // article line shown in the window's bottom row
extern std::int32_t percent;      // read percentage shown, 0..100

// Reads article `article` from dfp. 1 when read; -1 when the seek failed,
// after the main menu was redrawn with the report at (1,1).
std::int16_t ReadInArticle();
void ClearBuffer();

// The action bound to every entry of this menus.
void ShowArticle();
void DrawText();
void DrawPercent();
