#!/usr/bin/env bash
# The project's commands, on Debian 12 as root:
#   bash build.sh run       install what building and running need, build the
#                           window, start it
#   bash build.sh test      install what the tests need too, build, run every
#                           test, then build the Debian package and check it
#   bash build.sh package   install what packaging needs, build the Debian
#                           package build/vexmora_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")"

build() {
    cmake --preset "$1" && cmake --build --preset "$1" -j "$(nproc)"
}

# A release tree of only what the package holds, built with Debian's
# hardening flags, packed by CPack (see package/CMakeLists.txt).
# Sets deb to the package's path.
package() {
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cmake --preset package \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" &&
        cmake --build --preset package -j "$(nproc)" &&
        rm -rf build/package/cpack &&
        (cd build/package && cpack -G DEB -B cpack) || return
    local made=(build/package/cpack/*.deb)
    deb=build/${made[0]##*/}
    cp "${made[0]}" "$deb" && echo "Package: $deb"
}

# The tests of PRESET's last run that failed, and where their whole output
# stands, for the closing summary of a long run.
failed_tests() { # PRESET
    local list=build/$1/Testing/Temporary/LastTestsFailed.log
    [[ -s $list ]] || return 0
    printf ': %s (their output above, and in build/%s/Testing/Temporary/LastTest.log)' \
        "$(cut -d: -f2- "$list" | paste -sd ' ')" "$1"
}

case "${1:-}" in
run)
    bash scripts/install-deps.sh run
    cmake --preset window
    cmake --build --preset window -j "$(nproc)"
    exec bash scripts/start.sh build/release
    ;;
test)
    bash scripts/install-deps.sh test
    # Every suite runs even when an earlier one fails, so that one failure
    # hides nothing; the command fails if any did.
    failed=()
    for preset in release-fuzz asan; do
        if ! build "$preset"; then
            failed+=("$preset build")
        elif ! ctest --preset "$preset" -j "$(nproc)" --output-on-failure; then
            failed+=("$preset suite$(failed_tests "$preset")")
        fi
    done
    { package && bash tests/package/check-package.sh "$deb" build/release-fuzz; } ||
        failed+=("package check")
    if ((${#failed[@]})); then
        printf 'FAILED: %s\n' "${failed[@]}" >&2
        exit 1
    fi
    echo "Every suite passed."
    ;;
package)
    bash scripts/install-deps.sh package
    package
    ;;
*)
    echo "usage: bash build.sh run|test|package" >&2
    exit 2
    ;;
esac
