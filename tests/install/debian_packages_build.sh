#!/usr/bin/env bash
# Builds the Debian packages from the build tree into OUT_DIR (emptied
# first), for the package tests that follow: exactly the four packages.
# Exit status 77 (skipped) without the tools to build them.
#
#   debian_packages_build.sh BUILD_DIR CPACK OUT_DIR
set -euo pipefail

build=$1 cpack=$2 out=$3

rm -rf "$out"
# CPack finds the packages of the libraries each package needs with
# dpkg-shlibdeps (Debian's dpkg-dev).
command -v dpkg-shlibdeps >/dev/null || { echo "SKIPPED: no dpkg-shlibdeps (dpkg-dev)"; exit 77; }
mkdir -p "$out"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$out/cpack" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }
mv "$out"/cpack/*.deb "$out/"
rm -rf "$out/cpack"

expected="libcodesigning-verifier-dev libcodesigning-verifier0 python3-codesigning-verifier zycodesign"
built=$(cd "$out" && ls -- *.deb | sed 's/_.*//' | LC_ALL=C sort | paste -sd' ')
[[ "$built" == "$expected" ]] || { echo "FAIL: packages built: $built, not $expected" >&2; exit 1; }
echo "Debian packages built: $(cd "$out" && ls -- *.deb | paste -sd' ')"
