#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need,
# only those that are missing. Run as root.
set -euo pipefail

packages=(
    # toolchain; clang and its runtimes for the fuzz targets (libFuzzer)
    g++ cmake ninja-build pkg-config clang libclang-rt-14-dev
    # libraries
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libpcap-dev
    # Qt's platform-plugin interfaces, for the tests' own plugin
    qt6-base-private-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # the thorough scan's content decoders: gzip and deflate, brotli, zstandard
    zlib1g-dev libbrotli-dev libzstd-dev
    # the capture helper's system-call allow-list
    libseccomp-dev
    # the window's Chinese texts need a font with CJK glyphs
    fonts-wqy-microhei
    # a display for machines without one, and screenshots of the window
    xvfb xauth
    # packet capture and the live tests' traffic
    tcpdump iproute2 libcap2-bin curl python3 ffmpeg
    # reading the scanner's JSON Lines back
    jq
    # the recorder's tests: an RTSP server serving a test pattern, and the
    # desktop's opener that hands an address to a player
    python3-gi gir1.2-gst-rtsp-server-1.0 gir1.2-gstreamer-1.0
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good xdg-utils
    # the copied download command's test: the shells besides dash and bash
    # that it must read back the same in
    fish tcsh zsh
    # the users and groups that the least-privilege test makes
    passwd
    # the thorough scan's traffic tests: a web server with gzip, and the
    # test server's brotli and zstandard encoders
    nginx python3-brotli python3-zstandard
    # the Debian package: building it (dpkg-shlibdeps), its checks, and the
    # users and group its check makes
    dpkg-dev lintian desktop-file-utils appstream man-db groff-base file
    adduser x11-utils xdotool imagemagick
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
