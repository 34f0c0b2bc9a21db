// Helpers shared by the tests: scratch folders, whole-file reads, running programs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// A fresh empty folder under the test's working directory, named after the running test.
std::string scratch_dir();

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);
void write_text(const std::string& path, const std::string& text);

// While one lives, no file of this process grows past the given size: writes beyond it
// fail with EFBIG, as on a full disk (the signal such a write raises is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    uint64_t old_soft_;
    void (*old_handler_)(int);
};

// The names in a folder (without "." and ".."), sorted.
std::vector<std::string> list_dir(const std::string& dir);

// Runs a program with the given arguments (no shell); returns its exit status, or -1.
// When out is given it receives the program's standard output.
int run(const std::vector<std::string>& args, std::string* out = nullptr);

// Sends SIGTERM to a child process and waits for it to end, polling every 10 ms for at
// most ten minutes (only a hung program comes near that); then kills it and returns false.
// *status receives the child's wait status.
bool terminate_and_wait(int pid, int* status);

// Runs mkdisc with the given arguments and fails the current test when it fails.
void mkdisc(const std::vector<std::string>& args);

// Path of a guest program assembled at build time ("smoke_ip" -> .../guest/smoke_ip.bin).
std::string guest(const std::string& name);

// A 32-bit top-down BMP as the program writes it (screenshots, shots); empty (w = 0)
// when the file is missing or not of that form.
struct Bmp {
    int w = 0, h = 0;
    std::vector<uint32_t> px;   // 0xAARRGGBB, rows top to bottom
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF; }
};
Bmp read_bmp(const std::string& path);

// FNV-1a over bytes, 32 or 64 bits wide: the tests' golden hashes of pictures, sound,
// memory and states.
template <typename Word>
struct Fnv1a {
    static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
    static constexpr Word kPrime = sizeof(Word) == 4 ? Word(16777619u) : Word(1099511628211ull);
    Word h = sizeof(Word) == 4 ? Word(2166136261u) : Word(1469598103934665603ull);
    void add(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * kPrime;
    }
    void add(const std::vector<uint8_t>& bytes) { add(bytes.data(), bytes.size()); }
    void word(uint32_t v) { add(&v, sizeof v); }
};

// The shared CPU test vectors folder, or empty when this checkout has none.
std::string testdata_dir();

}  // namespace testutil
