#!/usr/bin/env bash
# Checks the four Debian packages in PACKAGE_DIR without installing them:
# their control fields, what each holds (and nothing more), the documents
# every package needs, and that the tool runs from the packages unpacked into
# a scratch folder.
#
# Exit status 77 (skipped) without dpkg-deb or without packages to check.
#
#   debian_package_test.sh PACKAGE_DIR VERSION
set -euo pipefail

packages=$1 version=$2
dpkg_deb=$(command -v dpkg-deb) || { echo "SKIPPED: no dpkg-deb"; exit 77; }
compgen -G "$packages/*.deb" >/dev/null || { echo "SKIPPED: no packages were built"; exit 77; }
root=./opt/codesigning-verifier

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zy-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

libraries=$packages/libcodesigning-verifier0_${version}_amd64.deb
development=$packages/libcodesigning-verifier-dev_${version}_amd64.deb
tool=$packages/zycodesign_${version}_amd64.deb
python=$packages/python3-codesigning-verifier_${version}_amd64.deb
for deb in "$libraries" "$development" "$tool" "$python"; do
  [[ -f "$deb" ]] || { echo "FAIL: no package $deb" >&2; exit 1; }
done

# --- control fields --------------------------------------------------------
field() { "$dpkg_deb" -f "$1" "$2"; }
depends() {  # depends DEB PACKAGE: DEB depends on PACKAGE
  local all
  all=$(field "$1" Depends | tr ',' '\n' | sed 's/^ *//')
  grep -Eq "^$2( |$)" <<<"$all" ||
    fail "$(field "$1" Package) does not depend on $2: $(field "$1" Depends)"
}
for deb in "$libraries" "$development" "$tool" "$python"; do
  name=$(field "$deb" Package)
  [[ "$(field "$deb" Architecture)" == amd64 ]] || fail "$name: Architecture $(field "$deb" Architecture)"
  [[ "$(field "$deb" Version)" == "$version" ]] || fail "$name: Version $(field "$deb" Version)"
  [[ -n "$(field "$deb" Maintainer)" ]] || fail "$name: no Maintainer"
  [[ "$(field "$deb" Description | wc -l)" -gt 2 ]] || fail "$name: no long description"
done
[[ "$(field "$libraries" Section)" == libs ]] || fail "libcodesigning-verifier0: Section $(field "$libraries" Section)"
[[ "$(field "$development" Section)" == libdevel ]] || fail "libcodesigning-verifier-dev: Section $(field "$development" Section)"
for dependency in libssl3 'libboost-log1\.[0-9.]+' libc6 'libstdc\+\+6'; do
  depends "$libraries" "$dependency"
done
depends "$development" "libcodesigning-verifier0 \(= $version\)"
depends "$development" libssl-dev
depends "$development" libboost-log-dev
depends "$tool" "libcodesigning-verifier0 \(= $version\)"
depends "$tool" libc6
[[ "$(field "$python" Section)" == python ]] || fail "python3-codesigning-verifier: Section $(field "$python" Section)"
depends "$python" "libcodesigning-verifier0 \(= $version\)"
depends "$python" "python3 \(>= 3\.[0-9]+~\)"
depends "$python" "python3 \(<< 3\.[0-9]+\)"

# --- contents --------------------------------------------------------------
# The path of every entry, folders with a trailing slash; links as PATH -> TARGET.
list() { "$dpkg_deb" -c "$1" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }'; }
list "$libraries" >"$scratch/libraries"
list "$development" >"$scratch/development"
list "$tool" >"$scratch/tool"
list "$python" >"$scratch/python"
has() {  # has LIST ENTRY
  grep -qxF -- "$2" "$scratch/$1" || fail "not in the $1 package: $2"
}
lacks() {  # lacks LIST EXTENDED-REGEX DESCRIPTION
  local found
  found=$(grep -E -- "$2" "$scratch/$1" || true)
  [[ -z "$found" ]] || fail "the $1 package holds $3: $found"
}

for library in zycodesigning_verifier zyflcertificates zyflcrypto zyflcryptoutils \
  zyflcryptocryptopp zyflfilesystem zyfllog; do
  grep -Eq "^$root/bin/linux64/lib$library\.so\.[0-9]+\.[0-9]+\.[0-9]+$" "$scratch/libraries" ||
    fail "no versioned lib$library.so in the libraries package"
  grep -Eq "^$root/bin/linux64/lib$library\.so\.[0-9]+ -> lib$library\.so\.[0-9.]+$" "$scratch/libraries" ||
    fail "no SONAME link of lib$library.so in the libraries package"
  grep -Eq "^$root/bin/linux64/lib$library\.so -> lib$library\.so\.[0-9]+$" "$scratch/development" ||
    fail "no link name lib$library.so in the development package"
done
lacks libraries "^$root/(include|lib)/|^[^ ]+\.so -> |/zycodesign$" "development files or the tool"

has development "$root/include/codesigning_verifier/codesigning_verifier.hpp"
has development "$root/include/foundation/certificates/certificates.hpp"
has development "$root/include/foundation/crypto/crypto.hpp"
has development "$root/include/fl/filesystem/path.hpp"
has development "$root/include/foundation/log/diagnostic_logger.hpp"
has development "$root/lib/cmake/codesigning_verifier/codesigning_verifierConfig.cmake"
has development "$root/lib/cmake/codesigning_verifier/codesigning_verifierTargets.cmake"
has development "$root/lib/pkgconfig/codesigning_verifier.pc"
has development "$root/include/codesigning_verifier/codesigning_verifier.h"
has development "$root/lib/pkgconfig/codesigning_verifier_c.pc"
lacks development '^[^ ]+\.so\.[0-9.]+( -> .*)?$|/zycodesign$' "run-time libraries or the tool"

has tool "$root/bin/linux64/zycodesign"
has tool "./usr/bin/zycodesign -> /opt/codesigning-verifier/bin/linux64/zycodesign"
for page in zycodesign zycodesign-sign zycodesign-prepare zycodesign-attach zycodesign-verify \
  zycodesign-inspect zycodesign-explain; do
  has tool "./usr/share/man/man1/$page.1.gz"
done
has tool "./usr/share/bash-completion/completions/zycodesign"
for document in errors json policy release-pipeline security; do
  has tool "./usr/share/doc/zycodesign/$document.md.gz"
done
for document in api-mainpage architecture performance; do
  has development "./usr/share/doc/libcodesigning-verifier-dev/$document.md.gz"
done
# Each is its document in the sources, and the manual pages name where.
errors=$("$dpkg_deb" --fsys-tarfile "$tool" | tar -xO ./usr/share/doc/zycodesign/errors.md.gz | gzip -dc)
[[ "$errors" == "$(cat "$(dirname "$0")/../../docs/errors.md")" ]] ||
  fail "the tool's errors.md.gz is not docs/errors.md"
pages=$("$dpkg_deb" --fsys-tarfile "$tool" | tar -xO ./usr/share/man/man1/zycodesign.1.gz | gzip -dc)
grep -q '/usr/share/doc/zycodesign/' <<<"$pages" ||
  fail "zycodesign(1) does not point to /usr/share/doc/zycodesign/"
lacks tool "^$root/(include|lib|share)/|\.so" "libraries, development files or files under the prefix's share/"

site=./usr/lib/python3/dist-packages/codesigning_verifier
for module in __init__.py errors.py many.py report.py stores.py verify.py py.typed; do
  has python "$site/$module"
done
grep -Eq "^$site/_native\.cpython-3[0-9]+-x86_64-linux-gnu\.so$" "$scratch/python" ||
  fail "no extension module in the python package"
lacks python "^$root/.+" "files under the prefix"

for list in libraries development tool python; do
  package=$(field "${!list}" Package)
  has "$list" "./usr/share/doc/$package/copyright"
  has "$list" "./usr/share/doc/$package/changelog.gz"
  has "$list" "./usr/share/lintian/overrides/$package"
  # Nothing outside the prefix but what Debian's tools look for.
  outside=$(grep -Ev '^\./$|^\./opt/$|^\./usr/$|^\./usr/share/$|^\./usr/bin/|^\./usr/share/(doc|man|bash-completion|lintian)/|^\./opt/codesigning-verifier/|^\./usr/lib/(python3/(dist-packages/(codesigning_verifier/.*)?)?)?$' \
    "$scratch/$list" || true)
  [[ -z "$outside" ]] || fail "the $list package installs outside its places: $outside"
  lacks "$list" 'libzydefault_test_certificates|\.pem$|\.der$|\.a$|\.o$|/tests?/|_test$|include/foundation/bytes' \
    "test material or build leftovers"
done
# The tool's copyright file covers the libraries compiled into it.
copyright=$("$dpkg_deb" --fsys-tarfile "$tool" | tar -xO ./usr/share/doc/zycodesign/copyright)
for library in CLI11 nlohmann/json; do
  grep -q "$library" <<<"$copyright" || fail "the tool's copyright file does not name $library"
done

# --- unpacked anywhere, the tool runs and finds its libraries --------------
for deb in "$libraries" "$tool" "$python"; do
  "$dpkg_deb" -x "$deb" "$scratch/root"
done
program="$scratch/root/$root/bin/linux64/zycodesign"
"$program" --version >"$scratch/version" 2>&1 ||
  { fail "packaged zycodesign does not run"; cat "$scratch/version" >&2; }
[[ "$(sed -n 1p "$scratch/version")" == "zycodesign (codesigning_verifier) $version" ]] ||
  fail "packaged zycodesign --version: $(sed -n 1p "$scratch/version")"
# Output taken whole before grep -q looks at it: with pipefail, a producer
# that grep -q leaves writing into a closed pipe fails the check by chance.
loaded=$(ldd "$program")
grep -q "libzycodesigning_verifier.so.* => $scratch/root/" <<<"$loaded" ||
  fail "packaged zycodesign does not load the packaged verifier: $loaded"
# The Python package finds the libraries unpacked beside it (not in the
# packages of a sanitizer build: python3 cannot load an instrumented
# extension).
extension=$(find "$scratch/root/usr/lib/python3/dist-packages/codesigning_verifier" -name '_native.*.so')
if ! ldd "$extension" | grep -q libasan; then
  imported=$(cd / && PYTHONPATH="$scratch/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
    'import codesigning_verifier as cv; print(cv.__version__)' 2>&1) ||
    fail "the packaged Python package does not import: $imported"
  [[ "$imported" == "$version" ]] || fail "the packaged Python package's version: $imported"
fi
sections=$(readelf -S "$scratch/root/$root/bin/linux64/libzycodesigning_verifier.so.$version")
if grep -q '\.debug_info' <<<"$sections"; then
  fail "packaged libraries are not stripped"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "Debian packages $(cd "$packages" && ls -- *.deb | paste -sd' '): all checks passed"
