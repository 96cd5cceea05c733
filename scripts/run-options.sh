# The options scripts/run.sh and scripts/run-windows.sh take, read into $simulated (0 or 1) and the
# array app_options (what is passed on to the program: its network remote for this run). Sourced
# by both; -h prints the calling script's header comment.
read_run_options() {
    simulated=0
    app_options=()
    local argument
    for argument in "$@"; do
        case "$argument" in
            --simulated-unit) simulated=1 ;;
            --remote=off | --remote=local | --remote=network) app_options+=("$argument") ;;
            --remote-port=[0-9]* | --osc-port=[0-9]*) app_options+=("$argument") ;;
            -h | --help)
                sed -n '/^set -euo pipefail/q; 2,$p' "$0" | sed 's/^# \{0,1\}//'
                exit 0
                ;;
            *)
                echo "usage: $0 [--simulated-unit] [--remote=off|local|network] [--remote-port=N] [--osc-port=N]" >&2
                exit 2
                ;;
        esac
    done
}
