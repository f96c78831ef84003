#!/usr/bin/env bash
# docs/scene_keys.md must be exactly what the built kelp prints from the
# loaders' rows: a row changed without the document fails here.
#
#   scene_keys_doc_test.sh KELP DOCUMENT
set -euo pipefail
kelp=$1 doc=$2
printed=$(mktemp)
trap 'rm -f "$printed"' EXIT
"$kelp" check keys --markdown >"$printed"
if ! diff -u "$doc" "$printed"; then
    echo "docs/scene_keys.md differs from what kelp prints (the diff above: - committed, + printed)." >&2
    echo "Regenerate it: build/kelp check keys --markdown > docs/scene_keys.md" >&2
    exit 1
fi
# The plain form is the same rows: every key of the document is in it.
plain=$("$kelp" check keys)
for key in $(grep -o '^| `[A-Z0-9]*`' "$doc" | tr -d '|` ' | sort -u); do
    grep -q "^  $key = " <<<"$plain" || { echo "kelp check keys does not list $key" >&2; exit 1; }
done
