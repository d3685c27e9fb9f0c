#!/usr/bin/env bash
# Prints the command lines of the code block that follows the line
# "<!-- MARKER ... -->" in a README, as a reader would copy them; fails when
# there is no such block or it is empty.
#
#   readme_commands.sh README MARKER
set -euo pipefail

readme=$1 marker=$2
commands=$(awk -v marker="<!-- $marker" '
  index($0, marker) == 1 { found = 1; next }
  found && /^```/ { if (inside) { exit } inside = 1; next }
  inside { print }
' "$readme")
[[ -n "$commands" ]] || { echo "FAIL: no commands marked '$marker' in $readme" >&2; exit 1; }
printf '%s\n' "$commands"
