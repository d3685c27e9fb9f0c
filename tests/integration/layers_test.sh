#!/usr/bin/env bash
# The folders of src/ as layers: scripts/check-layers passes on the tree,
# and fails, naming the file and line, on a copy of the tree's folders with
# an include that goes up a layer, one that goes across a layer, an include
# of a folder the library target does not declare, an include of a header
# the folder does not publish (from another folder, or from one of its
# published headers), a target that declares a folder above it, a folder
# without a target, and a folder that has no layer.
set -euo pipefail
source_dir=$1
check="$source_dir/scripts/check-layers"
"$check" "$source_dir"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expect_failure() {  # expect_failure EXPECTED-LINE
  local out
  if out=$("$check" "$work" 2>&1); then
    echo "check-layers passed a tree it must refuse; expected: $1" >&2
    exit 1
  fi
  if [[ $out != *"$1"* ]]; then
    printf 'check-layers said:\n%s\nexpected: %s\n' "$out" "$1" >&2
    exit 1
  fi
}
declare() {  # declare FOLDER [USES...]: the folder's library target
  local folder=$1
  shift
  printf '# the target\nzy_folder_library(%s OBJECT\n  %s\n  LIBS zyfllog)\n' "$folder" \
    "$* PUBLISHES codes.hpp t.hpp e.hpp r.hpp" >"$work/src/$folder/CMakeLists.txt"
}
for folder in core timestamp elf pinning pipeline report api; do
  mkdir -p "$work/src/$folder"
  declare "$folder"
done
declare elf USES_HEADERS core
declare pipeline USES elf USES_PRIVATELY timestamp
declare report USES pipeline
printf '#include "core/codes.hpp"\n' >"$work/src/elf/down.cpp"
# core through elf, which publishes what it uses.
printf '#include "core/codes.hpp"\n#include "timestamp/t.hpp"\n' >"$work/src/pipeline/down.cpp"
printf '#include "elf/e.hpp"\n' >"$work/src/report/through.cpp"
"$check" "$work"

printf '#include "timestamp/t.hpp"\n' >"$work/src/report/undeclared.cpp"
expect_failure "src/report/undeclared.cpp:1: includes timestamp/, which src/report/CMakeLists.txt does not declare"
rm "$work/src/report/undeclared.cpp"

printf '#include "elf/private.hpp"\n' >"$work/src/report/unpublished.cpp"
expect_failure "src/report/unpublished.cpp:1: includes elf/private.hpp, which src/elf/CMakeLists.txt does not publish (add it to PUBLISHES)"
rm "$work/src/report/unpublished.cpp"

printf '// e\n#include "elf/private.hpp"\n' >"$work/src/elf/e.hpp"
expect_failure "src/elf/e.hpp:2: a published header includes elf/private.hpp, which src/elf/CMakeLists.txt does not publish (add it to PUBLISHES)"
rm "$work/src/elf/e.hpp"

declare timestamp USES pinning
expect_failure "src/timestamp/CMakeLists.txt:2: timestamp/ (layer 1) declares pinning/ (layer 2); only lower layers may be used"
declare timestamp

rm "$work/src/api/CMakeLists.txt"
expect_failure "src/api: its CMakeLists.txt declares no zy_folder_library(api ...)"
declare api

printf '// one\n#include "pipeline/verification_record.hpp"\n' >"$work/src/elf/up.cpp"
expect_failure "src/elf/up.cpp:2: elf/ (layer 2) includes pipeline/ (layer 3); only lower layers may be included"
rm "$work/src/elf/up.cpp"

printf '#include "pinning/pinning_codes.hpp"\n' >"$work/src/elf/across.hpp"
expect_failure "src/elf/across.hpp:1: elf/ (layer 2) includes pinning/ (layer 2)"
rm "$work/src/elf/across.hpp"

mkdir -p "$work/src/extras"
expect_failure "src/extras: a folder without a layer"
echo "layers: the tree passes, and each planted fault is named"
