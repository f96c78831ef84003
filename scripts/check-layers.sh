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
# docs/architecture.md keeps a table of what each module uses; --print
# prints the same from the includes, one line per module, lowest first:
#
#   platform: common
#   data: common platform
#
# and --check-doc compares the two, so the document cannot drift from the
# code unnoticed.
#
#   scripts/check-layers.sh [SRC_DIR]   check a tree (default: src/ of the repository)
#   scripts/check-layers.sh --print [SRC_DIR]
#                                       print what each module of a tree includes
#   scripts/check-layers.sh --check-doc [DOC [SRC_DIR]]
#                                       compare the table of uses in DOC (default:
#                                       docs/architecture.md) with the includes
#   scripts/check-layers.sh --self-test check that the checks catch upward includes
#                                       and a table that differs from the includes
set -euo pipefail

levels=(common live platform data music image texgen textures spline script sprites scene render app)
declare -A level_index=()
for i in "${!levels[@]}"; do level_index[${levels[$i]}]=$i; done
unset i
violations=()
declare -A module_files=() module_uses=()

# The heading of the document's section whose table lists each module's uses.
uses_heading='## What each module uses'

# The level of a path relative to the source root, as path_level (its index,
# or -1): "script/spline.h" is the spline level, anything else in a folder
# is that folder's module.
level_of_path() {
    local module=${1%%/*}
    case "$1" in
        script/spline.h | script/spline.cpp) module=spline ;;
    esac
    path_level=-1
    if [ -n "$module" ]; then path_level=${level_index[$module]:--1}; fi
}

# Reads every include of a tree. Fills violations (the messages of upward
# or unknown includes), module_files (the modules that have files) and
# module_uses (per module, the other modules it includes, once each).
scan_tree() {  # src-dir; returns 2 when there is no such directory
    local src=$1 file rel own own_level own_name line number target target_level target_name
    local include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
    violations=()
    module_files=()
    module_uses=()
    [ -d "$src" ] || { echo "check-layers: no directory $src" >&2; return 2; }
    while IFS= read -r -d '' file; do
        rel=${file#"$src"/}
        own=${rel%%/*}
        if [ "$own" = "$rel" ]; then continue; fi  # files at the top of src/ belong to no module
        level_of_path "$rel"
        own_level=$path_level
        if [ "$own_level" -lt 0 ]; then
            violations+=("$file: folder \"$own\" is no module of the layer order")
            continue
        fi
        own_name=${levels[$own_level]}
        module_files[$own_name]=1
        while IFS=: read -r number line; do
            if [[ $line =~ $include_re ]]; then target=${BASH_REMATCH[1]}; else target=$line; fi
            if [[ "$target" != */* ]]; then
                violations+=("$file:$number: includes \"$target\" without its module folder")
                continue
            fi
            level_of_path "$target"
            target_level=$path_level
            if [ "$target_level" -lt 0 ]; then
                violations+=("$file:$number: includes \"$target\" from \"${target%%/*}\", which is no module of the layer order")
                continue
            fi
            target_name=${levels[$target_level]}
            if [ "$target_level" -gt "$own_level" ]; then
                violations+=("$file:$number: $own_name includes \"$target\" of $target_name, a level above it")
            fi
            if [ "$target_name" != "$own_name" ] && [[ " ${module_uses[$own_name]:-} " != *" $target_name "* ]]; then
                module_uses[$own_name]="${module_uses[$own_name]:-} $target_name"
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    done < <(find "$src" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -print0 | sort -z)
}

check_tree() {  # src-dir; prints violations, returns 1 when there is one
    scan_tree "$1" || return
    [ "${#violations[@]}" = 0 ] && return 0
    printf '%s\n' "${violations[@]}"
    return 1
}

# After scan_tree: "module: uses" for every module with files, both in the
# layer order.
print_uses() {
    local module target out
    for module in "${levels[@]}"; do
        [ -n "${module_files[$module]:-}" ] || continue
        out="$module:"
        for target in "${levels[@]}"; do
            if [[ " ${module_uses[$module]:-} " == *" $target "* ]]; then out+=" $target"; fi
        done
        echo "$out"
    done
}

# The table under the uses heading of a document as "module: uses" lines:
# a row is "| module | uses |", the uses separated by commas or spaces,
# names may be in backticks, and "nothing" stands for no use.
doc_uses() {  # doc
    awk -v heading="$uses_heading" '
        /^#/ { in_table = ($0 == heading); next }
        !in_table || !/^[[:space:]]*\|/ { next }
        {
            n = split($0, cell, "|")
            if (n < 4) next
            module = cell[2]; uses = cell[3]
            gsub(/[`[:space:]]/, "", module)
            if (module == "" || module == "Module" || module ~ /^[-:]+$/) next
            gsub(/[`,]/, " ", uses)
            gsub(/^[[:space:]]+|[[:space:]]+$/, "", uses)
            gsub(/[[:space:]]+/, " ", uses)
            if (uses == "nothing") uses = ""
            print module ":" (uses == "" ? "" : " " uses)
        }' "$1"
}

# Compares the document's table with a tree's includes; prints every
# module whose row differs and returns 1 when one does.
check_doc() {  # doc src-dir
    local doc=$1 src=$2 line module failed=0
    [ -f "$doc" ] || { echo "check-layers: no document $doc" >&2; return 2; }
    scan_tree "$src" || return
    local -A said=() found=()
    while IFS= read -r line; do said[${line%%:*}]=$line; done < <(doc_uses "$doc")
    if [ "${#said[@]}" = 0 ]; then
        echo "$doc: no table of uses under \"$uses_heading\""
        return 1
    fi
    while IFS= read -r line; do
        module=${line%%:*}
        found[$module]=$line
        if [ -z "${said[$module]:-}" ]; then
            echo "$doc: $module has no row in the table (its includes: \"$line\")"
            failed=1
        elif [ "${said[$module]}" != "$line" ]; then
            echo "$doc: the row of $module differs from its includes"
            echo "    table:    ${said[$module]}"
            echo "    includes: $line"
            failed=1
        fi
    done < <(print_uses)
    for module in "${!said[@]}"; do
        if [ -z "${found[$module]:-}" ]; then
            echo "$doc: the table has a row for $module, which has no files in $src"
            failed=1
        fi
    done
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

    # --print of the good tree: one line per module with files, lowest first.
    local want_uses
    want_uses=$'common:\nspline: common\nscript: common spline\nsprites: script\nrender: script sprites'
    scan_tree "$tmp/good"
    if [ "$(print_uses)" != "$want_uses" ]; then
        echo "check-layers self-test: --print of the good tree gave"; print_uses; status=1
    fi

    # The document's table: a right one passes, in either way of writing a
    # row; each wrong one fails and names the module whose row is wrong.
    local table_head=$'Some text.\n\n## What each module uses\n\n| Module | Uses |\n|---|---|'
    local table_rest=$'| `sprites` | `script` |\n| render | script, sprites |\n\n## Next section\n\n| not | a use |'
    local right_rows=$'| common | nothing |\n| spline | common |\n| script | common spline |'
    printf '%s\n%s\n%s\n' "$table_head" "$right_rows" "$table_rest" >"$tmp/right.md"
    if ! out=$(check_doc "$tmp/right.md" "$tmp/good"); then
        echo "check-layers self-test: a table that matches the includes was refused:"
        echo "$out"; status=1
    fi
    local -a doc_cases=(
        '| common | nothing |;| spline | common |;| script | common |;|script| a use missing'
        '| common | nothing |;| spline | common |;| script | common data spline |;|script| a use too many'
        '| common | nothing |;| script | common spline |;|spline has no row| a module left out'
        '| common | nothing |;| spline | common |;| script | common spline |;| scene | common |;|scene, which has no files| a row of a module without files'
        '| common | common |;| spline | common |;| script | common spline |;|common| a module using itself'
    )
    local rows name
    for entry in "${doc_cases[@]}"; do
        IFS='|' read -r _ where name <<<"${entry##*;}"
        rows=${entry%;*}
        printf '%s\n%s\n%s\n' "$table_head" "${rows//;/$'\n'}" "$table_rest" >"$tmp/wrong.md"
        if out=$(check_doc "$tmp/wrong.md" "$tmp/good"); then
            echo "check-layers self-test: a table with$name passed"; status=1
        elif [[ "$out" != *"$where"* ]]; then
            echo "check-layers self-test: a table with$name failed without naming \"$where\":"
            echo "$out"; status=1
        fi
    done
    printf 'Some text.\n\n## Other\n\n| common | nothing |\n' >"$tmp/none.md"
    if out=$(check_doc "$tmp/none.md" "$tmp/good") || [[ "$out" != *"no table of uses"* ]]; then
        echo "check-layers self-test: a document without the table was not refused as such:"
        echo "$out"; status=1
    fi

    [ "$status" = 0 ] && echo "check-layers self-test: passed"
    return "$status"
}

root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
    --self-test)
        self_test
        exit
        ;;
    --print)
        scan_tree "${2:-$root/src}"
        print_uses
        exit
        ;;
    --check-doc)
        doc=${2:-$root/docs/architecture.md}
        src=${3:-$root/src}
        if check_doc "$doc" "$src"; then
            echo "check-layers: the table of uses in $doc matches the includes of $src"
            exit
        fi
        echo "check-layers: the table of uses in $doc differs from the includes (print them with --print)" >&2
        exit 1
        ;;
esac
src=${1:-"$root/src"}
if check_tree "$src"; then
    echo "check-layers: every include of $src goes down the layer order"
else
    echo "check-layers: upward includes found (order, lowest first: ${levels[*]})" >&2
    exit 1
fi
