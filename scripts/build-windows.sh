#!/usr/bin/env bash
# Cross-builds the Windows x64 program, kx7ctl.exe, the VST3 and the installer into build/windows,
# with MinGW-w64 on this Debian machine. Installs what is missing first (scripts/setup.sh
# --windows), then builds libjpeg-turbo, libpng, hidapi and qrcodegen from Debian's source
# packages into build/windows/sysroot, with our patches from packaging/windows/patches applied,
# and compiles the framework with a patched copy of its juce_gui_basics module.
#
#   scripts/build-windows.sh                 the program, kx7ctl.exe, the VST3 and the installer
#   scripts/build-windows.sh target ...      only these targets (scripts/test-windows.sh does this)
#
# KX7_CMAKE_ARGS adds configure options; KX7_JOBS sets the number of compile jobs (default: the
# number of cores).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/windows"
sysroot="$build/sysroot"
sources="$build/source"
patches="$root/packaging/windows/patches"
toolchain="$root/cmake/MinGW-w64.toolchain.cmake"
jobs="${KX7_JOBS:-$(nproc)}"

"$root/scripts/setup.sh"
"$root/scripts/setup.sh" --windows

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
fi

# Debian's JUCE has its own copies of zlib, libpng and libjpeg taken out, and there is no MinGW
# package of the last two (nor of hidapi), so they are built here from Debian's sources.
ensure_source_entries() {
    if apt-cache showsrc hidapi 2>/dev/null | grep -q '^Package: hidapi'; then
        return
    fi
    echo "Adding Debian's source packages (deb-src) for bookworm"
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/kx7-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
}

# fetch_source package upstream_version: unpacks the newest Debian revision of that upstream
# version that can still be fetched (a security update's source is sometimes listed before the
# mirror has it) and prints its folder. The upstream version is pinned: the patches are made
# against it.
fetch_source() {
    local package="$1" upstream="$2" folder="$sources/$1-$2"
    if [ -f "$folder/.unpacked" ]; then
        echo "$folder"
        return
    fi
    rm -rf "$folder"
    mkdir -p "$sources"
    local version
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -r -V -u); do
        case "$version" in
            "$upstream"-* | *:"$upstream"-*) ;;
            *) continue ;;
        esac
        if (cd "$sources" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1); then
            local dsc
            dsc="$(ls "$sources/${package}_${version#*:}.dsc")"
            (cd "$sources" && dpkg-source --no-check -x "$dsc" "$folder" >/dev/null)
            touch "$folder/.unpacked"
            echo "$folder"
            return
        fi
    done
    echo "build-windows.sh: no fetchable source of $package $upstream" >&2
    return 1
}

# fetch_original package upstream_version: like fetch_source, for a source package whose Debian
# part (its .debian.tar.xz) the archive does not serve: unpacks only the original tarball, checked
# against the checksum in Debian's .dsc, and prints its folder.
fetch_original() {
    local package="$1" upstream="$2" folder="$sources/$1-$2-original"
    if [ -f "$folder/.unpacked" ]; then
        echo "$folder"
        return
    fi
    rm -rf "$folder"
    mkdir -p "$sources"
    local version dsc tarball sum
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -r -V -u); do
        case "$version" in
            "$upstream"-* | *:"$upstream"-*) ;;
            *) continue ;;
        esac
        # Fails for the missing part; what did come is checked below.
        (cd "$sources" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1) || true
        dsc="$sources/${package}_${version#*:}.dsc"
        [ -f "$dsc" ] || continue
        tarball="$(sed -n 's/^ [0-9a-f]\{64\} [0-9]* \(.*\.orig\.tar\.[a-z0-9]*\)$/\1/p' "$dsc")"
        sum="$(sed -n "s/^ \([0-9a-f]\{64\}\) [0-9]* $tarball\$/\1/p" "$dsc")"
        if [ -n "$tarball" ] && [ -f "$sources/$tarball" ] &&
            echo "$sum  $sources/$tarball" | sha256sum --check --quiet --status -; then
            mkdir -p "$folder"
            tar -xf "$sources/$tarball" -C "$folder" --strip-components=1
            touch "$folder/.unpacked"
            echo "$folder"
            return
        fi
    done
    echo "build-windows.sh: no fetchable original source of $package $upstream" >&2
    return 1
}

# build_library name source patch cmake-options...: cross-builds and installs into the sysroot,
# again only when the source or the patch changed.
build_library() {
    local name="$1" source="$2" patch="$3"
    shift 3
    local stamp="$sysroot/.$name.built" want
    want="$(basename "$source")"
    if [ -n "$patch" ]; then
        want="$want $(sha256sum "$patches/$patch" | cut -c1-16)"
    fi
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
        return
    fi
    echo "Building $name for Windows into $sysroot"
    if [ -n "$patch" ] && [ ! -f "$source/.patched" ]; then
        patch -d "$source" -p1 --quiet <"$patches/$patch"
        touch "$source/.patched"
    fi
    local folder="$build/libraries/$name"
    rm -rf "$folder"
    mkdir -p "$build/libraries"
    cmake -S "$source" -B "$folder" -G Ninja "${launcher[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$sysroot" "$@" >"$folder.log" 2>&1 ||
        { cat "$folder.log" >&2; return 1; }
    cmake --build "$folder" --parallel "$jobs" >>"$folder.log" 2>&1 &&
        cmake --install "$folder" >>"$folder.log" 2>&1 ||
        { tail -n 40 "$folder.log" >&2; return 1; }
    echo "$want" >"$stamp"
}

ensure_source_entries
mingw=/usr/x86_64-w64-mingw32
mkdir -p "$sysroot"

# Static, so that the program carries them; no SIMD, which would need nasm for a small gain in
# decoding the few pictures the framework might load.
build_library libjpeg-turbo "$(fetch_source libjpeg-turbo 2.1.5)" libjpeg-turbo-boolean-typedef.patch \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF

# The framework's loader reads libjpeg's internal header too; Debian's -dev package ships it, and
# so does this sysroot. With its own time, so that a second run rebuilds nothing that includes it.
cp -p "$(fetch_source libjpeg-turbo 2.1.5)/jpegint.h" "$sysroot/include/"

build_library libpng "$(fetch_source libpng1.6 1.6.39)" "" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="$mingw/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw/include"

# A DLL named hidapi.dll beside the programs: the simulated unit's library of the same name takes
# its place in a test folder (Windows loads a DLL from the program's folder first).
# The platform sets the "lib" prefix after the command line is read, so it is unset in a file
# that CMake reads right after hidapi's project().
mkdir -p "$build/libraries"
echo 'set (CMAKE_SHARED_LIBRARY_PREFIX "")' >"$build/libraries/no-lib-prefix.cmake"
build_library hidapi "$(fetch_source hidapi 0.13.1)" hidapi-optional-interface-property.patch \
    -DBUILD_SHARED_LIBS=ON -DCMAKE_PROJECT_INCLUDE="$build/libraries/no-lib-prefix.cmake" \
    -DHIDAPI_WITH_TESTS=OFF -DHIDAPI_BUILD_HIDTEST=OFF

# The VST3 loads hidapi.dll late, from its own folder (plugin/HidapiBesidePluginWindows.cpp):
# a delay-loading import library, made from the DLL's own list of functions.
delay_library="$sysroot/lib/libhidapi.delay.a"
if [ ! -f "$delay_library" ] || [ "$sysroot/bin/hidapi.dll" -nt "$delay_library" ]; then
    {
        echo "LIBRARY hidapi.dll"
        echo "EXPORTS"
        x86_64-w64-mingw32-objdump -p "$sysroot/bin/hidapi.dll" |
            sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p'
    } >"$build/libraries/hidapi.def"
    x86_64-w64-mingw32-dlltool --input-def "$build/libraries/hidapi.def" --dllname hidapi.dll \
        --output-delaylib "$delay_library"
fi

# The tests' GoogleTest, from Debian's sources of it.
build_library googletest /usr/src/googletest "" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# Boost's headers for the network remote (Beast and Asio; nothing of Boost's is linked): Debian's
# own serve MinGW as they are. They are reached through a folder that holds only them, laid out
# as Boost lays itself out on Windows (include/boost-1_74/boost), where CMake's FindBoost looks;
# never through /usr/include, whose Linux headers would then come before MinGW's.
boost_version="$(sed -n 's/^#define BOOST_LIB_VERSION "\(.*\)"$/\1/p' /usr/include/boost/version.hpp)"
mkdir -p "$sysroot/include/boost-$boost_version"
ln -sfn /usr/include/boost "$sysroot/include/boost-$boost_version/boost"

# The QR encoder of the network remote's dialog (remote/QrCode.cpp): on Linux Debian's
# libqrcodegencpp-dev, here its one C++ file from Debian's source of that package, as a static
# library laid out as the package lays it out (include/qrcodegen/qrcodegen.hpp,
# lib/libqrcodegencpp.a). The archive serves that source's original tarball but not its Debian
# part, which adds packaging and a compatibility interface (QRCODEGEN_COMPAT) that nothing here
# asks for, so the tarball is taken alone (fetch_original).
qrcodegen="$(fetch_original qr-code-generator 1.8.0)"
if [ ! -f "$sysroot/.qrcodegen.built" ] || [ "$(cat "$sysroot/.qrcodegen.built")" != "$(basename "$qrcodegen")" ]; then
    echo "Building qrcodegen for Windows into $sysroot"
    mkdir -p "$build/libraries/qrcodegen" "$sysroot/include/qrcodegen" "$sysroot/lib"
    x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -c "$qrcodegen/cpp/qrcodegen.cpp" -o "$build/libraries/qrcodegen/qrcodegen.o"
    rm -f "$sysroot/lib/libqrcodegencpp.a"
    x86_64-w64-mingw32-ar rcs "$sysroot/lib/libqrcodegencpp.a" "$build/libraries/qrcodegen/qrcodegen.o"
    cp "$qrcodegen/cpp/qrcodegen.hpp" "$sysroot/include/qrcodegen/"
    basename "$qrcodegen" >"$sysroot/.qrcodegen.built"
fi

# The Linux JUCE package serves the cross build as it is (its juceaide runs here); its folder is
# named, since the toolchain file keeps package lookups inside the Windows folders.
juce_dir="$(dirname "$(ls /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake | head -n 1)")"

# The framework's juce_gui_basics with our patch to it (its header says why), copied into the
# build folder from Debian's package and compiled there in place of the installed module
# (cmake/JuceLibrary.cmake); made again when the package or the patch changes.
patch_juce_module() {
    local module="$1" patch="$2"
    local installed="/usr/share/juce/modules/$module" copy="$build/juce-modules/$module" want
    want="$(dpkg-query -W -f='${Version}' juce-modules-source-data) $(sha256sum "$patches/$patch" | cut -c1-16)"
    if [ -f "$copy/.patched" ] && [ "$(cat "$copy/.patched")" = "$want" ]; then
        return
    fi
    rm -rf "$copy"
    mkdir -p "$(dirname "$copy")"
    cp -r "$installed" "$copy"
    patch -d "$copy" -p1 --quiet <"$patches/$patch"
    echo "$want" >"$copy/.patched"
}
patch_juce_module juce_gui_basics juce-vblank-without-dxgi-factory.patch

# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKX7_SYSROOT="$sysroot" -DJUCE_DIR="$juce_dir" \
    -DKX7_PATCHED_JUCE_GUI_BASICS="$build/juce-modules/juce_gui_basics" \
    -DCMAKE_BUILD_TYPE=Release ${KX7_CMAKE_ARGS:-} >/dev/null

if [ $# -gt 0 ]; then
    targets=()
    for target in "$@"; do
        targets+=(--target "$target")
    done
    cmake --build "$build" --parallel "$jobs" "${targets[@]}"
    exit 0
fi

cmake --build "$build" --parallel "$jobs" --target QuorlanKX7Control kx7ctl kx7_plugin_VST3

# What the installer installs, laid out as it is installed: build/windows/stage.
stage="$build/stage"
rm -rf "$stage"
mkdir -p "$stage/program" "$stage/vst3"
cp "$(find "$build/app" -name quorlan-kx7-control.exe | head -n 1)" "$build/cli/kx7ctl.exe" \
    "$sysroot/bin/hidapi.dll" "$stage/program/"
bundle="$(find "$build/plugin" -type d -name 'Quorlan KX7 Control.vst3' -path '*/VST3/*' | head -n 1)"
cp -r "$bundle" "$stage/vst3/"
cp "$sysroot/bin/hidapi.dll" "$stage/vst3/Quorlan KX7 Control.vst3/Contents/x86_64-win/"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
installer="$build/QuorlanKX7Control-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$installer" \
    "$root/packaging/windows/installer.nsi"
echo "Windows build: $stage"
echo "Installer: $installer"
