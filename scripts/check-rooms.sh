#!/usr/bin/env bash
# Checks every include of ours against the rule of the folder it is written in, and prints each
# folder's rule. Every top-level folder that holds C++ sources must have a rule below: a new folder
# (a new face, say) fails the check until it is given one.
#
#   scripts/check-rooms.sh              check the checkout (CTest: layout.includesRunDownwards)
#   scripts/check-rooms.sh --self-test  check the check on small scratch trees
#
# The rooms, lowest first: device, model, presets, ui (ui/look is part of ui). Each includes only
# the rooms below it and itself. The faces (app, plugin, cli, remote) include the rooms and
# themselves, never another face, except that the program (app) hosts the network remote. Nothing of the product includes sim/, tests/, bench/ or fuzz/;
# sim/ stands in for hidapi and shares only the unit's wire protocol with device/. The tests may
# include anything but bench/ and fuzz/; the benchmarks, the product, sim/ and the tests' shared
# helpers (tests/support, and the plug-in tests' host); the fuzzers, the product and tests/support.
# So the benchmarks and fuzzers depend on the tests' helpers, and no test depends on them.
#
# An include is found where the compiler finds it: beside the including file, from the top of the
# checkout, from tests/ (the test support's include folder), or, for a bare file name, wherever
# a file of that name is (a target's own include folder). One found nowhere is judged by the
# folder its path names, if it names one of ours; a bare name found nowhere (a generated header)
# is not ours to check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

rooms=(device model presets ui)
faces=(app plugin cli remote)
product="${rooms[*]} ${faces[*]}"

# rule[folder]: the folders and files that its includes may reach, itself among them.
declare -A rule says
below=""
for room in "${rooms[@]}"; do
    below="${below:+$below }$room"
    rule[$room]="$below"
    says[$room]="a room: the rooms below it and itself"
done
for face in "${faces[@]}"; do
    rule[$face]="${rooms[*]} $face"
    says[$face]="a face: the rooms and itself, never another face"
done
# The standalone program serves the network remote; no plug-in or kx7ctl does.
rule[app]="${rooms[*]} app remote"
says[app]="a face: the rooms, itself and the network remote it hosts"
rule[sim]="sim device/UnitProtocol.h"
says[sim]="the simulated unit: itself and the unit's wire protocol only"
rule[tests]="$product sim tests"
says[tests]="the tests: the product, sim/ and the tests; never bench/ or fuzz/"
# The plug-in bench drives the plug-ins in the plug-in tests' own host.
rule[bench]="$product sim tests/support tests/plugin/HostAudioThread.h bench"
says[bench]="the benchmarks: the product, sim/ and the tests' shared helpers; no test reaches them"
rule[fuzz]="$product tests/support fuzz"
says[fuzz]="the fuzzers: the product and the tests' shared helpers"
order=("${rooms[@]}" "${faces[@]}" sim tests bench fuzz)

print_rules() {
    local folder
    for folder in "${order[@]}"; do
        printf '  %-8s %s (may include: %s)\n' "$folder/" "${says[$folder]}" "${rule[$folder]}"
    done
}

# Checks the tree at $1; prints each include that breaks its folder's rule, and each folder of
# sources that has no rule. Fails if there is one.
check_tree() {
    local status=0 file top folder rules=""
    local -a all=() sources=()
    local -A ignored=() unknown=()
    cd "$1"
    while IFS= read -r file; do
        all+=("${file#./}")
    done < <(find . -mindepth 1 \( -name '.*' -o -path ./build \) -prune -o -type f \
        \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) -print | sort)
    [ "${#all[@]}" -eq 0 ] && return 0

    # Build folders and the like, which the checkout ignores, are not ours.
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        while IFS= read -r folder; do
            ignored[${folder%/}]=1
        done < <(printf '%s\n' "${all[@]}" | sed -n 's|/.*|/|p' | sort -u | git check-ignore --stdin || true)
    fi
    for file in "${all[@]}"; do
        top="${file%%/*}"
        if [ "$top" = "$file" ]; then
            echo "$file: a source file outside every folder"
            status=1
        elif [ -z "${ignored[$top]+set}" ]; then
            if [ -z "${rule[$top]+set}" ] && [ -z "${unknown[$top]+set}" ]; then
                echo "$top/: a folder of sources with no rule: give it one in scripts/check-rooms.sh"
                unknown[$top]=1
                status=1
            fi
            sources+=("$file")
        fi
    done

    for folder in "${!rule[@]}"; do
        rules+="$folder=${rule[$folder]};"
    done

    awk -v rules="$rules" '
        function normal(path,    parts, n, i, out, k, kept) {
            n = split(path, parts, "/")
            k = 0
            for (i = 1; i <= n; i++) {
                if (parts[i] == "" || parts[i] == ".") continue
                if (parts[i] == ".." && k > 0) { k--; continue }
                kept[++k] = parts[i]
            }
            out = ""
            for (i = 1; i <= k; i++) out = out (i > 1 ? "/" : "") kept[i]
            return out
        }
        function allowed(folder, target,    list, n, i) {
            n = split(rule[folder], list, " ")
            for (i = 1; i <= n; i++)
                if (target == list[i] || index(target, list[i] "/") == 1) return 1
            return 0
        }
        BEGIN {
            n = split(rules, entries, ";")
            for (i = 1; i <= n; i++) {
                if (entries[i] == "") continue
                eq = index(entries[i], "=")
                rule[substr(entries[i], 1, eq - 1)] = substr(entries[i], eq + 1)
            }
        }
        NR == FNR {
            exists[$0] = 1
            base = $0; sub(/.*\//, "", base)
            named[base] = named[base] " " $0
            next
        }
        {
            # file:line:#include "target"
            file = $0; sub(/:.*/, "", file)
            rest = substr($0, length(file) + 2)
            line = rest; sub(/:.*/, "", line)
            target = rest; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
            folder = file; sub(/\/.*/, "", folder)
            if (! (folder in rule)) next
            dir = file; sub(/\/[^\/]*$/, "", dir)

            found = ""
            if (exists[normal(dir "/" target)]) found = normal(dir "/" target)
            else if (index(target, "/") > 0) {
                if (exists[normal(target)]) found = normal(target)
                else if (exists[normal("tests/" target)]) found = normal("tests/" target)
                else {
                    # Not there (yet): judged by the folder it names.
                    top = normal(target); sub(/\/.*/, "", top)
                    if (top in rule) found = normal(target)
                }
            }
            else if (target in named) found = substr(named[target], 2)

            count = split(found, candidates, " ")
            for (i = 1; i <= count; i++) {
                if (! allowed(folder, candidates[i])) {
                    printf "%s:%s: %s/ includes %s (%s/ may include: %s)\n", file, line, folder, candidates[i], folder, rule[folder]
                    bad = 1
                }
            }
        }
        END { exit bad }
    ' <(printf '%s\n' "${sources[@]}") \
        <(printf '%s\0' "${sources[@]}" | xargs -0 grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true) ||
        status=1
    return "$status"
}

# Small trees, each with one include added to a tree that keeps every rule: the check must pass or
# fail as the case says.
self_test() {
    local failures=0 expect path target tree output result file
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    local -a cases=(
        "pass|app/Window.cpp|ui/Panel.h"
        "pass|ui/look/Look.cpp|ui/Panel.h"
        "pass|sim/Daemon.cpp|device/UnitProtocol.h"
        "pass|tests/device/LinkTests.cpp|support/Tree.h"
        "pass|bench/LinkBench.cpp|support/Tree.h"
        "pass|tests/sim/UnitTests.cpp|Unit.h"
        "fail|model/Bridge.cpp|ui/Panel.h"
        "fail|device/Link.cpp|../model/Catalogue.h"
        "fail|plugin/Face.cpp|app/Main.h"
        "pass|remote/Server.cpp|ui/Panel.h"
        "fail|remote/Server.cpp|cli/Command.h"
        "pass|app/Window.cpp|remote/Server.h"
        "fail|remote/Server.cpp|app/Main.h"
        "fail|plugin/Face.cpp|remote/Server.h"
        "fail|presets/Store.cpp|support/Tree.h"
        "fail|ui/Panel.cpp|Unit.h"
        "fail|sim/Unit.cpp|device/Link.h"
        "fail|tests/soak/SoakTests.cpp|Percentile.h"
        "fail|tests/soak/SoakTests.cpp|bench/Percentile.h"
        "fail|bench/LinkBench.cpp|device/LinkTests.cpp"
        "fail|fuzz/Fuzzer.cpp|bench/Percentile.h"
        "fail|remote2/Server.cpp|device/Link.h"
    )
    for file in device/Link.h device/UnitProtocol.h model/Catalogue.h presets/Store.h ui/Panel.h \
        ui/look/Look.h app/Main.h plugin/Face.h cli/Command.h remote/Server.h sim/Unit.h tests/support/Tree.h \
        tests/device/LinkTests.cpp bench/Percentile.h fuzz/Fuzzer.h; do
        mkdir -p "$scratch/base/${file%/*}"
        echo "#pragma once" >"$scratch/base/$file"
    done
    tree="$scratch/tree"
    for entry in "${cases[@]}"; do
        IFS='|' read -r expect path target <<<"$entry"
        rm -rf "$tree"
        cp -r "$scratch/base" "$tree"
        mkdir -p "$tree/${path%/*}"
        printf '#include "%s"\n' "$target" >>"$tree/$path"
        if output="$(check_tree "$tree" 2>&1)"; then result=pass; else result=fail; fi
        if [ "$result" != "$expect" ]; then
            echo "self-test: $path including \"$target\" should $expect, but did not:"
            echo "$output"
            failures=$((failures + 1))
        fi
    done
    echo "self-test: $((${#cases[@]} - failures)) of ${#cases[@]} cases as expected"
    [ "$failures" -eq 0 ]
}

if [ "${1:-}" = --self-test ]; then
    self_test
    exit
fi

echo "rooms: each folder's rule"
print_rules
if check_tree "$root"; then
    echo "rooms: every include keeps its folder's rule"
else
    exit 1
fi
