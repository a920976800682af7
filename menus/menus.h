// The menu bar, the pull-down menus and the action table.
#pragma once

#include <cstdint>

#include "menus/menu_tables.h"

// Layout and colours.
extern std::int16_t CENTERX, CENTERY;  // centre of every pull-down box
extern std::int16_t TBLOCY;            // row of the menu bar
extern std::int16_t TBLOCX[2];         // first column of each title
extern std::int16_t TBNormF, TBNormB, TBHighF, TBHighB;
extern std::int16_t SELNorm, SELHighF, SELHighB;

// Menu state: only the main loop changes it.
extern std::int16_t currentmenu;    // 1 or 2
extern std::int16_t currentselect;  // 1..NumSelect[currentmenu-1]

// The box drawn last.
extern std::int16_t x1, y1, x2, y2;

using ActionFn = void (*)();
extern ActionFn Action[2][8];

void InitVars();
void DrawMainMenu();
void DrawToolBar();
void DrawMenu();
void PopUp();
void DrawMenuSelects();
void EraseMenu();
void QuitMenu();

// The article number of the highlighted entry: the entry counts of the menus
// before the current one, plus currentselect.
std::int16_t SelectedArticle();
