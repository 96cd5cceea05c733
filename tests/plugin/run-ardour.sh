#!/usr/bin/env bash
# Ardour's headless Lua interpreter (ardour7-lua), on its 'None (Dummy)' backend, with the
# simulated unit preloaded: after Ardour's own VST3 scanner has indexed the bundle, a session
# gets the LV2 (by URI) and the VST3 (by name) on one track, with a VST3 parameter changed, and is
# saved; a new process reopens it, finds both, runs them and saves again. Both plug-ins must give
# back, in the new process, exactly the state they were saved with (read from Ardour's files:
# Ardour's own value of a plug-in parameter is a host-side cache and proves nothing).
source "$(dirname "$0")/host-common.sh"
ensure_hosts ardour7-lua

# The scanner lives in Ardour's library folder and needs Ardour's libraries, as ardour7-lua sets up.
scanner="$(dpkg -L ardour 2>/dev/null | grep '/ardour-vst3-scanner$' | head -n 1)"
[ -x "$scanner" ] || fail "no ardour-vst3-scanner in the ardour package"
ardour_libraries="$(dirname "$scanner")"

export LV2_PATH="$(dirname "$KX7_LV2_BUNDLE")" VST3_PATH="$(dirname "$KX7_VST3_BUNDLE")"
start_unit

# Ardour lists a VST3 only from the scanner's index (in XDG_CACHE_HOME), and only while the index
# is newer than the bundle: a rebuilt bundle must be scanned again.
"${with_unit[@]}" LD_LIBRARY_PATH="$ardour_libraries" "$scanner" -f -q "$KX7_VST3_BUNDLE" >"$work/scan.log" 2>&1 ||
    { cat "$work/scan.log" >&2; fail "ardour-vst3-scanner could not index $KX7_VST3_BUNDLE"; }
ls "$XDG_CACHE_HOME"/ardour7/vst/*.v3i >/dev/null 2>&1 || fail "the scanner wrote no index"

here="$(cd "$(dirname "$0")" && pwd)"
session="$work/session"
lua() {
    local log="$1"
    shift
    "${with_unit[@]}" timeout 180 ardour7-lua "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "ardour7-lua $* failed"; }
    cat "$log"
}

lua "$work/create.log" "$here/ardour-create-session.lua" "$session" kx7 0.75
grep -q "^created" "$work/create.log" || fail "the session was not created"
lua "$work/reopen.log" "$here/ardour-reopen-session.lua" "$session" kx7 reopened
grep -q "^reopened" "$work/reopen.log" || fail "the session was not reopened"

"$here/session-states.py" "$session/kx7.ardour" >"$work/saved" || fail "the saved session holds no plug-in states"
"$here/session-states.py" "$session/reopened.ardour" >"$work/reopened" || fail "the reopened session holds no plug-in states"
[ "$(cut -d' ' -f1 "$work/saved" | tr '\n' ' ')" = "lv2 vst3 " ] || fail "the saved session has $(cut -d' ' -f1 "$work/saved" | tr '\n' ' ')"
cmp -s "$work/saved" "$work/reopened" || fail "a plug-in gave another state after the session was reopened"
# The VST3's parameter change is in its state, so the comparison above covers a changed state too.
[ "$(sed -n 1p "$work/saved" | cut -d' ' -f2)" != "$(sed -n 2p "$work/saved" | cut -d' ' -f2)" ] ||
    fail "the VST3's state does not show its changed parameter"

echo "ardour7-lua created, saved and reopened a session with the LV2 and the VST3."
