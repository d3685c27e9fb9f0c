#!/usr/bin/env bash
# Runs lintian over the four Debian packages in PACKAGE_DIR: no error and no
# warning may remain. Overrides are allowed only for the tags that the
# installation under /opt causes, and each must carry a comment saying why.
#
# Exit status 77 (skipped) without lintian or without packages to check.
#
#   lintian_test.sh PACKAGE_DIR
set -euo pipefail

packages=$1
lintian=$(command -v lintian) || { echo "SKIPPED: no lintian"; exit 77; }
compgen -G "$packages/*.deb" >/dev/null || { echo "SKIPPED: no packages were built"; exit 77; }

# The tags the layout under /opt/codesigning-verifier causes.
allowed_overrides="dir-or-file-in-opt"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zy-lintian-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

debs=("$packages"/*.deb)
[[ ${#debs[@]} -eq 4 ]] || { echo "FAIL: not four packages in $packages" >&2; exit 1; }

# lintian warns when it runs as root; that is no finding about the packages.
if ! "$lintian" --fail-on error,warning --no-tag-display-limit "${debs[@]}" \
  >"$scratch/lintian.log" 2>&1; then
  fail "lintian reports errors or warnings:"
  grep -v '^running with root privileges' "$scratch/lintian.log" >&2 || true
fi
findings=$(grep -E '^[EW]: ' "$scratch/lintian.log" || true)
[[ -z "$findings" ]] || fail "lintian findings: $findings"

for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  overrides=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/lintian/overrides/$package")
  # Each override line follows a comment; each names an allowed tag.
  awk -v package="$package" '
    /^#/ { commented = 1; next }
    /^[[:space:]]*$/ { commented = 0; next }
    { if (!commented) print "override without a comment in " package ": " $0 }
  ' <<<"$overrides" >"$scratch/uncommented"
  [[ ! -s "$scratch/uncommented" ]] || fail "$(cat "$scratch/uncommented")"
  while read -r owner tag _; do
    [[ "$owner" == "$package:" ]] || fail "$package overrides for another package: $owner $tag"
    grep -qxF -- "$tag" <<<"$allowed_overrides" || fail "$package overrides $tag, which /opt does not cause"
  done < <(grep -v '^#' <<<"$overrides" | sed '/^[[:space:]]*$/d')
done

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "lintian: no errors or warnings in $(cd "$packages" && ls -- *.deb | paste -sd' ')"
