# The disc-image fuzzer needs clang's libFuzzer; it is built beside the sanitized build
# and run by ctest for a bounded time. Without clang it is skipped.
find_program(ORVANE_CLANGXX clang++)
find_program(ORVANE_CLANG clang)
if(ORVANE_CLANGXX AND ORVANE_CLANG)
  set(fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/disc_fuzz)
  set(fuzz_src ${CMAKE_CURRENT_LIST_DIR}/disc_fuzz.cpp ${CMAKE_SOURCE_DIR}/src/disc.cpp ${CMAKE_SOURCE_DIR}/src/disc_chd.cpp
               ${CMAKE_SOURCE_DIR}/src/disc_audio.cpp ${CMAKE_SOURCE_DIR}/src/resample.cpp ${CMAKE_SOURCE_DIR}/src/files.cpp
               ${CMAKE_SOURCE_DIR}/src/version.cpp)
  set(fuzz_flags -g -O1 -ffp-contract=off -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                 -fsanitize-coverage-ignorelist=${CMAKE_CURRENT_LIST_DIR}/coverage_ignore.txt)
  add_custom_command(OUTPUT ${fuzz_bin}
    COMMAND ${ORVANE_CLANG} -c -w -O1 -ffp-contract=off -I/usr/include/stb ${CMAKE_SOURCE_DIR}/third_party/stb_impl.c
            -o ${CMAKE_CURRENT_BINARY_DIR}/disc_fuzz_stb.o
    COMMAND ${ORVANE_CLANGXX} -std=c++20 ${fuzz_flags} -I${CMAKE_SOURCE_DIR}/src -I${CMAKE_SOURCE_DIR}/tools
            -I${CMAKE_CURRENT_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/third_party -isystem ${ORVANE_DEPS}/include -isystem /usr/include/stb
            ${fuzz_src} ${CMAKE_CURRENT_BINARY_DIR}/disc_fuzz_stb.o
            ${ORVANE_DEPS}/lib/libchdr.a ${ORVANE_DEPS}/lib/libdrmp3.a -lz -lzstd -lm -lpthread -o ${fuzz_bin}
    DEPENDS ${fuzz_src} ${CMAKE_CURRENT_SOURCE_DIR}/disc_fixture.h ${CMAKE_SOURCE_DIR}/src/disc.h ${CMAKE_SOURCE_DIR}/src/disc_chd.h
            ${CMAKE_SOURCE_DIR}/src/disc_audio.h ${CMAKE_SOURCE_DIR}/src/disc_util.h ${CMAKE_SOURCE_DIR}/src/resample.h ${CMAKE_SOURCE_DIR}/src/files.h
            ${CMAKE_CURRENT_LIST_DIR}/coverage_ignore.txt
    COMMENT "Building the disc-image fuzzer" VERBATIM)
  add_custom_target(disc_fuzz_build ALL DEPENDS ${fuzz_bin})
  # A fixed seed and run count keep the CI run repeatable, and the same on a busy machine
  # as on an idle one: no time limit cuts it short (the test's timeout only guards against
  # a hang). SHA-1's rounds are left out of the coverage feedback and only short discs are
  # fingerprinted, so a run is not spent on hashing. An allocation of over 1 GiB is a
  # finding: a damaged header or map must be refused before anything asks for that much.
  # The disc tool writes the compressed CHDs whose fields the fuzzer damages.
  # The corpus starts from the seeds every run, so a run does not depend on earlier ones.
  add_test(NAME DiscFuzz
    COMMAND sh -c "rm -rf \"$1\" && shift && exec \"$@\"" fuzz ${CMAKE_CURRENT_BINARY_DIR}/disc_fuzz_corpus
            ${CMAKE_COMMAND} -E env DISC_FUZZ_SEEDS=${CMAKE_CURRENT_BINARY_DIR}/disc_fuzz_corpus
            DISC_FUZZ_MKDISC=$<TARGET_FILE:mkdisc>
            ASAN_OPTIONS=detect_leaks=0:max_allocation_size_mb=1024
            ${fuzz_bin} -seed=1 -runs=12000 -timeout=10 -rss_limit_mb=2048
            ${CMAKE_CURRENT_BINARY_DIR}/disc_fuzz_corpus)
  set_tests_properties(DiscFuzz PROPERTIES TIMEOUT 1200)
endif()
