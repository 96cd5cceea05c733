#!/usr/bin/env bash
# Usage: scripts/check-package.sh [build folder]   (default build/release, already built)
# Builds the Debian package from the build folder, checks it with lintian and
# desktop-file-validate, installs it on this machine with apt, starts the program the way the
# desktop's menu does and waits for its window, runs kx7ctl --help when the package has it, checks
# that the VST3 and LV2 bundles are in the system's plug-in folders (and that Ardour finds them,
# where it is installed), that the udev rule is where udev reads it, then removes and purges the package and checks that
# nothing it installed is left.
# It installs packages system-wide, so it runs only when asked (CI=true, or KX7_PACKAGE_TEST=1) and
# as root, skips (exit 77) otherwise, and leaves alone a machine that already has the package
# installed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/${KX7_BUILD_NAME:-release}}" && pwd)"
package=quorlan-kx7-control
window='^Quorlan KX7 Control$'

skip() {
    echo "Packaging check skipped: $*"
    exit 77
}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

[ "${CI:-}" = true ] || [ "${KX7_PACKAGE_TEST:-}" = 1 ] ||
    skip "it installs the package on this machine; set KX7_PACKAGE_TEST=1 (or CI=true) to run it."
[ "$(id -u)" -eq 0 ] || skip "it installs the package system-wide and needs root."
for tool in apt-get dpkg-deb cpack lintian desktop-file-validate xdotool xprop flock; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/setup.sh installs it)."
done

# The window check needs a display; a private virtual one when there is none.
if [ -z "${DISPLAY:-}" ]; then
    exec "$root/scripts/with-display.sh" "$0" "$build"
fi

# One check at a time on a machine: two would install and remove the same package under each other.
exec 9>/tmp/kx7-package-check.lock
flock 9

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    skip "$package is installed on this machine already; the check would remove it."
fi

work="$(mktemp -d)"
installed=no
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    if [ "$installed" = yes ]; then
        dpkg --purge "$package" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"
}

echo "== Building the package"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
deb="$(ls "$work"/out/*.deb)"
echo "$deb"

echo "== lintian"
lintian --allow-root --fail-on error "$deb" || fail "lintian reports errors on the package."

# The package's own paths (not the folders it shares with others) and whether each exists now.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' | sort >"$work/paths"
while read -r path; do
    if [ -e "$path" ]; then echo "$path"; fi
done <"$work/paths" >"$work/before"

echo "== Installing with apt"
installed=yes
apt_get install "$deb" >/dev/null || fail "apt could not install the package."
dpkg-query -W -f='${Status}\n' "$package" | grep -q "install ok installed" || fail "the package is not installed."

echo "== The desktop entry"
entry=/usr/share/applications/$package.desktop
[ -f "$entry" ] || fail "no desktop entry at $entry."
report="$(desktop-file-validate "$entry" 2>&1)" || true
[ -z "$report" ] || fail "desktop-file-validate: $report"
grep -qx 'Name=Quorlan KX7 Control' "$entry" || fail "the menu would not list \"Quorlan KX7 Control\"."
icon="$(sed -n 's/^Icon=//p' "$entry")"
[ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the entry's icon $icon is not installed."

# The menu runs the Exec line through PATH, with its field codes (%f, %U...) dropped.
exec_line="$(sed -n 's/^Exec=//p' "$entry" | sed -e 's/ *%[a-zA-Z]//g')"
read -r -a command <<<"$exec_line"
[ "$(command -v "${command[0]}")" = "/usr/bin/$package" ] || fail "Exec=${command[0]} is not the installed program."

echo "== Starting the program from the menu's command"
mkdir -p "$work/home"
HOME="$work/home" "${command[@]}" >"$work/app.log" 2>&1 &
app_pid=$!
shown=""
for _ in $(seq 1 300); do
    shown="$(xdotool search --onlyvisible --pid "$app_pid" --name "$window" 2>/dev/null | head -n 1)" || true
    [ -n "$shown" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$shown" ] || { cat "$work/app.log" >&2; fail "the installed program showed no window."; }

# The desktop ties the window to its menu entry (and icon) through the window's class.
wm_class="$(sed -n 's/^StartupWMClass=//p' "$entry")"
xprop -id "$shown" WM_CLASS | grep -qF "\"$wm_class\"" ||
    fail "StartupWMClass=$wm_class does not match the window's $(xprop -id "$shown" WM_CLASS)."
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

if [ -x /usr/bin/kx7ctl ]; then
    echo "== kx7ctl --help"
    /usr/bin/kx7ctl --help >/dev/null || fail "kx7ctl --help failed."
    [ -f /usr/share/man/man1/kx7ctl.1.gz ] || fail "kx7ctl has no man page."
fi

echo "== The plug-ins"
vst3_bundle="/usr/lib/vst3/Quorlan KX7 Control.vst3"
lv2_bundle="/usr/lib/lv2/Quorlan KX7 Control.lv2"
ls "$vst3_bundle"/Contents/*-linux/"Quorlan KX7 Control.so" >/dev/null 2>&1 || fail "no VST3 bundle in /usr/lib/vst3."
for file in manifest.ttl dsp.ttl ui.ttl "libQuorlan KX7 Control.so"; do
    [ -f "$lv2_bundle/$file" ] || fail "the LV2 bundle in /usr/lib/lv2 has no $file."
done

# Where the plug-in hosts are installed (scripts/setup.sh --hosts), Ardour, headless and on its
# own search paths, finds both, once its scanner has indexed the VST3 as Ardour does on start-up.
if command -v ardour7-lua >/dev/null 2>&1; then
    echo "== Ardour finds the installed plug-ins"
    scanner="$(dpkg -L ardour | grep '/ardour-vst3-scanner$' | head -n 1)"
    mkdir -p "$work/ardour"
    ardour_env=(env -u LV2_PATH -u VST3_PATH HOME="$work/ardour" XDG_CONFIG_HOME="$work/ardour/config" XDG_CACHE_HOME="$work/ardour/cache")
    "${ardour_env[@]}" LD_LIBRARY_PATH="$(dirname "$scanner")" "$scanner" -f -q "$vst3_bundle" ||
        fail "Ardour's scanner could not index the installed VST3."
    found="$("${ardour_env[@]}" timeout 120 ardour7-lua "$root/tests/plugin/ardour-find-plugins.lua" "$work/ardour/session" 2>&1)" ||
        fail "ardour7-lua failed: $found"
    grep -qx "found LV2 https://tolvermar.audio/plugins/quorlan-kx7-control" <<<"$found" || fail "Ardour does not find the installed LV2: $found"
    grep -q "^found VST3 " <<<"$found" || fail "Ardour does not find the installed VST3: $found"
fi

echo "== The udev rule"
# udev reads /usr/lib/udev/rules.d; /lib is the same folder on Debian 12.
cmp -s "$root/packaging/60-quorlan-kx7.rules" /usr/lib/udev/rules.d/60-quorlan-kx7.rules ||
    fail "the udev rule is not in /usr/lib/udev/rules.d."
[ ! -e /etc/udev/rules.d/60-quorlan-kx7.rules ] || grep -qx /etc/udev/rules.d/60-quorlan-kx7.rules "$work/before" ||
    fail "the package put a copy of the rule in /etc."

# Every path the package brought that was not there before must go again.
leftovers() {
    while read -r path; do
        if [ -e "$path" ] && ! grep -qxF "$path" "$work/before"; then echo "$path"; fi
    done <"$work/paths"
}

echo "== Removing with apt"
apt_get remove "$package" >/dev/null || fail "apt could not remove the package."
left="$(leftovers)"
[ -z "$left" ] || fail "removal left behind: $left"
[ ! -e "$vst3_bundle" ] && [ ! -e "$lv2_bundle" ] || fail "removal left a plug-in bundle behind."

echo "== Purging"
dpkg --purge "$package" >/dev/null || fail "dpkg could not purge the package."
installed=no
left="$(leftovers; ls /var/lib/dpkg/info/$package.* 2>/dev/null || true)"
[ -z "$left" ] || fail "purging left behind: $left"
if dpkg-query -W "$package" >/dev/null 2>&1; then fail "dpkg still lists the package."; fi

echo "Packaging check passed."
