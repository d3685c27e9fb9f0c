#!/usr/bin/env bash
# Installs the four Debian packages with dpkg as a user would, then uses
# them: zycodesign from PATH (--version, its manual page, its completion),
# the README's own commands that build examples/ against /opt with
# find_package and with pkg-config, a file signed and verified, and the
# examples run against the installation. Removes the packages again with
# dpkg -r, whatever happened.
#
# It changes the system, so it runs only as root and only when neither the
# packages nor /opt/codesigning-verifier are there already (CI's throw-away
# machine); otherwise it reports itself skipped (exit status 77). Runs of it
# in other build trees of the same machine wait for each other.
#
#   dpkg_install_test.sh PACKAGE_DIR SOURCE_DIR TEST_SIGNING_DIR VERSION SANITIZED
#
# SANITIZED is 1 for packages of a sanitizer build, whose hosts must be
# built with the same runtime.
set -euo pipefail

packages=$1 source=$2 signing=$3 version=$4 sanitized=$5
names=(python3-codesigning-verifier zycodesign libcodesigning-verifier-dev libcodesigning-verifier0)
prefix=/opt/codesigning-verifier

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "not root: dpkg -i needs root"
command -v dpkg >/dev/null && command -v dpkg-query >/dev/null || skip "no dpkg on this system"
compgen -G "$packages/*.deb" >/dev/null || skip "no packages were built"

exec 9>/run/lock/zy-dpkg-install-test.lock
flock -w 300 9 || { echo "FAIL: another run of this test holds the lock for too long" >&2; exit 1; }

installed_state() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true; }
for name in "${names[@]}"; do
  state=$(installed_state "$name")
  [[ -z "$state" || "$state" == not-installed ]] ||
    skip "$name is already on this system ($state); the test leaves an existing installation alone"
done
[[ ! -e "$prefix" ]] || skip "$prefix exists; the test leaves an existing installation alone"
[[ ! -e /usr/bin/zycodesign ]] || skip "/usr/bin/zycodesign exists"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zy-dpkg-test.XXXXXX")
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# dpkg waits for no one: retry while another dpkg or apt holds its lock.
run_dpkg() {
  local attempt
  for attempt in $(seq 30); do
    if DEBIAN_FRONTEND=noninteractive dpkg "$@" >"$scratch/dpkg.log" 2>&1; then
      return 0
    fi
    grep -qi 'lock' "$scratch/dpkg.log" || break
    sleep 2
  done
  cat "$scratch/dpkg.log" >&2
  return 1
}
cleanup() {
  local left=()
  for name in "${names[@]}"; do
    state=$(installed_state "$name")
    [[ -z "$state" || "$state" == not-installed || "$state" == config-files ]] || left+=("$name")
  done
  if [[ ${#left[@]} -gt 0 ]]; then
    run_dpkg -r "${left[@]}" || echo "FAIL: dpkg -r ${left[*]} failed" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- install -----------------------------------------------------------------
debs=()
for name in "${names[@]}"; do
  debs+=("$packages/${name}_${version}_amd64.deb")
done
run_dpkg -i "${debs[@]}" || { echo "FAIL: dpkg -i ${debs[*]}" >&2; exit 1; }
for name in "${names[@]}"; do
  [[ "$(installed_state "$name")" == installed ]] || fail "$name is not installed: $(installed_state "$name")"
done

# --- the tool from PATH ------------------------------------------------------
[[ "$(command -v zycodesign)" == /usr/bin/zycodesign ]] ||
  fail "zycodesign on PATH is '$(command -v zycodesign)', not /usr/bin/zycodesign"
version_text=$(zycodesign --version) || fail "zycodesign --version failed"
first=${version_text%%$'\n'*}
[[ "$first" == "zycodesign (codesigning_verifier) $version" ]] || fail "zycodesign --version: $first"
for page in zycodesign zycodesign-sign zycodesign-prepare zycodesign-attach zycodesign-verify \
  zycodesign-inspect zycodesign-explain; do
  [[ "$(man -w "$page" 2>/dev/null)" == "/usr/share/man/man1/$page.1.gz" ]] ||
    fail "man does not find $page: $(man -w "$page" 2>&1)"
done
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  # bash-completion loads the completion on the first TAB after "zycodesign".
  bash --norc -c 'source /usr/share/bash-completion/bash_completion
    _completion_loader zycodesign; complete -p zycodesign' >"$scratch/complete" 2>&1 ||
    fail "bash-completion does not load the completion of zycodesign: $(cat "$scratch/complete")"
fi

# --- the README's commands: examples/ against /opt -----------------------------
# CMake and the examples' Makefile take these flags from the environment.
if [[ "$sanitized" == 1 ]]; then
  export CXXFLAGS="-fsanitize=address,undefined" LDFLAGS="-fsanitize=address,undefined"
fi
mkdir -p "$scratch/tree"
cp -r "$source/examples" "$scratch/tree/examples"
for readme in README.md examples/README.md; do
  commands=$(bash "$source/tests/install/readme_commands.sh" "$source/$readme" examples-build) ||
    { fail "$readme has no examples-build commands"; continue; }
  if ! (cd "$scratch/tree" && bash -euxc "$commands") >"$scratch/examples.log" 2>&1; then
    fail "the commands of $readme failed:"
    sed 's/^/    /' "$scratch/examples.log" >&2
  fi
done
built=()
for program in "$scratch/tree/build-examples/verify_detached_data/verify_detached_data" \
  "$scratch/tree/examples/build/verify_detached_data"; do
  if [[ ! -x "$program" ]]; then
    fail "not built: $program"
    continue
  fi
  loaded=$(ldd "$program")  # whole first: grep -q may close the pipe early
  grep -q "libzycodesigning_verifier.so.* => $prefix/" <<<"$loaded" ||
    fail "$program does not load the verifier from $prefix: $loaded"
  built+=("$program")
done

# --- sign and verify -----------------------------------------------------------
work="$scratch/material"
mkdir -p "$work"
cp /bin/true "$work/program"
zycodesign sign --key "$signing/binary-leaf.key.pem" --cert "$signing/binary-leaf.pem" \
  --chain "$signing/chain.pem" --trust-store "$signing/root.pem" -o "$work/signed" \
  "$work/program" >"$scratch/sign" 2>&1 || fail "zycodesign sign failed: $(cat "$scratch/sign")"
openssl x509 -in "$signing/binary-leaf.pem" -noout -fingerprint -sha256 | sed 's/.*=//' \
  >"$work/fingerprints"
verdict=$(zycodesign verify --trust-store "$signing/root.pem" --fingerprints "$work/fingerprints" \
  "$work/signed") || fail "zycodesign verify of the signed file: $verdict"
[[ "$verdict" == "$work/signed: properly codesigned" ]] || fail "zycodesign verify: $verdict"
cp "$work/signed" "$work/tampered"
printf '\x90' | dd of="$work/tampered" bs=1 seek=4096 conv=notrunc status=none
if zycodesign verify --trust-store "$signing/root.pem" --fingerprints "$work/fingerprints" \
  "$work/tampered" >/dev/null; then
  fail "zycodesign verify accepts a tampered file"
fi
# The Python package, by Debian's python3, from where dpkg put it (not for
# a sanitizer build's packages: python3 cannot load an instrumented
# extension).
if [[ "$sanitized" != 1 ]]; then
  verdicts=$(cd / && /usr/bin/python3 -c 'import sys, codesigning_verifier as cv
roots = cv.TrustStore.from_file(sys.argv[1])
for path in sys.argv[3:]:
    print(cv.verify_file(path, trust_store=roots, fingerprints=[sys.argv[2]]).code)' \
    "$signing/root.pem" "$(cat "$work/fingerprints")" "$work/signed" "$work/tampered" 2>&1) ||
    fail "the Python package: $verdicts"
  [[ "$verdicts" == $'0\n1' ]] || fail "the Python package's verdicts: $verdicts"
fi
head -c 100000 /dev/urandom >"$work/data"
openssl dgst -sha256 -sign "$signing/data-leaf.key.pem" -out "$work/data.sig" "$work/data"
fingerprint=$(openssl x509 -in "$signing/data-leaf.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
for program in "${built[@]}"; do
  "$program" "$work/data" "$work/data.sig" "$signing/data-leaf.pem" "$signing/chain.pem" \
    "$signing/root.pem" "$fingerprint" >"$scratch/run" 2>&1 ||
    fail "$program: $(cat "$scratch/run")"
done

# --- remove --------------------------------------------------------------------
run_dpkg -r "${names[@]}" || fail "dpkg -r ${names[*]} failed"
for name in "${names[@]}"; do
  state=$(installed_state "$name")
  [[ -z "$state" || "$state" == not-installed || "$state" == config-files ]] ||
    fail "$name is still there after dpkg -r: $state"
done
[[ ! -e /usr/bin/zycodesign ]] || fail "/usr/bin/zycodesign is still there after dpkg -r"
left=$(find "$prefix" 2>/dev/null || true)
[[ -z "$left" ]] || fail "left in $prefix after dpkg -r: $left"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "dpkg -i, zycodesign from PATH, the README's examples commands, sign and verify, dpkg -r: all checks passed"
