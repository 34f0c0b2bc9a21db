// First-launch disc wizard: asks for the player's disc image, checks and identifies it,
// and copies it with all its files into "disc" in the data folder.
#pragma once

// The installed image's path ("disc/" + the name in "disc/disc.txt"), after running the
// wizard window when needed; null when the player quits or the copy cannot be opened.
const char* disc_wizard();
// Test view: the wizard window's current page (0-5 as shown, 6 while fingerprinting).
int discwiz_page();
// Why the last copy failed ("" when it did not): the file and the reason, as the error
// stream was told.
const char* discwiz_failure();
