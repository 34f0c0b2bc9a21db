# Shared paths for the project's scripts. Sourced, not run.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Dependencies that Debian 12 lacks are built once into this prefix, outside the repo.
DEPS_PREFIX=${ORVANE_DEPS:-/opt/orvane-deps}
BUILD_DIR=${ORVANE_BUILD:-$ROOT/build}
SAN_BUILD_DIR=${ORVANE_SAN_BUILD:-$ROOT/build-san}
FUZZ_BUILD_DIR=${ORVANE_FUZZ_BUILD:-$ROOT/build-fuzz}
JOBS=${ORVANE_JOBS:-$(nproc)}

# Run a command as root: directly when we are root, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

log() { printf '== %s\n' "$*" >&2; }
