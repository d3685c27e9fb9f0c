#!/usr/bin/env bash
# Checks the manual pages of the build tree against the tool: there is a page
# for the program and one for each command its --help lists; every option a
# --help lists is described in the OPTIONS of the matching page, and every
# option described there is one --help lists; man renders each page without
# a warning.
#
#   man_pages_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
tool=$build/bin/linux64/zycodesign
pages=$build/share/man/man1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The option names of a --help text: "  -o, --output OUT  ..." gives -o and --output.
help_options() {
  grep -E '^  -' | sed -E 's/^  //; s/  .*//' | grep -oE '(^|, )--?[a-zA-Z0-9][a-zA-Z0-9-]*' |
    sed 's/^, //' | sort -u
}
# The option names of the OPTIONS section of a rendered page: each entry is
# a line of names at the first indent with its text indented further below.
page_options() {
  sed -n '/^OPTIONS$/,/^[A-Z]/p' |
    awk '/^       -/ { names = $0; next } names != "" && /^           [^ ]/ { print names } { names = "" }' |
    sed -E 's/^ +//' | grep -oE '(^|, )--?[a-zA-Z0-9][a-zA-Z0-9-]*' | sed 's/^, //' | sort -u
}

commands=$("$tool" --help | sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[[ -n "$commands" ]] || fail "zycodesign --help lists no commands"

for command in "" $commands; do
  page="$pages/zycodesign${command:+-$command}.1"
  if [[ ! -f "$page" ]]; then
    fail "no manual page for '${command:-zycodesign}': $page"
    continue
  fi
  # As lintian checks a page.
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "$(basename "$page"): man warns: $warnings"

  # Rendered without hyphenation, so that no name is split over two lines;
  # the hyphens that groff may print as U+2010 or U+2212 read as '-'.
  text=$(LC_ALL=C.UTF-8 MANROFFOPT=-rHY=0 MANWIDTH=100 man -E UTF-8 -l "$page" 2>/dev/null |
    sed 's/‐/-/g; s/−/-/g')
  # shellcheck disable=SC2086 # no command: the program's own --help
  listed=$("$tool" $command --help | help_options)
  described=$(page_options <<<"$text")
  [[ -n "$listed" ]] || fail "zycodesign $command --help lists no options"
  missing=$(comm -23 <(echo "$listed") <(echo "$described"))
  [[ -z "$missing" ]] || fail "$(basename "$page") does not describe:" $missing
  stale=$(comm -13 <(echo "$listed") <(echo "$described"))
  [[ -z "$stale" ]] || fail "$(basename "$page") describes options --help does not list:" $stale
done

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "manual pages of zycodesign and of: $(echo $commands): all checks passed"
