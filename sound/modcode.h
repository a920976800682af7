// The sound module: sound start-up, music fades and stop, sound effects.
#pragma once

// Detects the device, starts the kit, loads KEL1.DAT, plays it looping and
// fades it in. 0 when the music plays, 1 to 4 on failure.
int InitSong();
// Fades the music out, stops and frees it, arranges the kit's shut-down.
int EndSong();
