# Dependencies: Debian 12 packages found on the system, the rest from ${ORVANE_DEPS}
# (built by scripts/deps). Everything is gathered in one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# Signature checks of downloaded updates.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(SDL3 CONFIG REQUIRED PATHS ${ORVANE_DEPS} NO_DEFAULT_PATH)
# No OpenGL library is linked: SDL loads one when the main window opens, and the program
# takes its entry points from there (src/gl.cpp). The headless runner needs none.

set(ORVANE_DEPS_INCLUDE ${ORVANE_DEPS}/include)
foreach(header libchdr/chd.h dr_libs/dr_flac.h ymfm/ymfm_opn.h miniaudio.h libavformat/avformat.h
               libswscale/swscale.h ../fonts/Archivo-OFL.txt ../fonts/DelaGothicOne-OFL.txt)
  if(NOT EXISTS ${ORVANE_DEPS_INCLUDE}/${header})
    message(FATAL_ERROR "${header} is missing from ${ORVANE_DEPS}: run scripts/setup")
  endif()
endforeach()

add_library(orvane_stb STATIC ${CMAKE_SOURCE_DIR}/third_party/stb_impl.c)
target_include_directories(orvane_stb SYSTEM PUBLIC /usr/include/stb)
target_compile_options(orvane_stb PRIVATE -w)

add_library(orvane_deps INTERFACE)
# The FFmpeg headers are needed to compile; the libraries are loaded with dlopen at run time.
target_include_directories(orvane_deps SYSTEM INTERFACE ${ORVANE_DEPS_INCLUDE} ${CMAKE_SOURCE_DIR}/third_party)
target_link_libraries(orvane_deps INTERFACE
  ${ORVANE_DEPS}/lib/libchdr.a
  ${ORVANE_DEPS}/lib/libymfm.a
  ${ORVANE_DEPS}/lib/libdrmp3.a
  orvane_stb
  SDL3::SDL3 ZLIB::ZLIB PkgConfig::ZSTD PkgConfig::SODIUM Threads::Threads ${CMAKE_DL_LIBS} m)
target_compile_definitions(orvane_deps INTERFACE
  ORVANE_FFMPEG_LIBDIR="${ORVANE_DEPS}/lib")
