# Source it from a shell in the checkout (`source scripts/env.sh`) after a build: puts kx7ctl and
# kx7-sim on the PATH and sets, with absolute paths,
#   KX7_SIM_LIBRARY  the simulated unit's hidapi library, for LD_PRELOAD
#   KX7_APP          the app's binary
# for the build folder build/${KX7_BUILD_NAME:-release}. LD_PRELOAD itself is left alone: set it
# on the one command that should see the simulated units (a relative path there is not found
# from another folder, and the program then quietly uses the real hidapi).
kx7_build="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/${KX7_BUILD_NAME:-release}"

if [ ! -x "$kx7_build/cli/kx7ctl" ] || [ ! -x "$kx7_build/sim/kx7-sim" ]; then
    echo "scripts/env.sh: nothing built in $kx7_build yet; run scripts/run.sh, scripts/test.sh or scripts/build.sh first." >&2
else
    export PATH="$kx7_build/cli:$kx7_build/sim:$PATH"
    export KX7_SIM_LIBRARY="$kx7_build/sim/libkx7sim_hidapi.so"
    export KX7_APP="$kx7_build/app/QuorlanKX7Control_artefacts/RelWithDebInfo/quorlan-kx7-control"
fi
unset kx7_build
