// Self-updater: asks the release service for the latest release, downloads it on
// request, verifies its signature and replaces the running AppImage with it. The menu
// drives it from the main thread; the network work runs on worker threads.
#pragma once

// Starts a check when none has run (or the last one failed and its back-off passed).
void update_start_check();
// The status text of the current state, or null.
const char* update_label();
// An update is offered.
bool update_ready();
// Starts the download of the offered update.
void update_download();
// Applies a downloaded and verified update; true when the program should now quit.
bool update_apply();
