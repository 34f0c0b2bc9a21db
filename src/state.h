// Save states: the whole machine as one byte stream in a file. Not built yet: both file
// operations report failure.
#pragma once

bool app_save_state(const char* path);
bool app_load_state(const char* path);
