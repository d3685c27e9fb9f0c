#!/usr/bin/env bash
# Drives the bash completion of the build tree as bash does on TAB: the
# script registers a function with `complete`, which is called with
# COMP_WORDS and COMP_CWORD set and answers in COMPREPLY. Checks the
# commands, the options of each command against its --help, the values of
# --pinning and --fingerprints, the reason ids after explain, and file names
# where files go.
#
#   completion_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
tool=$build/bin/linux64/zycodesign
script=$build/share/bash-completion/completions/zycodesign

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zy-completion-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch signed.bin 'two words' default.pem roots.pem
mkdir data

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# complete_words WORD...: the completions of the last WORD, sorted, one per
# line, from a fresh shell that has only the script loaded.
complete_words() {
  bash --norc --noprofile -c '
    source "$0"
    spec=$(complete -p zycodesign) || { echo "zycodesign has no completion" >&2; exit 1; }
    function=${spec#*-F }
    function=${function%% *}
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    "$function" zycodesign "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' "$script" "$@" | sed '/^$/d' | LC_ALL=C sort
}

# expect "EXPECTED|COMPLETIONS" WORD...: the completions of the last WORD.
expect() {
  local expected=$1 actual
  shift
  expected=$(tr '|' '\n' <<<"$expected" | sed '/^$/d' | LC_ALL=C sort)
  actual=$(complete_words "$@")
  [[ "$actual" == "$expected" ]] ||
    fail "'$*': got [$(paste -sd'|' <<<"$actual")], expected [$(paste -sd'|' <<<"$expected")]"
}

files="data|default.pem|roots.pem|signed.bin|two words"
expect "sign|prepare|attach|verify|exec|inspect|explain|policy|help" zycodesign ''
expect "verify" zycodesign ve
expect "inspect" zycodesign --log i
expect "sign|prepare|attach|verify|exec|inspect|explain|policy" zycodesign help ''
expect "exec|explain" zycodesign ex
expect "signed.bin" zycodesign exec --in-place --max-snapshot 1M s
expect "" zycodesign exec --max-snapshot ''
expect "$files" zycodesign exec signed.bin --help ''
# explain completes the codes and reason ids that the installed tool lists;
# its one operand is the last.
PATH=$(dirname "$tool"):$PATH
expect "timestamp.absent" zycodesign explain timestamp.abs
expect "signature.mismatch" zycodesign explain signature.m
expect "" zycodesign explain 9 ''
expect "prepare|policy" zycodesign p
expect "check|from" zycodesign policy ''
expect "signed.bin" zycodesign policy from --trust-store roots.pem s
expect "codeSigning" zycodesign verify --require-eku c
expect "roots.pem" zycodesign verify --crl r
expect "" zycodesign help verify ''
expect "skip|fingerprint|attribute" zycodesign verify --pinning ''
expect "fingerprint" zycodesign verify --pinning f
expect "attribute" zycodesign verify --pinning = a
expect "default|default.pem" zycodesign verify --fingerprints de
expect "roots.pem" zycodesign verify --trust-store r
expect "roots.pem" zycodesign inspect --trust-store = r  # bash splits at "="
expect "skip|fingerprint|attribute" zycodesign inspect --pinning ''
expect "signed.bin" zycodesign verify -v s
expect "signed.bin" zycodesign verify --jobs 2 --json s
expect "" zycodesign verify --jobs ''
expect "signed.bin" zycodesign verify -r -0 --files-from s
ZY_COMPLETION_TEST_PASS=x expect "ZY_COMPLETION_TEST_PASS" zycodesign sign --key-pass-env ZY_COMPLETION_T
expect "signed.bin" zycodesign attach --signature s
expect "roots.pem" zycodesign prepare --no-timestamp --trust-store r
expect "" zycodesign verify -- --
expect "two words" zycodesign inspect tw
expect "$files" zycodesign sign -o ''
expect "$files" zycodesign verify -- ''

# Each command's options are those of its --help, and the commands those of
# the program's.
help_options() {
  grep -E '^  -' | sed -E 's/^  //; s/  .*//' | grep -oE '(^|, )--?[a-zA-Z0-9][a-zA-Z0-9-]*' |
    sed 's/^, //' | LC_ALL=C sort -u
}
commands=$("$tool" --help | sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[[ "$(complete_words zycodesign '' | grep -vx help)" == "$(LC_ALL=C sort <<<"$commands")" ]] ||
  fail "the commands are not those of zycodesign --help"
for command in "" $commands; do
  # shellcheck disable=SC2086 # no command: the program's own options
  listed=$("$tool" $command --help | help_options)
  completed=$(complete_words zycodesign $command -)
  [[ "$completed" == "$listed" ]] ||
    fail "options of '${command:-zycodesign}': completed [$(echo $completed)], --help lists [$(echo $listed)]"
done

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "bash completion: all checks passed"
