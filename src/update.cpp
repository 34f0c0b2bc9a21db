#include "update.h"

void update_start_check() {}
const char* update_label() { return nullptr; }
bool update_ready() { return false; }
void update_download() {}
bool update_apply() { return false; }
