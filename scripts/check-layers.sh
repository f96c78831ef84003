#!/usr/bin/env bash
# Checks that the engine's modules only use what lies below them: reads every
# #include "..." line under src/ and fails when a module includes a module
# above it. The order, lowest first (docs/architecture.md tells what each
# level owns):
#
#   common live platform data music image texgen textures spline script sprites
#   scene render app
#
# spline is a level of its own inside src/script: the files spline.h and
# spline.cpp there are the spline level (and may include only common), and
# an include of "script/spline.h" is an include of that level.
#
#   scripts/check-layers.sh [SRC_DIR]   check a tree (default: src/ of the repository)
#   scripts/check-layers.sh --self-test check that the check catches upward includes
set -euo pipefail

levels=(common live platform data music image texgen textures spline script sprites scene render app)

level_of() {  # module name -> its index, or -1
    local i
    for i in "${!levels[@]}"; do
        if [ "${levels[$i]}" = "$1" ]; then echo "$i"; return; fi
    done
    echo -1
}

# The level of a path relative to the source root: "script/spline.h" is the
# spline level, anything else in a folder is that folder's module.
level_of_path() {
    local path=$1 module=${1%%/*}
    case "$path" in
        script/spline.h | script/spline.cpp) module=spline ;;
    esac
    level_of "$module"
}

check_tree() {  # src-dir; prints violations, returns 1 when there is one
    local src=$1 failed=0 file rel own own_level line number target target_level
    [ -d "$src" ] || { echo "check-layers: no directory $src" >&2; return 2; }
    while IFS= read -r -d '' file; do
        rel=${file#"$src"/}
        own=${rel%%/*}
        if [ "$own" = "$rel" ]; then continue; fi  # files at the top of src/ belong to no module
        own_level=$(level_of_path "$rel")
        if [ "$own_level" -lt 0 ]; then
            echo "$file: folder \"$own\" is no module of the layer order"
            failed=1
            continue
        fi
        while IFS=: read -r number line; do
            target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$line")
            if [[ "$target" != */* ]]; then
                echo "$file:$number: includes \"$target\" without its module folder"
                failed=1
                continue
            fi
            target_level=$(level_of_path "$target")
            if [ "$target_level" -lt 0 ]; then
                echo "$file:$number: includes \"$target\" from \"${target%%/*}\", which is no module of the layer order"
                failed=1
            elif [ "$target_level" -gt "$own_level" ]; then
                echo "$file:$number: ${levels[$own_level]} includes \"$target\" of ${levels[$target_level]}, a level above it"
                failed=1
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    done < <(find "$src" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -print0 | sort -z)
    return "$failed"
}

self_test() {
    local tmp status=0
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' RETURN
    mkdir -p "$tmp/good/common" "$tmp/good/script" "$tmp/good/sprites" "$tmp/good/render"
    printf '#pragma once\n' >"$tmp/good/common/common.h"
    printf '#include "common/common.h"\n' >"$tmp/good/script/spline.h"
    printf '#include "script/spline.h"\n#include "common/common.h"\n' >"$tmp/good/script/script.h"
    printf '#include "script/script.h"\n#include "sprites/sprites.h"\n' >"$tmp/good/sprites/sprites.cpp"
    printf '#include "sprites/sprites.h"\n#include "script/actions.h"\n' >"$tmp/good/render/render.cpp"
    if ! check_tree "$tmp/good" >/dev/null; then
        echo "check-layers self-test: a tree without upward includes was refused"; status=1
    fi

    # Each bad tree holds one upward include; each must fail and name it.
    local -a cases=(
        'script/timeline.cpp|#include "sprites/sprites.h"|script/timeline.cpp:2:'
        'script/spline.cpp|#include "script/script.h"|script/spline.cpp:2:'
        'common/common.cpp|#include "platform/gl.h"|common/common.cpp:2:'
        'scene/scene.cpp|#include "render/render.h"|scene/scene.cpp:2:'
        'textures/texture.cpp|#include "nowhere/x.h"|textures/texture.cpp:2:'
    )
    local entry path text where out
    for entry in "${cases[@]}"; do
        IFS='|' read -r path text where <<<"$entry"
        rm -rf "$tmp/bad"
        cp -r "$tmp/good" "$tmp/bad"
        mkdir -p "$tmp/bad/$(dirname "$path")"
        printf '#include "common/common.h"\n%s\n' "$text" >"$tmp/bad/$path"
        if out=$(check_tree "$tmp/bad"); then
            echo "check-layers self-test: $path with $text passed"; status=1
        elif [[ "$out" != *"$where"* ]]; then
            echo "check-layers self-test: $path with $text failed without naming $where:"
            echo "$out"; status=1
        fi
    done
    [ "$status" = 0 ] && echo "check-layers self-test: passed"
    return "$status"
}

if [ "${1:-}" = "--self-test" ]; then
    self_test
    exit
fi
src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
if check_tree "$src"; then
    echo "check-layers: every include of $src goes down the layer order"
else
    echo "check-layers: upward includes found (order, lowest first: ${levels[*]})" >&2
    exit 1
fi
