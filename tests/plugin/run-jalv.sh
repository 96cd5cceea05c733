#!/usr/bin/env bash
# jalv, the console LV2 host, runs the plug-in for a second on a JACK server with the dummy driver
# (no sound card), with the simulated unit preloaded: the plug-in loads, its four audio ports
# appear on the server, and jalv ends cleanly when its input closes. Then jalv restores a saved
# state (-l) and is ended at once, so that the instance is removed while its recall is still
# settling or on its way: jalv ends cleanly, and the unit got the recall whole or not at all. The
# sanitizer suite runs this with the sanitizer's runtime preloaded into jalv.
source "$(dirname "$0")/host-common.sh"
ensure_hosts jalv jackd jack_lsp

export LV2_PATH="$(dirname "$KX7_LV2_BUNDLE")"
export JACK_DEFAULT_SERVER="kx7-test-$$" JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
start_unit

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
started_pids+=($!)
wait_for 20 jack_lsp >/dev/null 2>&1 || { cat "$work/jackd.log" >&2; fail "the dummy JACK server did not start"; }

# jalv reads commands from its input and ends when it closes; a FIFO held open by this script
# keeps it running for as long as the test wants.
mkfifo "$work/input"
client="kx7-jalv-$$"
"${with_unit[@]}" jalv -x -n "$client" "$uri" <"$work/input" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$work/input"

ports() { jack_lsp 2>/dev/null | grep -c "^$client:audio_\(in\|out\)_[12]\$"; }
four_ports() { [ "$(ports)" -eq 4 ]; }
wait_for 30 four_ports || { cat "$work/jalv.log" >&2; fail "jalv did not bring up the plug-in's four audio ports"; }
has_unit_library "$jalv_pid" || fail "jalv runs without the simulated unit's library"

sleep 1
kill -0 "$jalv_pid" 2>/dev/null || { cat "$work/jalv.log" >&2; fail "jalv ended while running the plug-in"; }

exec 3>&-
status=0
wait "$jalv_pid" || status=$?
cat "$work/jalv.log"
[ "$status" -eq 0 ] || fail "jalv ended with status $status"
grep -qE "^Plugin:[[:space:]]+$uri\$" "$work/jalv.log" || fail "jalv did not report loading $uri"

echo "jalv ran $uri for a second with the simulated unit preloaded."

# A saved state as jalv restores it: JUCE's state property holds the plug-in's block ("VC2!", the
# text's size and the XML) in JUCE's own base64, bound to SIM1, with LO gain left at -3.5 dB.
state_dir="$work/state"
mkdir -p "$state_dir"
python3 - "$uri" >"$state_dir/state.ttl" <<'PYTHON'
import sys
uri = sys.argv[1]
xml = b'<VeltraneEqualizer boundUnit="SIM1"><PARAM id="gain_lo_left" value="-3.5"/></VeltraneEqualizer>\0'
block = b"VC2!" + len(xml).to_bytes(4, "little") + xml
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(block, "little")
chars = "".join(table[(bits >> (6 * i)) & 63] for i in range((len(block) * 8 + 5) // 6))
print(f"""@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
    a pset:Preset ;
    lv2:appliesTo <{uri}> ;
    state:state [
        <{uri}:StateString> "{len(block)}.{chars}"
    ] .""")
PYTHON

sim() { "$KX7_SIM_TOOL" --dir "$work/sim" "$@"; }
# The parameter messages (02 i s, i below 37: 25 in hexadecimal, which compares as text).
parameter_messages() { sim log SIM1 | awk '{ $1 = ""; gsub (/ /, "") } /^02/ && length ($0) == 6 && substr ($0, 3, 2) < "25"'; }
sim clear-log SIM1 >/dev/null

client="kx7-jalv-restored-$$"
mkfifo "$work/input2"
"${with_unit[@]}" jalv -x -n "$client" -l "$state_dir" <"$work/input2" >"$work/jalv2.log" 2>&1 &
jalv_pid=$!
exec 3>"$work/input2"
wait_for 30 four_ports || { cat "$work/jalv2.log" >&2; fail "jalv did not bring up the restored plug-in's four audio ports"; }
exec 3>&-
status=0
wait "$jalv_pid" || status=$?
cat "$work/jalv2.log"
[ "$status" -eq 0 ] || fail "jalv, ended while the restored state was being recalled, ended with status $status"

count="$(parameter_messages | wc -l)"
[ "$count" -eq 0 ] || [ "$count" -eq 35 ] || fail "the unit got $count parameter messages of the recall, not all 35 or none: $(sim log SIM1)"
if [ "$count" -eq 35 ]; then
    parameter_messages | grep -qx "02030d" || fail "the recall the unit got is not the restored state's: $(parameter_messages | tr '\n' ' ')"
fi
echo "jalv restored a state and was ended at once; the unit got $count of the recall's 35 messages."
