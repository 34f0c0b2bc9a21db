// Program entry. The command line and the headless runner live in main_run.cpp (main.h),
// inside the core library, where the tests reach them too.
#include "main.h"

int main(int argc, char** argv) { return main_entry(argc, argv); }
