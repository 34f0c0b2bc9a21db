// Z80 speed: a memory-and-arithmetic loop run through the bus in the scheduler's
// slices, for a number of emulated frames. Prints time per frame and per instruction.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "z80.h"
#include "zcd.h"

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
  // start: LD HL,0x1000; LD B,0
  // loop:  LD A,(HL); ADD A,B; LD (HL),A; INC HL; DJNZ loop; JR start
  static const uint8_t program[] = {0x21, 0x00, 0x10, 0x06, 0x00, 0x7E, 0x80,
                                    0x77, 0x23, 0x10, 0xFA, 0x18, 0xF3};
  z80_init();
  for (size_t i = 0; i < sizeof program; i++) zram[i] = program[i];
  z80_busreq_w(0);
  z80_reset_w(1);

  constexpr uint64_t kSlice = 280;  // the scheduler's main-CPU slice in master clocks
  uint64_t t = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; f++)
    for (uint64_t end = t + ZCD_FRAME_MCLK; t < end;) {
      t += kSlice;
      z80_run_until(t);
    }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The loop body averages 37 cycles for 5 instructions.
  const double z80_cycles = double(t) / 15.0;
  const double insns = z80_cycles * 5.0 / 37.0;
  std::printf("z80: %d frames in %.3f s: %.1f us per frame, %.1f ns per instruction, %.0fx real time\n",
              frames, secs, secs * 1e6 / frames, secs * 1e9 / insns,
              (frames * double(ZCD_FRAME_MCLK) / double(ZCD_MASTER_HZ)) / secs);
  return 0;
}
