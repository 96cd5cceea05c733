#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the tests need; skips what is present.
# --fuzz adds clang and its sanitizer and fuzzer runtimes, which only scripts/fuzz.sh needs.
# --hosts adds the plug-in hosts the plug-in tests drive (tests/plugin/): jalv on a JACK server
# with the dummy driver, lv2ls and lv2info, and Ardour, whose package ships the headless
# ardour7-lua and the ardour-vst3-scanner. They are large, so only those tests ask for them.
# --windows adds MinGW-w64, Wine and NSIS for the Windows build (scripts/build-windows.sh).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source libhidapi-dev
    # the network remote's HTTP and WebSocket (Boost.Beast, headers only): remote/
    libboost1.74-dev
    # the QR code of the network remote's address, and the decoder that reads it back in its
    # tests: remote/QrCode.cpp, tests/remote/QrCodeTests.cpp
    libqrcodegencpp-dev zbar-tools
    libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libxcomposite-dev libasound2-dev libpng-dev libjpeg-dev fonts-dejavu-core
    googletest libgtest-dev libgmock-dev
    xvfb xdotool x11-utils imagemagick
    # the remote's web page in a headless browser: tests/remote/browser
    chromium chromium-driver python3-selenium python3-websockets
    clang-format
    # the Debian package and its check: scripts/package.sh, scripts/check-package.sh
    dpkg-dev file lintian desktop-file-utils
)

case "${1:-}" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --hosts) packages+=(jalv lilv-utils jackd2 ardour) ;;
    --windows)
        packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
            mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64 fonts-wine nsis)
        ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

# Two tests may ask at once; apt waits for the other instead of failing on its lock.
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
