// The main module's top: the start-up dialogue, the closing screen and the
// magazine's run from the dialogue to the farewell line. What the screens
// share with it (flags, data file, NormalText, ReportError) is in
// shell/common.h.
#pragma once

#include "shell/common.h"

int KMS();
void Closing();

namespace kmain {
// The magazine from the dialogue to the farewell line; gives 0.
int main();
// One pass of the main loop for key ch (reading the scan code after a 0).
void MainLoopKey(int ch);
}  // namespace kmain
