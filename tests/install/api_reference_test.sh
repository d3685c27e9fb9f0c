#!/usr/bin/env bash
# Makes the API reference from the public headers as `make docs` does, into a
# temporary folder, and checks that Doxygen had nothing to complain about and
# that the headers' comments became the documentation of their declarations.
#
#   api_reference_test.sh SOURCE_DIR DOXYGEN
set -euo pipefail

source=$1 doxygen=$2
# CMake passes <NAME>-NOTFOUND when it found no doxygen: skipped (77), not passed.
if [[ ! -x "$doxygen" ]]; then
  echo "SKIPPED: doxygen not found (${doxygen})"
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zy-docs-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

(cd "$source" && ZY_DOCS_OUTPUT="$scratch" ZY_VERSION=test "$doxygen" docs/Doxyfile) >"$scratch/doxygen.log" 2>&1 ||
  { cat "$scratch/doxygen.log" >&2; exit 1; }
if [[ -s "$scratch/warnings.log" ]]; then
  fail "Doxygen warnings:"
  cat "$scratch/warnings.log" >&2
fi

html="$scratch/html"
[[ -f "$html/index.html" ]] || fail "no index.html"
# page: a text its header's comment gives it
while IFS='|' read -r page text; do
  if [[ ! -f "$html/$page" ]]; then
    fail "no page $page"
  elif ! grep -qF -- "$text" "$html/$page"; then
    fail "$page lacks \"$text\""
  fi
done <<'PAGES'
classfoundation_1_1codesigning__verifier_1_1CodesigningVerificationStatus.html|True exactly for code 0.
classfoundation_1_1codesigning__verifier_1_1FingerprintStore.html|compared byte for byte
classfoundation_1_1certificates_1_1TrustStore.html|trusted certificates (in insertion order) and CRLs
namespacefoundation_1_1codesigning__verifier.html|Invalid artifact: &lt;code&gt;
verify_8hpp.html|Verification entry points: detached signatures over data and streams
PAGES
# Internals stay out of the reference.
if ls "$html" | grep -q 'Impl\.html$'; then
  fail "implementation structs have pages: $(ls "$html" | grep 'Impl\.html$')"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "API reference: all checks passed"
