// Where the CPU vector harnesses find their test files. The project carries a sample of
// the vectors (tests/vectors/sample.tar.xz, unpacked by the build into
// VECTOR_SAMPLE_DIR); the full set, when it is there, is read after it: the folder named
// by ORVANE_TESTDATA, else the shared test-data folder beside the project. A folder
// named on the command line is read alone. A harness that finds no files fails: it
// never passes having run nothing.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

struct vector_folder {
    std::filesystem::path path;
    const char* what;   // "sample", "full set" or "given"
};

// True when path is a folder holding at least one file whose name ends with suffix.
inline bool vector_folder_has(const std::filesystem::path& path, const char* suffix) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return false;
    for (const auto& e : std::filesystem::directory_iterator(path, ec))
        if (e.is_regular_file() && e.path().filename().string().ends_with(suffix)) return true;
    return false;
}

// The full set's folder for suite ("m68000" or "z80"), or empty when there is none;
// false with a message when ORVANE_TESTDATA names a folder without that suite's files.
inline bool vector_full_folder(const char* suite, const char* suffix, std::filesystem::path& out,
                               std::string& error) {
    const char* env = getenv("ORVANE_TESTDATA");
    const bool named = env && *env;
    const std::filesystem::path dir = std::filesystem::path(named ? env : TESTDATA_DIR) / suite;
    out.clear();
    if (vector_folder_has(dir, suffix)) out = dir;
    else if (named) error = "ORVANE_TESTDATA: no " + std::string(suffix) + " files in " + dir.string();
    return error.empty();
}

// Every folder to read, in order; false with a message when one that must be there is not.
inline bool vector_folders(const char* suite, const char* suffix, const std::string& given,
                           std::vector<vector_folder>& out, std::string& error) {
    out.clear();
    if (!given.empty()) {
        if (!vector_folder_has(given, suffix)) {
            error = "no " + std::string(suffix) + " files in " + given;
            return false;
        }
        out.push_back({given, "given"});
        return true;
    }
    const std::filesystem::path sample = std::filesystem::path(VECTOR_SAMPLE_DIR) / suite;
    if (!vector_folder_has(sample, suffix)) {
        error = "the vector sample is missing: no " + std::string(suffix) + " files in " + sample.string() +
                " (the build unpacks tests/vectors/sample.tar.xz there)";
        return false;
    }
    out.push_back({sample, "sample"});
    std::filesystem::path full;
    if (!vector_full_folder(suite, suffix, full, error)) return false;
    if (!full.empty()) out.push_back({full, "full set"});
    return true;
}

// The files of one folder whose names end with suffix, sorted by name.
inline std::vector<std::filesystem::path> vector_files(const std::filesystem::path& dir, const char* suffix) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename().string().ends_with(suffix)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}
