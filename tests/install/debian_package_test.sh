#!/usr/bin/env bash
# Builds the Debian package from the build tree into a temporary folder,
# checks its control fields and file list, unpacks it into a scratch root
# and runs the packaged zycodesign from there.
#
#   debian_package_test.sh BUILD_DIR CPACK DPKG_DEB
set -euo pipefail

build=$1 cpack=$2 dpkg_deb=$3
# CMake passes <NAME>-NOTFOUND when it found no dpkg-deb: skipped (77), not passed.
if [[ ! -x "$dpkg_deb" ]]; then
  echo "SKIPPED: dpkg-deb not found (${dpkg_deb})"
  exit 77
fi
root=./opt/codesigning-verifier

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zy-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; exit 1; }
packages=("$scratch"/out/*.deb)
[[ ${#packages[@]} -eq 1 && -f "${packages[0]}" ]] || { echo "FAIL: not one package: ${packages[*]}" >&2; exit 1; }
deb=${packages[0]}

field() { "$dpkg_deb" -f "$deb" "$1"; }
[[ "$(field Package)" == codesigning-verifier ]] || fail "Package: $(field Package)"
[[ "$(field Architecture)" == amd64 ]] || fail "Architecture: $(field Architecture)"
[[ "$(field Version)" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "Version: $(field Version)"
field Depends | grep -q 'libssl3' || fail "Depends lacks libssl3: $(field Depends)"
field Depends | grep -q 'libboost-log' || fail "Depends lacks Boost.Log: $(field Depends)"

# File list: the path of every entry, folders with a trailing slash.
"$dpkg_deb" -c "$deb" | awk '{ print $6 }' >"$scratch/files"
expect() { grep -qxF -- "$1" "$scratch/files" || fail "not in the package: $1"; }
for library in zycodesigning_verifier zyflcertificates zyflcrypto zyflcryptoutils \
  zyflcryptocryptopp zyflfilesystem zyfllog; do
  expect "$root/bin/linux64/lib$library.so"
  grep -Eq "^$root/bin/linux64/lib$library\.so\.[0-9]+\.[0-9]+\.[0-9]+$" "$scratch/files" ||
    fail "no versioned lib$library.so"
done
expect "$root/bin/linux64/zycodesign"
expect "$root/include/codesigning_verifier/codesigning_verifier.hpp"
expect "$root/include/foundation/certificates/certificates.hpp"
expect "$root/include/foundation/crypto/crypto.hpp"
expect "$root/include/fl/filesystem/path.hpp"
expect "$root/include/foundation/log/diagnostic_logger.hpp"
expect "$root/lib/cmake/codesigning_verifier/codesigning_verifierConfig.cmake"
expect "$root/lib/cmake/codesigning_verifier/codesigning_verifierTargets.cmake"
expect "$root/lib/pkgconfig/codesigning_verifier.pc"

# Nothing outside the prefix, no test material, no build leftovers.
outside=$(grep -Ev "^(\./|\./opt/|$root/.*)$" "$scratch/files" || true)
[[ -z "$outside" ]] || fail "outside $root: $outside"
unwanted=$(grep -E 'libzydefault_test_certificates|\.pem$|\.der$|\.a$|\.o$|/tests?/|_test$|include/foundation/bytes' \
  "$scratch/files" || true)
[[ -z "$unwanted" ]] || fail "does not belong in the package: $unwanted"

# Unpacked anywhere, the programs find their libraries through $ORIGIN.
"$dpkg_deb" -x "$deb" "$scratch/root"
"$scratch/root/$root/bin/linux64/zycodesign" --help >"$scratch/help" 2>&1 ||
  { fail "packaged zycodesign does not run"; cat "$scratch/help" >&2; }
ldd "$scratch/root/$root/bin/linux64/zycodesign" | grep -q "libzycodesigning_verifier.so.* => $scratch/root/" ||
  fail "packaged zycodesign does not load the packaged verifier"
if readelf -S "$scratch/root/$root/bin/linux64/libzycodesigning_verifier.so" | grep -q '\.debug_info'; then
  fail "packaged libraries are not stripped"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "Debian package $(basename "$deb"): all checks passed"
