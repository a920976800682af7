// Where each record of the article data file begins: the offset of its lead
// byte, entry n-1 for article number n. The packer that writes KEL2.DAT
// includes this same table, so the file and the program cannot disagree.
#pragma once

#include <cstdint>

// 2 menus of at most 8 entries. An offset of 0 is a real offset (article 6
// starts with the file's first byte); entries 11 to 16 are reached by no menu.
inline std::int32_t TextOff[16] = {
    3198, 6165, 9853, 11725, 14797,  // menu 1, entries 1-5
    0,    750,  1468, 2181,  13552,  // menu 2, entries 1-5
    0,    0,    0,    0,     0,     0,
};
