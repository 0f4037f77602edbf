# Shared by scripts/package and scripts/check-package: which libraries the bundle leaves to
# the system. A library stays out when its Debian package is one every Debian 12 desktop has,
# or one every Debian 12 system has (below).

# The C and C++ runtime, the X and Wayland client libraries, OpenGL, fontconfig/freetype,
# the PulseAudio client and D-Bus. check-package installs exactly these in its bare root.
DESKTOP_PACKAGES=(
    libc6 libstdc++6 libgcc-s1
    libx11-6 libx11-xcb1 libxau6 libxdmcp6 libxext6 libxrender1 libxcursor1 libxkbcommon0
    libxcb1 libxcb-glx0 libxcb-randr0 libxcb-render0 libxcb-shape0 libxcb-shm0 libxcb-sync1
    libxcb-xfixes0 libxcb-xkb1 libxcb-xinput0 libxcb-present0 libxcb-dri2-0 libxcb-dri3-0
    libwayland-client0 libwayland-cursor0 libwayland-egl1
    libgl1 libglx0 libegl1 libopengl0 libglvnd0
    libfontconfig1 libfreetype6
    libpulse0
    libdbus-1-3
)

# The libraries of a minimal Debian 12 (debootstrap --variant=minbase: what apt, dpkg,
# util-linux and login need). Debian marks most of them "optional", so they are named here.
BASE_PACKAGES=(
    zlib1g libzstd1 liblzma5 libbz2-1.0 liblz4-1 libxxhash0 libpcre2-8-0 libselinux1 libsepol2
    libsystemd0 libudev1 libgcrypt20 libgpg-error0 libcap2 libcap-ng0 libaudit1 libcrypt1 libmd0
    libacl1 libattr1 libgmp10 libtinfo6 libblkid1 libmount1 libuuid1 libsmartcols1 libffi8
    libgnutls30 libp11-kit0 libtasn1-6 libidn2-0 libunistring2 libnettle8 libhogweed6
    libseccomp2 libdb5.3
)

declare -A BUNDLE_PACKAGE_OF=()

# The Debian package that holds the library at $1, in BUNDLE_PACKAGE ("" when none does).
# Looked up in dpkg's file lists directly: dpkg-query -S reads the whole database each time.
library_package() {
    local path="$1"
    if [ -z "${BUNDLE_PACKAGE_OF[$path]+set}" ]; then
        local real list pkg=""
        real="$(readlink -f "$path")"
        # Debian 12 has merged /usr, but dpkg records each file under the path it shipped with.
        list="$(grep -l -F -x -e "$path" -e "$real" -e "${path#/usr}" -e "/usr$path" \
            -e "${real#/usr}" -e "/usr$real" /var/lib/dpkg/info/*.list 2>/dev/null | head -n1)"
        if [ -n "$list" ]; then
            pkg="$(basename "$list" .list)"
            pkg="${pkg%%:*}"
        fi
        BUNDLE_PACKAGE_OF[$path]="$pkg"
    fi
    BUNDLE_PACKAGE="${BUNDLE_PACKAGE_OF[$path]}"
}

# True when the library at $1 is one the bundle leaves to the system.
is_system_library() {
    local pkg d
    library_package "$1"
    pkg="$BUNDLE_PACKAGE"
    [ -n "$pkg" ] || return 1
    for d in "${DESKTOP_PACKAGES[@]}" "${BASE_PACKAGES[@]}"; do
        [ "$pkg" = "$d" ] && return 0
    done
    return 1
}
