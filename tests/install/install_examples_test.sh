#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, checks the layout, builds
# examples/ against that prefix with find_package and with pkg-config (by the
# README's own commands), and runs both builds on signed and damaged
# material.
#
#   install_examples_test.sh BUILD_DIR SOURCE_DIR CMAKE TEST_SIGNING_DIR TEST_CERTIFICATE_LIBRARY
set -euo pipefail

build=$1 source=$2 cmake=$3 signing=$4 test_certificates=$5

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zy-install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
bin="$prefix/bin/linux64"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_file() { [[ -f "$prefix/$1" ]] || fail "not installed: $1"; }
expect_no_match() {  # expect_no_match DESCRIPTION FIND-ARGS...
  local what=$1
  shift
  local found
  found=$(cd "$prefix" && find . \( "$@" \) -print)
  [[ -z "$found" ]] || fail "installed $what: $found"
}
# expect_run EXPECTED_STATUS OUTPUT_PATTERN COMMAND...: runs COMMAND, checks its
# exit status and that its stdout and stderr together match OUTPUT_PATTERN.
expect_run() {
  local expected=$1 pattern=$2 status=0
  shift 2
  "$@" >"$scratch/out" 2>&1 || status=$?
  if [[ $status -ne $expected ]]; then
    fail "exit status $status, not $expected: $*"
    sed 's/^/    /' "$scratch/out" >&2
  elif ! grep -Eq -- "$pattern" "$scratch/out"; then
    fail "output does not match '$pattern': $*"
    sed 's/^/    /' "$scratch/out" >&2
  fi
}

# --- the installation ------------------------------------------------------
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log"

for library in zycodesigning_verifier zycodesigning_verifier_c zyflcertificates zyflcrypto zyflcryptoutils \
  zyflcryptocryptopp zyflfilesystem zyfllog; do
  expect_file "bin/linux64/lib$library.so"
  real=$(readlink -f "$bin/lib$library.so")
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ "$soname" =~ ^lib$library\.so\.[0-9]+$ ]] || fail "lib$library.so: SONAME '$soname'"
  [[ -f "$bin/$soname" ]] || fail "lib$library.so: no file named after its SONAME $soname"
  [[ "$(basename "$real")" =~ ^$soname\.[0-9]+\.[0-9]+$ ]] || fail "lib$library.so: no version: $real"
  readelf -d "$real" | grep -Eq '(RUNPATH|RPATH).*\[\$ORIGIN\]' || fail "lib$library.so: RPATH is not \$ORIGIN"
done
expect_file bin/linux64/zycodesign
readelf -d "$bin/zycodesign" | grep -Eq '(RUNPATH|RPATH).*\[\$ORIGIN\]' || fail "zycodesign: RPATH is not \$ORIGIN"
for header in codesigning_verifier/codesigning_verifier.hpp codesigning_verifier/errors.hpp \
  codesigning_verifier/status.hpp codesigning_verifier/fingerprint_store.hpp \
  codesigning_verifier/pinning.hpp codesigning_verifier/verify.hpp \
  codesigning_verifier/default_stores.hpp foundation/certificates/certificates.hpp \
  foundation/crypto/crypto.hpp foundation/crypto/utils.hpp fl/filesystem/path.hpp \
  foundation/log/diagnostic_logger.hpp codesigning_verifier/codesigning_verifier.h; do
  expect_file "include/$header"
done
expect_file lib/cmake/codesigning_verifier/codesigning_verifierConfig.cmake
expect_file lib/cmake/codesigning_verifier/codesigning_verifierConfigVersion.cmake
expect_file lib/pkgconfig/codesigning_verifier.pc
expect_file lib/pkgconfig/codesigning_verifier_c.pc
for page in zycodesign zycodesign-sign zycodesign-prepare zycodesign-attach zycodesign-verify \
  zycodesign-inspect zycodesign-explain; do
  expect_file "share/man/man1/$page.1"
done
expect_file share/bash-completion/completions/zycodesign

# What stays in the build tree: static and object libraries, test programs,
# keys, the test-certificate library (unless the build asked for it), the
# internal bytes reader.
expect_no_match "static libraries" -name '*.a'
expect_no_match "objects" -name '*.o'
expect_no_match "keys or certificates" -name '*.pem' -o -name '*.key' -o -name '*.der'
expect_no_match "test programs" -name '*_test' -o -name '*_tests' -o -name 'tests'
expect_no_match "internal headers" -path './include/foundation/bytes*'
expect_no_match "files outside the layout" -mindepth 1 -maxdepth 1 \
  ! -name bin ! -name include ! -name lib ! -name share
if ! grep -q '^ZY_INSTALL_TEST_CERTIFICATES:BOOL=ON' "$build/CMakeCache.txt"; then
  expect_no_match "the test-certificate library" -name 'libzydefault_test_certificates*'
fi

# Every installed header compiles on its own, with nothing from the source tree.
while IFS= read -r header; do
  echo "#include <${header#"$prefix/include/"}>" >"$scratch/header.cpp"
  g++ -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -DBOOST_LOG_DYN_LINK \
    -I"$prefix/include" "$scratch/header.cpp" 2>"$scratch/header.log" ||
    { fail "header does not compile alone: $header"; cat "$scratch/header.log" >&2; }
done < <(find "$prefix/include" -name '*.hpp' | sort)
# The C header, as C99 and as C++.
echo "#include <codesigning_verifier/codesigning_verifier.h>" >"$scratch/header.c"
gcc -std=c99 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" "$scratch/header.c" ||
  fail "the C header does not compile as C99"
g++ -x c++ -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" \
  "$scratch/header.c" || fail "the C header does not compile as C++"

# --- the examples, twice, by the README's own commands ---------------------
# The lines of README.md with the temporary prefix in place of the packages'
# /opt/codesigning-verifier, run in a copy of examples/: a find_package build
# into build-examples/ and a pkg-config build into examples/build/.
# Libraries of a sanitizer build need hosts built with the same runtime;
# CMake and the examples' Makefile take the flags from the environment.
flags="-Wall -Wextra -Wpedantic -Werror"
if grep -q '^ZY_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  flags+=" -fsanitize=address,undefined"
fi
commands=$(bash "$source/tests/install/readme_commands.sh" "$source/README.md" examples-build)
mkdir -p "$scratch/tree"
cp -r "$source/examples" "$scratch/tree/examples"
(cd "$scratch/tree" && CXXFLAGS="$flags" CFLAGS="$flags" LDFLAGS="$flags" \
  bash -euxc "${commands//\/opt\/codesigning-verifier/$prefix}") >"$scratch/examples.log" 2>&1 ||
  { cat "$scratch/examples.log" >&2; exit 1; }
cmake_build="$scratch/tree/build-examples"
pkgconfig_build="$scratch/tree/examples/build"
grep -q "codesigning_verifier_DIR:PATH=$prefix/lib/cmake/codesigning_verifier" \
  "$cmake_build/CMakeCache.txt" || fail "find_package did not take the temporary prefix"

for build_dir in "$cmake_build" "$pkgconfig_build"; do
  program="$build_dir/verify_signed_file"
  [[ -f "$program" ]] || program="$build_dir/verify_signed_file/verify_signed_file"
  # Taken whole first: with pipefail, ldd writing into a pipe that grep -q
  # has closed would fail the check by chance.
  loaded=$(ldd "$program")
  grep -q "libzycodesigning_verifier.so.* => $prefix/" <<<"$loaded" ||
    fail "$program does not load the verifier from the temporary prefix: $loaded"
done

# --- signed material -------------------------------------------------------
work="$scratch/material"
mkdir -p "$work"
cp /bin/true "$work/program"
zycodesign="$bin/zycodesign"
"$zycodesign" sign --key "$signing/binary-leaf.key.pem" --cert "$signing/binary-leaf.pem" \
  --chain "$signing/chain.pem" --trust-store "$signing/root.pem" -o "$work/signed" \
  "$work/program" >/dev/null
# One byte of the code changed after signing.
cp "$work/signed" "$work/tampered"
printf '\x90' | dd of="$work/tampered" bs=1 seek=4096 conv=notrunc status=none

head -c 100000 /dev/urandom >"$work/data"
openssl dgst -sha256 -sign "$signing/data-leaf.key.pem" -out "$work/data.sig" "$work/data"
# One bit of the data flipped after signing.
cp "$work/data" "$work/data-tampered"
byte=$(od -An -tu1 -j500 -N1 "$work/data" | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 1)))" |
  dd of="$work/data-tampered" bs=1 seek=500 conv=notrunc status=none
cmp -s "$work/data" "$work/data-tampered" && fail "the tampered data equals the data"
# A root the signer does not chain to.
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Unrelated Root" -days 2 \
  -keyout "$work/unrelated.key.pem" -out "$work/unrelated-root.pem" 2>/dev/null
fingerprint=$(openssl x509 -in "$signing/data-leaf.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
other=$(openssl x509 -in "$signing/binary-leaf.pem" -noout -fingerprint -sha256 | sed 's/.*=//')

# The default stores take the test hierarchy only from the test-certificate
# library in the installation; the two variables must allow it.
unset PROD_CODE_SIGNING LOAD_TEST_CERTIFICATES

run_examples() {  # run_examples BUILD_DIR
  local dir=$1
  local signed_file="$dir/verify_signed_file" detached="$dir/verify_detached_data" log="$dir/log_sink"
  local c_file="$dir/c_verify_file"
  if [[ -d "$signed_file" ]]; then
    signed_file="$signed_file/verify_signed_file"
    detached="$detached/verify_detached_data"
    log="$log/log_sink"
    c_file="$c_file/c_verify_file"
  fi

  # The C interface, with the host's roots and the signer's fingerprint.
  local binary_signer
  binary_signer=$(openssl x509 -in "$signing/binary-leaf.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
  expect_run 0 'signed: properly codesigned$' "$c_file" "$signing/root.pem" "$binary_signer" \
    "$work/signed"
  expect_run 1 'tampered: NOT properly codesigned \(Error 1: ' "$c_file" "$signing/root.pem" \
    "$binary_signer" "$work/tampered"
  expect_run 1 '^  signature: .*\(signature\.mismatch\)$' "$c_file" "$signing/root.pem" \
    "$binary_signer" "$work/tampered"
  expect_run 1 '"file":"[^"]*/signed","properlyCodesigned":false,"code":9,' "$c_file" --json \
    "$signing/root.pem" "$fingerprint" "$work/signed"

  # Detached data, own roots and fingerprints: the installation's defaults play no part.
  expect_run 0 ': properly codesigned$' "$detached" "$work/data" "$work/data.sig" \
    "$signing/data-leaf.pem" "$signing/chain.pem" "$signing/root.pem" "$fingerprint"
  expect_run 0 ': properly codesigned$' "$detached" "$work/data" "$work/data.sig" \
    "$signing/data-leaf.pem" "$signing/chain.pem" "$signing/root.pem" "$other" \
    "$(echo "$fingerprint" | tr -d : | tr A-F a-f)"
  expect_run 1 'NOT properly codesigned \(Error 1: ' "$detached" "$work/data-tampered" \
    "$work/data.sig" "$signing/data-leaf.pem" "$signing/chain.pem" "$signing/root.pem" "$fingerprint"
  expect_run 1 'NOT properly codesigned \(Error 9: ' "$detached" "$work/data" "$work/data.sig" \
    "$signing/data-leaf.pem" "$signing/chain.pem" "$signing/root.pem" "$other"
  expect_run 1 'NOT properly codesigned \(Error 6: ' "$detached" "$work/data" "$work/data.sig" \
    "$signing/data-leaf.pem" "$signing/chain.pem" "$work/unrelated-root.pem" "$fingerprint"

  # Signed files against the default stores. Without the test-certificate
  # library the test signer is not the publisher.
  rm -f "$bin/libzydefault_test_certificates.so"
  expect_run 1 'signed: NOT properly codesigned \(Error 9: ' "$signed_file" "$work/signed"
  cp "$test_certificates" "$bin/libzydefault_test_certificates.so"
  expect_run 0 'signed: properly codesigned$' "$signed_file" "$work/signed"
  expect_run 1 'tampered: NOT properly codesigned \(Error 1: ' "$signed_file" "$work/signed" \
    "$work/tampered"
  expect_run 1 'program: NOT properly codesigned \(Invalid Binary: 15\)' "$signed_file" "$work/program"

  # The host's sink shows the library's records; a pass writes none.
  expect_run 1 "^\[512\] foundation::codesigning_verifier: Invalid binary: '" "$log" "$work/tampered"
  expect_run 0 'signed: error code 0$' "$log" "$work/signed"
  grep -q 'foundation::codesigning_verifier' "$scratch/out" && fail "log_sink: records for a pass"
  rm -f "$bin/libzydefault_test_certificates.so"
}
run_examples "$cmake_build"
run_examples "$pkgconfig_build"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install, find_package, pkg-config and the examples: all checks passed"
