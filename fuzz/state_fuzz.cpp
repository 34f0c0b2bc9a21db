// libFuzzer target: app_load_state on arbitrary files, against a machine in the middle of
// a homebrew disc. Whatever the file holds, loading it must neither crash nor reach
// outside the machine, and a state that loads must run a frame the same way.
//
//   ORVANE_FUZZ_DISC=disc.cue state_fuzz [libFuzzer options] corpus seeds
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "state.h"
#include "zcd.h"

namespace {

ser_ctx baseline;       // the machine every input starts from
std::string input_path;  // where each input is written for app_load_state

void restore_baseline() {
    ser_ctx back{};
    back.data = baseline.data;
    back.cap = baseline.pos;
    back.reading = 1;
    zcd_serialize(&back);
    if (back.error) {
        std::fprintf(stderr, "state_fuzz: the baseline machine does not read back\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* disc = std::getenv("ORVANE_FUZZ_DISC");
    if (disc) {
        char err[256] = "";
        if (!machine_start(disc, err, sizeof err)) {
            std::fprintf(stderr, "state_fuzz: %s\n", err);
            std::exit(1);
        }
        for (int i = 0; i < 30; ++i) zcd_run_frame();
    } else {
        zcd_init();
    }
    zcd_serialize(&baseline);
    const char* tmp = std::getenv("TMPDIR");
    input_path = std::string(tmp ? tmp : "/tmp") + "/state_fuzz." + std::to_string(getpid()) + ".state";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    restore_baseline();
    FILE* f = std::fopen(input_path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (app_load_state(input_path.c_str())) zcd_run_frame();
    return 0;
}
