// Program entry: reads the command line from left to right.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("Orvane 1.1\n");
            return 0;
        }
    }
    fprintf(stderr, "orvane: nothing to do yet\n");
    return 1;
}
