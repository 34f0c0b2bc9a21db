// Coverage recorder for the translated code. Not built yet: enabling does nothing and
// saving reports failure.
#pragma once

// Starts recording every instruction both 68000s run.
void cov_enable();
// Writes the coverage file; false when recording never started or the file fails.
bool cov_save(const char* path);
