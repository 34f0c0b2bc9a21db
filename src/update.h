// Self-updater: asks the release service for the latest release, downloads it on
// request, verifies its Ed25519 signature against the public key this build was made
// with, and replaces the running AppImage with it. The menu drives it from the main
// thread; the network work runs on worker threads that report through one atomic
// state. A build without a key or without the service's addresses never offers updates.
#pragma once

// Starts a check when none has run (or the last one failed and its back-off passed).
void update_start_check();
// The status text of the current state, or null.
const char* update_label();
// An update is offered.
bool update_ready();
// Starts the download of the offered update.
void update_download();
// Applies a downloaded and verified update (the new AppImage put in place); true when the
// program should now quit. The new copy is started by update_restart at the very end.
bool update_apply();
// An update was applied and its new copy (or, for a plain build, the release's page) has
// not been started yet.
bool update_restarting();
// Starts the applied update's new copy, once the settings and saves are written; it waits
// for this program to let go of the data folder. True when it was started.
bool update_restart();

// ---- test seams ----
// The build settings in force (key: 64 hexadecimal digits; addresses must be https);
// returns false and disables updates when they are unusable.
bool update_configure(const char* api_base, const char* file_base, const char* key_hex, const char* commit);
// Back to state 0 with no back-off (no worker may be running).
void update_reset();
int update_state();
// Starts fn on a detached worker thread; false when no thread could be started.
typedef int (*update_thread_fn)(void*);
typedef bool (*update_spawn_fn)(update_thread_fn fn);
extern update_spawn_fn update_spawn;
