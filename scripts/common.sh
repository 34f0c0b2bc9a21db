# Shared paths for the project's scripts. Sourced, not run.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Dependencies that Debian 12 lacks are built once into this prefix, outside the repo.
DEPS_PREFIX=${ORVANE_DEPS:-/opt/orvane-deps}
BUILD_DIR=${ORVANE_BUILD:-$ROOT/build}
SAN_BUILD_DIR=${ORVANE_SAN_BUILD:-$ROOT/build-san}
FUZZ_BUILD_DIR=${ORVANE_FUZZ_BUILD:-$ROOT/build-fuzz}
TSAN_BUILD_DIR=${ORVANE_TSAN_BUILD:-$ROOT/build-tsan}
JOBS=${ORVANE_JOBS:-$(nproc)}
# The 64-bit Arm cross build: its own dependency prefix, build tree and toolchain file.
AARCH64_DEPS_PREFIX=${ORVANE_DEPS_AARCH64:-/opt/orvane-deps-aarch64}
AARCH64_BUILD_DIR=${ORVANE_AARCH64_BUILD:-$ROOT/build-aarch64}
AARCH64_TOOLCHAIN=$ROOT/cmake/aarch64-linux-gnu.cmake
# Runs an aarch64 program of that build here, under qemu-user called directly.
run_aarch64() { qemu-aarch64 -L / "$@"; }

# Run a command as root: directly when we are root, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

log() { printf '== %s\n' "$*" >&2; }
