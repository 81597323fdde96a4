#!/usr/bin/env bash
# Installs the Debian 12 packages that a set of tasks needs, only those that
# are missing. Run as root.
#
#   bash scripts/install-deps.sh run       building the window and running it
#   bash scripts/install-deps.sh package   the above, and building the Debian package
#   bash scripts/install-deps.sh test      all of the above, and every test
#   bash scripts/install-deps.sh --list SET   prints what SET needs, installs nothing
set -euo pipefail

run_packages=(
    # toolchain
    g++ cmake ninja-build pkg-config
    # libraries; Qt's platform plug-ins show the window
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libpcap-dev
    # the thorough scan's content decoders: gzip and deflate, brotli, zstandard
    zlib1g-dev libbrotli-dev libzstd-dev
    # decrypting TLS with a key log: OpenSSL 3's libcrypto
    libssl-dev
    # the capture helper's system-call allow-list
    libseccomp-dev
    # the window's Chinese texts need a font with CJK glyphs, and Qt's own
    # texts (standard buttons, the file dialog) its translations
    fonts-wqy-microhei qt6-translations-l10n
    # a display for machines without one (scripts/start.sh)
    xvfb xauth
    # granting the helper its capability (scripts/grant-capture.sh)
    libcap2-bin
    # the recorder records with ffmpeg; the player is opened through the
    # desktop's opener
    ffmpeg xdg-utils
)

package_packages=(
    # dpkg-buildflags, and dpkg-shlibdeps with file for CPack's dependencies
    dpkg-dev file
)

test_packages=(
    # clang and its runtimes for the fuzz targets (libFuzzer)
    clang libclang-rt-14-dev
    # Qt's platform-plugin interfaces, for the tests' own plugin
    qt6-base-private-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # packet capture and the live tests' traffic
    tcpdump iproute2 curl python3
    # reading the scanner's JSON Lines back
    jq
    # the recorder's tests: an RTSP server serving a test pattern
    python3-gi gir1.2-gst-rtsp-server-1.0 gir1.2-gstreamer-1.0
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    # the copied download command's test: the shells besides dash and bash
    # that it must read back the same in
    fish tcsh zsh
    # the users and groups that the least-privilege test makes
    passwd
    # the thorough scan's traffic tests: a web server with gzip, and the
    # test server's brotli and zstandard encoders
    nginx python3-brotli python3-zstandard
    # the thorough scan's yardstick in bench/thorough-vs-tcpflow.sh
    tcpflow
    # the Debian package's checks, and the users and group its check makes
    lintian desktop-file-utils appstream man-db groff-base
    adduser x11-utils xdotool imagemagick
)

usage() {
    echo "usage: bash scripts/install-deps.sh [--list] run|package|test" >&2
    exit 2
}

list=false
if [[ ${1:-} == --list ]]; then
    list=true
    shift
fi
# Each set includes the ones before it.
case "${1:-}" in
run) packages=("${run_packages[@]}") ;;
package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
*) usage ;;
esac
if $list; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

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
