#!/usr/bin/env bash
# jalv, the console LV2 host, runs the plug-in for a second on a JACK server with the dummy driver
# (no sound card), with the simulated unit preloaded: the plug-in loads, its four audio ports
# appear on the server, and jalv ends cleanly when its input closes.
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
