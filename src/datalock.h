// The data folder's owner. A window plays from its data folder (the working directory),
// where it keeps the settings and the game's saves; while it runs it holds an advisory lock
// on "orvane.lock" there, which the system lets go of when the process ends, however it
// ends. A second window on the same folder finds the lock taken and ends before it writes
// anything, so two games never write over each other's saves. Headless runs use the files
// they are given and take no lock.
#pragma once

// The environment variable an update puts in its new copy's environment: that copy waits
// for the old one to let go of the folder instead of ending.
constexpr const char* DATALOCK_AFTER_UPDATE = "ORVANE_UPDATED";

// Makes this process the owner of the data folder in the working directory (nothing to do
// when it is already). False when another process owns it: that has been said, in a box and
// on the standard error stream, and the program should end with status 1. A folder in which
// no lock file can be made or locked (nothing can be written there either) is said on the
// standard error stream and counts as owned.
bool datalock_own();
// Whether this process owns the data folder.
bool datalock_owned();
// The process that owns the data folder in the working directory: 0 when none does (or
// this one does), -1 when it cannot be told.
long datalock_owner();
