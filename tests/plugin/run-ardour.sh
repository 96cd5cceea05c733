#!/usr/bin/env bash
# Ardour's headless Lua interpreter (ardour7-lua), on its 'None (Dummy)' backend, with the
# simulated units preloaded: after Ardour's own VST3 scanner has indexed the bundle, a session
# gets the LV2 (by URI, bound to SIM1) and the VST3 (by name, bound to SIM2) on one track, with a
# VST3 parameter changed, and is saved. The units' knobs are then turned away from the session's
# setting, and a new process reopens the session, finds both, runs them and saves again. At the
# wire, each unit gets its plug-in's setting back as one whole-unit send; and both plug-ins give
# back exactly the state they were saved with (read from Ardour's files: Ardour's own value of a
# plug-in parameter is a host-side cache and proves nothing). Last, jalv restores the LV2's state
# directory from the session (-l) with SIM1 turned away again, and SIM1 gets the setting back.
# Between the two, a second session holds two VST3 instances on SIM1 (ardour-two-instances.lua).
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

sim() { "$KX7_SIM_TOOL" --dir "$work/sim" "$@"; }
steps() { sim state "$1" | sed -n 's/^steps //p'; }
# The parameter messages (02 i s, i below 37: 25 in hexadecimal, which compares as text) a unit
# received since its log was cleared.
parameter_messages() { sim log "$1" | awk '{ $1 = ""; gsub (/ /, "") } /^02/ && length ($0) == 6 && substr ($0, 3, 2) < "25"'; }
export KX7_SIM_TOOL

lua "$work/create.log" "$here/ardour-create-session.lua" "$session" kx7 0.75
grep -q "^created" "$work/create.log" || fail "the session was not created"

# The session's setting, as the units hold it now: SIM1 the LV2's (the unit's own, taken when it
# was inserted), SIM2 the VST3's, whose first parameter (LO Left, index 0) Ardour set to 0.75,
# step 30 of 40.
steps SIM1 >"$work/sim1.session"
steps SIM2 >"$work/sim2.session"
[ "$(cut -d' ' -f1 "$work/sim2.session")" = 30 ] || fail "Ardour's parameter change did not reach SIM2: $(cat "$work/sim2.session")"

# Meanwhile, someone turns the units' knobs.
turn_away() {
    local serial="$1" index
    for index in 0 3 5 9 17; do sim turn "$serial" "$index" 7 >/dev/null; done
    sim clear-log "$serial" >/dev/null
}
turn_away SIM1
turn_away SIM2
holds_session() { [ "$(steps "$1")" = "$(cat "$work/${1,,}.session")" ]; }
condition="[ \"\$('$KX7_SIM_TOOL' --dir '$work/sim' state SIM1 | sed -n 's/^steps //p')\" = '$(cat "$work/sim1.session")' ] && [ \"\$('$KX7_SIM_TOOL' --dir '$work/sim' state SIM2 | sed -n 's/^steps //p')\" = '$(cat "$work/sim2.session")' ]"

lua "$work/reopen.log" "$here/ardour-reopen-session.lua" "$session" kx7 reopened "$condition"
grep -q "^reopened" "$work/reopen.log" || fail "the session was not reopened"

for serial in SIM1 SIM2; do
    holds_session "$serial" || fail "$serial does not hold the session's setting after the reopen: $(steps "$serial")"
    count="$(parameter_messages "$serial" | wc -l)"
    [ "$count" -ge 35 ] || fail "$serial got $count parameter messages at the reopen, not a whole-unit send"
    echo "$serial got the session's setting back at the reopen ($count parameter messages)."
done
parameter_messages SIM2 | grep -qx "02001e" || fail "the VST3's parameter was not in SIM2's recall"

"$here/session-states.py" "$session/kx7.ardour" >"$work/saved" || fail "the saved session holds no plug-in states"
"$here/session-states.py" "$session/reopened.ardour" >"$work/reopened" || fail "the reopened session holds no plug-in states"
[ "$(cut -d' ' -f1 "$work/saved" | tr '\n' ' ')" = "lv2 vst3 " ] || fail "the saved session has $(cut -d' ' -f1 "$work/saved" | tr '\n' ' ')"
cmp -s "$work/saved" "$work/reopened" || fail "a plug-in gave another state after the session was reopened"
# The VST3's parameter change is in its state, so the comparison above covers a changed state too.
[ "$(sed -n 1p "$work/saved" | cut -d' ' -f2)" != "$(sed -n 2p "$work/saved" | cut -d' ' -f2)" ] ||
    fail "the VST3's state does not show its changed parameter"

# Two instances on one unit in one session: only the first writes to it, and the second takes it
# over once the first is removed. Only SIM1 attached, so that both bind to it by themselves.
sim unplug SIM2 >/dev/null
lua "$work/two.log" "$here/ardour-two-instances.lua" "$work/two"
grep -q "^the second instance took SIM1 over" "$work/two.log" || fail "the two-instance session did not run to its end"
sim plug SIM2 >/dev/null

# jalv restores the LV2's state directory from the saved session, on a dummy JACK server.
if command -v jalv >/dev/null 2>&1 && command -v jackd >/dev/null 2>&1; then
    state_dir="$(dirname "$(ls -d "$session"/plugins/*/state*/state.ttl | head -n 1)")"
    [ -d "$state_dir" ] || fail "the session holds no LV2 state directory"
    export JACK_DEFAULT_SERVER="kx7-ardour-$$" JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
    jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
    started_pids+=($!)
    wait_for 20 jack_lsp >/dev/null 2>&1 || { cat "$work/jackd.log" >&2; fail "the dummy JACK server did not start"; }

    turn_away SIM1
    mkfifo "$work/input"
    "${with_unit[@]}" jalv -x -n "kx7-jalv-$$" -l "$state_dir" <"$work/input" >"$work/jalv.log" 2>&1 &
    jalv_pid=$!
    started_pids+=("$jalv_pid")
    exec 3>"$work/input"
    whole_send() { [ "$(parameter_messages "$1" | wc -l)" -ge 35 ]; }
    wait_for 20 whole_send SIM1 || { cat "$work/jalv.log" >&2; fail "jalv restored $state_dir, but SIM1 got no whole-unit send: $(parameter_messages SIM1 | wc -l) messages"; }
    holds_session SIM1 || fail "jalv restored $state_dir, but SIM1 does not hold its setting: $(steps SIM1)"
    count="$(parameter_messages SIM1 | wc -l)"
    exec 3>&-
    wait "$jalv_pid" || fail "jalv ended with status $?"
    echo "jalv restored the LV2's saved state directory, and SIM1 got its setting ($count parameter messages)."
fi

echo "ardour7-lua created, saved and reopened a session with the LV2 and the VST3."
