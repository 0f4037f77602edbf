# Shared by scripts/run and scripts/test: install what is missing, then configure and build.
set -euo pipefail

ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

BUILD_PACKAGES=(g++ cmake ninja-build pkg-config ccache qt6-base-dev qt6-multimedia-dev
    libtag1-dev libxxhash-dev libsqlite3-dev nlohmann-json3-dev libgl-dev ffmpeg libavformat-dev libavcodec-dev
    libswresample-dev libavutil-dev)
TEST_PACKAGES=(pulseaudio pulseaudio-utils sox sqlite3 dbus-daemon)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "Need root (or sudo) to install: $*" >&2
        exit 2
    fi
}

install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    if ! command -v apt-get >/dev/null 2>&1; then
        echo "These packages are missing and apt-get is not available: ${missing[*]}" >&2
        exit 2
    fi
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build_tree <build dir> <cmake options...>
build_tree() {
    local dir="$1"
    shift
    export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/bramble-ccache}"
    export CCACHE_BASEDIR="$ROOT_DIR"
    cmake -S "$ROOT_DIR" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" --parallel "$JOBS"
}
