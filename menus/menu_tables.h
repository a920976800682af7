// This menus: titles, entry labels and entry counts. Tools that name
// articles by their menu entry include this same table.
#pragma once

#include <cstdint>

// "\xFA" is the middle dot of code page 437, "\xF9" the smaller bullet.
inline const char* TBStrings[2] = {
    "\xFA\xFA\xFA\xFAINFORMATION\xFA\xFA\xFA\xFA",
    "\xFA\xFA\xFA\xFALITERATURE\xFA\xFA\xFA\xFA",
};

inline std::int16_t NumSelect[2] = {5, 5};  // at most 8 each

inline const char* SELStrings[2][8] = {
    {"About this issue!", "Submission Information", "Sites and Members", "Hello \xF9 Goodbye", "Last Remarks",
     "", "", ""},
    {"KELMARITH", "Kelmarith Theme", "Kelmarith Prognosis", "Kelmarith", "Love not Lost", "", "", ""},
};
