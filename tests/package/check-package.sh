#!/usr/bin/env bash
# Checks the Debian package the way a user meets it. First what needs no
# rights: lintian (no errors, no warnings), the desktop entry, the AppStream
# metainfo, the manual pages (vexmora-scan's documents every option of its
# --help), the files and the dependencies. Then, as root: installs it with
# apt-get, runs vexmora-scan from /usr/bin, checks the capture helper's owner,
# mode and capability, lets a member of the group vexmora capture through the
# installed helper in a private network namespace and a non-member meet
# Error:13, checks that postinst refuses and says what grant-capture.sh does
# (a nosuid mount, a stranger's folder, the group's members), checks the
# rights again after a reinstall (which replaces the helper as an upgrade
# does) and under an administrator's override that lets anyone run the helper
# (no capability), starts the window from its desktop entry's Exec line on a
# virtual display (its caption and icon, and a screenshot), then removes the
# package (no override left) and purges it and checks that none of its files
# is left. Installing changes the machine: this
# refuses to run where vexmora is installed already. Every check runs, also
# after one fails (a check that needs the package installed only once it
# is); each is reported, then a summary, and the exit status is 1 when any
# failed.
#
#   bash tests/package/check-package.sh DEB [BUILD_DIR]
#     BUILD_DIR: a test build holding bin/vexmora.test-launcher
#                (default build/release-fuzz)
# Logs and screenshots go to build/package-check/. Not root: the install part
# is skipped, or fails with CI=true.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
deb=$(realpath "${1:?usage: bash tests/package/check-package.sh DEB [BUILD_DIR]}")
build=$(realpath "${2:-$source_dir/build/release-fuzz}")
out=$source_dir/build/package-check
helper=/usr/libexec/vexmora/vexmora-capture
desktop_id=io.github.vexmora.Vexmora
address=rtsp://192.0.2.2/film.rm

# Each check runs in a subshell of its own (run_check), so that these end
# only the check.
fail() {
    echo "check-package: FAILED: $*" >&2
    exit 1
}
skip() {
    echo "check-package: SKIPPED: $*"
    exit 77
}
pass() {
    echo "check-package: ok: $*"
}

results=() failures=0

# Runs the check NAME in a subshell with set -e, so that a failing step ends
# that check and no other, and records how it went.
run_check() { # NAME
    local status=0
    set +e
    (
        set -e
        "$1"
    )
    status=$?
    set -e
    case $status in
    0) results+=("ok       $1") ;;
    77) results+=("skipped  $1") ;;
    *)
        results+=("FAILED   $1")
        failures=$((failures + 1))
        ;;
    esac
}

# Records the checks NAME... as not run, for REASON.
not_run() { # REASON NAME...
    local reason=$1 name
    shift
    for name in "$@"; do
        results+=("not run  $name: $reason")
        failures=$((failures + 1))
    done
}

summary() {
    echo "check-package: summary"
    printf '  %s\n' "${results[@]}"
    if ((failures)); then
        echo "check-package: $failures of ${#results[@]} checks failed or did not run" >&2
        return 1
    fi
    echo "check-package: every check passed"
}

# --- what the package holds -------------------------------------------------

check_lintian() {
    lintian --info --display-experimental --fail-on error,warning "$deb" >"$out/lintian.txt" 2>&1 ||
        { cat "$out/lintian.txt" >&2; fail "lintian reports errors or warnings"; }
    pass "lintian: $(grep -c '^[EW]:' "$out/lintian.txt" || true) errors or warnings"
}

check_contents() {
    dpkg-deb -c "$deb" >"$out/contents.txt"
    local path
    for path in /usr/bin/vexmora /usr/bin/vexmora-scan $helper \
        /usr/share/applications/$desktop_id.desktop /usr/share/metainfo/$desktop_id.metainfo.xml \
        /usr/share/icons/hicolor/32x32/apps/vexmora.png /usr/share/icons/hicolor/scalable/apps/vexmora.svg \
        /usr/share/man/man1/vexmora.1.gz /usr/share/man/man1/vexmora-scan.1.gz \
        /usr/share/doc/vexmora/copyright /usr/share/doc/vexmora/changelog.gz; do
        grep -q " \.$path\$" "$out/contents.txt" || fail "the package lacks $path"
    done
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    for package in adduser fonts-wqy-microhei libcap2-bin qt6-qpa-plugins libqt6widgets6 libpcap0.8; do
        grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
    done
    local recommends
    recommends=$(dpkg-deb -f "$deb" Recommends)
    for package in ffmpeg qt6-translations-l10n xdg-utils; do
        grep -Eq "(^|, )$package( |,|$)" <<<"$recommends" || fail "Recommends lacks $package: $recommends"
    done
    pass "files, Depends: $depends; Recommends: $recommends"
}

check_metadata() {
    local root=$work/root
    desktop-file-validate "$root/usr/share/applications/$desktop_id.desktop" || fail "desktop-file-validate"
    grep -qx 'X-Vexmora-Version=1.0.0.0' "$root/usr/share/applications/$desktop_id.desktop" ||
        fail "the desktop entry lacks X-Vexmora-Version=1.0.0.0"
    appstreamcli validate --no-net "$root/usr/share/metainfo/$desktop_id.metainfo.xml" >"$out/appstream.txt" 2>&1 ||
        { cat "$out/appstream.txt" >&2; fail "appstreamcli validate"; }
    pass "desktop entry and AppStream metainfo validate"
}

# man renders PAGE without a warning; the text goes to OUT.
render_page() {
    local page=$1 text=$2 warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$text") ||
        fail "man -l $page fails: $warnings"
    [[ -z $warnings ]] || fail "man -l $page warns: $warnings"
    grep -q '^NAME' "$text" || fail "man -l $page shows no NAME section"
}

check_manual_pages() {
    local root=$work/root
    render_page "$root/usr/share/man/man1/vexmora.1.gz" "$out/vexmora.1.txt"
    render_page "$root/usr/share/man/man1/vexmora-scan.1.gz" "$out/vexmora-scan.1.txt"
    # Every option that --help names has its paragraph in the page.
    # The tags are the help's indented lines up to two spaces; the page's
    # paragraph tags stand 7 columns in.
    local option
    for option in $("$root/usr/bin/vexmora-scan" --help | grep -E '^ +-' | sed -E 's/^ +//; s/  .*//' |
        grep -Eo '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
        grep -E '^ {7}-' "$out/vexmora-scan.1.txt" | grep -Eq "(^|[ ,])$option([ ,=]|$)" ||
            fail "vexmora-scan(1) does not document $option"
    done
    pass "manual pages render without warnings; vexmora-scan(1) documents every option of --help"
}

# --- installed ----------------------------------------------------------------

member="" stranger="" installed_by_us=false group_existed=false

cleanup() {
    local status=$?
    if $installed_by_us; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y vexmora >>"$out/apt.txt" 2>&1 || true
    fi
    local user
    for user in $member $stranger; do
        pkill -KILL -u "$user" 2>/dev/null || true
        userdel "$user" 2>/dev/null || true
    done
    rm -rf "$work"
    exit $status
}

# Whether dpkg knows nothing of vexmora: neither installed nor its
# configuration left.
package_unknown() {
    local state
    state=$(dpkg-query -W -f='${db:Status-Status}' vexmora 2>/dev/null || true)
    [[ -z $state || $state == not-installed ]]
}

install_package() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$out/apt.txt" 2>&1 ||
        { cat "$out/apt.txt" >&2; fail "apt-get install $deb"; }
    dpkg -L vexmora >"$out/installed-files.txt"
    local version
    version=$(/usr/bin/vexmora-scan --version) || fail "/usr/bin/vexmora-scan --version fails"
    [[ $version == *1.0.0.0* ]] || fail "/usr/bin/vexmora-scan --version: $version"
    pass "installed with apt-get; /usr/bin/vexmora-scan --version: $version"
}

check_helper_rights() {
    local rights
    rights=$(stat -c '%U:%G %a' "$helper")
    [[ $rights == "root:vexmora 750" ]] || fail "$helper is $rights, not root:vexmora 750"
    getcap "$helper" | grep -q 'cap_net_raw=ep' || fail "$helper lacks cap_net_raw=ep: $(getcap "$helper")"
    dpkg-statoverride --list "$helper" >/dev/null || fail "dpkg keeps no owner and mode for $helper"
    pass "$helper: $rights, $(getcap "$helper" | awk '{print $2}')"
}

# An upgrade unpacks a new helper over the old one: dpkg gives it the owner
# and mode at once, postinst the capability again.
check_rights_survive_upgrade() {
    DEBIAN_FRONTEND=noninteractive apt-get install --reinstall -y "$deb" >>"$out/apt.txt" 2>&1 ||
        { cat "$out/apt.txt" >&2; fail "apt-get install --reinstall $deb"; }
    check_helper_rights
}

# grant-capture.sh and the package's postinst take the same steps: run on the
# installed helper in a mount namespace where its folder is mounted nosuid,
# and then where a folder of the stranger's stands in its place, they refuse
# alike and say the same after their first word. Before that, both name the
# members of the existing group vexmora (postinst as on a first install).
# The nosuid refusal drops the helper's capability, which the next reinstall
# sets again.
check_postinst_says_what_the_script_says() {
    local place said
    private_mounts_possible || skip "postinst and grant-capture.sh on a nosuid mount and a stranger's folder: $why_no_private_mounts"
    cp "$helper" "$work/helper-copy"
    for place in nosuid stranger; do
        # shellcheck disable=SC2016 # expanded by the inner shell
        unshare --mount --propagation private bash -c '
            if [[ $1 == nosuid ]]; then
                mount --bind "$(dirname "$2")" "$(dirname "$2")"
                mount -o remount,bind,nosuid "$(dirname "$2")"
            else
                mount -t tmpfs -o mode=0755,uid="$(id -u "$3")" vexmora-check "$(dirname "$2")"
                install -m 0750 "$4/helper-copy" "$2"
            fi
            /var/lib/dpkg/info/vexmora.postinst configure >"$4/postinst-$1.txt" 2>&1 || true
            bash "$5/scripts/grant-capture.sh" /usr vexmora >"$4/script-$1.txt" 2>&1 || true
        ' _ "$place" "$helper" "$stranger" "$work" "$source_dir"
        said=$(sed 's/^vexmora: //' "$work/postinst-$place.txt")
        cp "$work/postinst-$place.txt" "$work/script-$place.txt" "$out/"
        [[ $said == "$(sed 's/^grant-capture.sh: //' "$work/script-$place.txt")" ]] ||
            fail "on a $place folder postinst said ($out/postinst-$place.txt):
$said
and grant-capture.sh ($out/script-$place.txt):
$(cat "$work/script-$place.txt")"
    done
    grep -Fq "$helper lies on a file system mounted nosuid, which ignores capabilities: only root can capture" \
        "$work/postinst-nosuid.txt" || fail "postinst did not refuse a nosuid mount: $(cat "$work/postinst-nosuid.txt")"
    grep -Eq "^vexmora: warning: the group vexmora already has members, who may capture once it is granted: (.*, )?$member(,|$)" \
        "$work/postinst-nosuid.txt" || fail "postinst did not name $member, a member of vexmora: $(cat "$work/postinst-nosuid.txt")"
    grep -Fqx "vexmora: $(dirname "$helper") belongs to $stranger, not root, who could replace the helper" \
        "$work/postinst-stranger.txt" || fail "postinst did not refuse a folder of $stranger's: $(cat "$work/postinst-stranger.txt")"
    pass "postinst and grant-capture.sh refuse a nosuid mount and a stranger's folder alike, and name the group's members"
}

# An administrator's own override wins, but where it lets others run the
# helper, the helper gets no capability; once it is gone, the package's own
# owner, mode and capability come back.
check_open_override_gets_no_capability() {
    dpkg-statoverride --remove "$helper"
    dpkg-statoverride --update --add root vexmora 0755 "$helper"
    DEBIAN_FRONTEND=noninteractive apt-get install --reinstall -y "$deb" >"$out/open-override.txt" 2>&1 ||
        { cat "$out/open-override.txt" >&2; fail "apt-get install --reinstall $deb over an override of mode 0755"; }
    grep -Fq "vexmora: $helper lets users outside the group vexmora run it, so it gets no capability: only root can capture" \
        "$out/open-override.txt" || fail "postinst did not warn of the override of mode 0755 ($out/open-override.txt)"
    [[ $(stat -c '%U:%G %a' "$helper") == "root:vexmora 755" ]] || fail "the override did not win: $(stat -c '%U:%G %a' "$helper")"
    [[ -z $(getcap "$helper") ]] || fail "$helper, which anyone may run, got $(getcap "$helper")"
    pass "an override of mode 0755 wins, with a warning and no capability"
    dpkg-statoverride --remove "$helper"
    check_rights_survive_upgrade
}

# Removing the package without purging it forgets the helper's override, so
# that dpkg keeps working once the group is deleted (when this check made it).
remove_package() {
    DEBIAN_FRONTEND=noninteractive apt-get remove -y vexmora >>"$out/apt.txt" 2>&1 ||
        { cat "$out/apt.txt" >&2; fail "apt-get remove vexmora"; }
    ! dpkg-statoverride --list "$helper" >/dev/null || fail "dpkg still keeps an owner and mode for $helper after a remove"
    if ! $group_existed; then
        local user
        for user in $member $stranger; do
            pkill -KILL -u "$user" 2>/dev/null || true
            userdel "$user" 2>/dev/null || true
        done
        member="" stranger=""
        groupdel vexmora
        # Installing anything reads every override first, and stops at one
        # whose group is gone.
        dpkg --dry-run --install "$deb" >"$out/dry-run.txt" 2>&1 ||
            { cat "$out/dry-run.txt" >&2; fail "dpkg stops once the group vexmora is deleted"; }
    fi
    pass "removed: dpkg keeps no owner and mode for $helper$($group_existed || echo ', and works on once the group is deleted')"
}

# A prefix where the test launcher finds the installed helper, as the window
# in /usr/bin does: a copy in bin/ (a link would lead it back to the build
# tree) and libexec/vexmora/vexmora-capture leading to the installed helper.
make_launch_prefix() {
    local launcher=$build/bin/vexmora.test-launcher
    [[ -x $launcher ]] || fail "$launcher is missing: build the tests first (cmake --build --preset release-fuzz)"
    mkdir -p "$work/prefix/bin" "$work/prefix/libexec/vexmora"
    install -m 0755 "$launcher" "$work/prefix/bin/"
    ln -s "$helper" "$work/prefix/libexec/vexmora/vexmora-capture"
    chmod -R a+rX "$work/prefix"
}

# Writes one TCP packet carrying the stream address into the tun interface
# vx0, as received from 192.0.2.2, every 0.2 s while the file LOG lacks the
# address, for at most 10 s.
send_until_listed() { # LOG
    python3 - "$1" "$address" <<'EOF'
import fcntl, os, struct, sys, time
log, address = sys.argv[1], sys.argv[2].encode()

def checksum(header):
    total = sum(struct.unpack("!10H", header))
    total = (total & 0xFFFF) + (total >> 16)
    return ~(total + (total >> 16)) & 0xFFFF

payload = b"DESCRIBE " + address + b" RTSP/1.0\r\n"
segment = struct.pack("!HHIIBBHHH", 554, 40000, 1, 0, 5 << 4, 0x18, 65535, 0, 0) + payload
header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(segment), 0, 0, 64, 6, 0,
                     bytes([192, 0, 2, 2]), bytes([192, 0, 2, 1]))
packet = header[:10] + struct.pack("!H", checksum(header)) + header[12:] + segment

TUNSETIFF, IFF_TUN, IFF_NO_PI = 0x400454CA, 0x0001, 0x1000
tun = os.open("/dev/net/tun", os.O_RDWR)
fcntl.ioctl(tun, TUNSETIFF, struct.pack("16sH", b"vx0", IFF_TUN | IFF_NO_PI))
for _ in range(50):
    if address in open(log, "rb").read():
        sys.exit(0)
    os.write(tun, packet)
    time.sleep(0.2)
sys.exit(1)
EOF
}

# Runs the launcher as USER in a private network namespace whose first
# address is 192.0.2.1 on the tun interface vx0: presses 启动, sends the
# stream address in over vx0 until the list shows it, then closes the
# window. The launcher's standard error goes to LOG.
capture_as() { # USER LOG
    local user=$1 log=$2 runtime
    runtime=$(mktemp -d)
    chown "$user" "$runtime"
    : >"$log"
    timeout 60 unshare --net bash -c "address=$address; $(declare -f send_until_listed)"'
        set -e
        ip link set lo up
        ip tuntap add dev vx0 mode tun
        ip addr add 192.0.2.1/24 dev vx0
        ip link set vx0 up
        env -i QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$3" PATH=/usr/bin:/bin HOME=/nonexistent \
            setpriv --reuid="$1" --regid="$(id -g "$1")" --init-groups \
            "$4/bin/vexmora.test-launcher" --answer no --start --run-for 30 2>"$2" &
        launcher=$!
        for _ in $(seq 100); do
            grep -q -e "^capturing" -e "Error:" "$2" && break
            sleep 0.1
        done
        if grep -q "^capturing" "$2"; then send_until_listed "$2" || true; fi
        kill -TERM $launcher 2>/dev/null || true
        wait $launcher || true
    ' _ "$user" "$log" "$runtime" "$work/prefix" || true
    rm -rf "$runtime"
}

# A member of the group vexmora and a stranger, for the checks that follow
# the install; cleanup removes them.
make_test_users() {
    member=vxpkgm$$
    stranger=vxpkgs$$
    useradd --system --no-create-home --no-user-group --shell /usr/sbin/nologin --groups vexmora "$member"
    useradd --system --no-create-home --no-user-group --shell /usr/sbin/nologin "$stranger"
}

check_capture_by_group() {
    make_launch_prefix
    capture_as "$member" "$out/member.txt"
    grep -Fqx "listed	$address" "$out/member.txt" ||
        { cat "$out/member.txt" >&2; fail "$member, in the group vexmora, did not capture $address"; }
    pass "$member (group vexmora) captured $address through the installed helper"

    capture_as "$stranger" "$out/stranger.txt"
    grep -q 'Error:13' "$out/stranger.txt" ||
        { cat "$out/stranger.txt" >&2; fail "$stranger, not in the group vexmora, did not meet Error:13"; }
    grep -Fq "$address" "$out/stranger.txt" && fail "$stranger captured without the group"
    pass "$stranger (not in the group) met Error:13"
}

# Under xvfb-run: starts the desktop entry's Exec line in a private network
# namespace (so no other copy's guard meets it) and checks its window.
show_window() { # EXEC OUT
    local runtime window wid
    runtime=$(mktemp -d)
    # shellcheck disable=SC2086 # the Exec line is split into words, as a desktop does
    unshare --net env PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" $1 &
    window=$!
    wid=$(timeout 30 xdotool search --sync --onlyvisible --class vexmora | head -n 1) || true
    if [[ -z $wid ]]; then
        echo "no window of class vexmora appeared" >"$2/window.txt"
        kill "$window"
        return 1
    fi
    {
        echo "caption: $(xdotool getwindowname "$wid")"
        xprop -id "$wid" WM_CLASS _NET_WM_PID
        xprop -id "$wid" _NET_WM_ICON | head -n 1
    } >"$2/window.txt"
    import -window "$wid" "$2/window.png"
    import -window root "$2/screen.png"
    kill "$window"
    wait "$window" || true
    rm -rf "$runtime"
}

check_window() {
    local entry=/usr/share/applications/$desktop_id.desktop exec_line caption
    # The main group's Exec line, not the thorough action's.
    exec_line=$(sed -n '/^\[Desktop Entry\]/,/^\[/ s/^Exec=//p' "$entry")
    caption=$(grep -A1 '"windowTitle"' "$source_dir/resources/Unit1.ui" | sed -n 's/.*<string[^>]*>\(.*\)<\/string>.*/\1/p')
    # xvfb-run is a dash script, which drops exported bash functions.
    timeout 90 xvfb-run -a -s '-screen 0 1024x768x24' bash -c "$(declare -f show_window)"'; show_window "$@"' \
        _ "$exec_line" "$out" ||
        { cat "$out/window.txt" >&2; fail "the window of '$exec_line' did not show"; }
    grep -Fqx "caption: $caption" "$out/window.txt" || fail "the window's caption is not $caption: $(head -n 1 "$out/window.txt")"
    grep -q '_NET_WM_ICON(CARDINAL) = .*Icon (32 x 32)' "$out/window.txt" || fail "the window shows no 32x32 icon"
    local colours
    colours=$(identify -format '%k' "$out/window.png")
    ((colours > 50)) || fail "the window's screenshot $out/window.png has only $colours colours"
    pass "'$exec_line' from the desktop entry shows its window: caption $caption, its icon; $out/window.png"
}

purge_package() {
    DEBIAN_FRONTEND=noninteractive apt-get purge -y vexmora >>"$out/apt.txt" 2>&1 ||
        { cat "$out/apt.txt" >&2; fail "apt-get purge vexmora"; }
    installed_by_us=false
    local path left=()
    while read -r path; do
        # Folders that other packages share stay; ours and every file go.
        if [[ -e $path || -L $path ]] && { [[ ! -d $path ]] || [[ $path == */vexmora ]]; }; then
            left+=("$path")
        fi
    done <"$out/installed-files.txt"
    ((${#left[@]} == 0)) || fail "purging left ${left[*]}"
    package_unknown || fail "dpkg still knows vexmora after the purge"
    ! dpkg-statoverride --list "$helper" >/dev/null || fail "dpkg still keeps an owner and mode for $helper"
    pass "purged: none of the $(wc -l <"$out/installed-files.txt") paths it installed is left (the group vexmora may stay)"
}

# shellcheck source=tests/support/private-mounts.sh
source "$source_dir/tests/support/private-mounts.sh"

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"

run_check check_lintian
run_check check_contents
run_check check_metadata
run_check check_manual_pages

if [[ $(id -u) -ne 0 ]]; then
    if [[ ${CI:-} == true ]]; then
        not_run "installing the package needs root (CI=true: this check must run)" install_package
    else
        echo "check-package: SKIPPED the install, capture, window and purge checks: they need root"
    fi
    summary
    exit
fi

# One check at a time per machine: they share the installed package.
mkdir -p /run/lock
exec 9>/run/lock/vexmora-package-check
flock 9
package_unknown ||
    fail "vexmora is $(dpkg-query -W -f='${db:Status-Status}' vexmora) on this machine; this check installs and purges its own: apt-get purge vexmora first"
getent group vexmora >/dev/null && group_existed=true
installed_by_us=true
trap cleanup EXIT
installed_checks=(check_helper_rights check_capture_by_group check_postinst_says_what_the_script_says
    check_rights_survive_upgrade check_open_override_gets_no_capability check_window remove_package purge_package)
run_check install_package
if [[ ${results[-1]} == ok* ]]; then
    make_test_users
    for check in "${installed_checks[@]}"; do
        run_check "$check"
    done
else
    not_run "the package did not install" "${installed_checks[@]}"
fi
summary
