#!/usr/bin/env bash
# scripts/install-deps against stand-ins for dpkg-query and apt-get: which
# packages it takes for present, that apt waits for the package manager's
# lock, and that a package left with pending triggers is installed again.
#
#   install_deps_test.sh SOURCE_DIR
set -uo pipefail

source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The stand-ins keep each package's dpkg status in $work/state/NAME (absent:
# fully installed). apt-get logs its arguments and, like apt, configures what
# it installs but leaves a package it already has alone, pending triggers and
# all, unless told --reinstall; a package named in $work/broken never installs.
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'TOOL'
#!/usr/bin/env bash
pkg=${!#}
if [ -f "$STATE/$pkg" ]; then
  status=$(cat "$STATE/$pkg")
  [ "$status" = "not-installed" ] && exit 1
  echo "$status"
else
  echo "install ok installed"
fi
TOOL
cat >"$work/bin/apt-get" <<'TOOL'
#!/usr/bin/env bash
echo "$*" >>"$LOG"
reinstall=0
for a in "$@"; do [ "$a" = "--reinstall" ] && reinstall=1; done
[ "$1 $2" != "-o DPkg::Lock::Timeout=900" ] && exit 100
[ "$3" = "install" ] || exit 0
for a in "${@:4}"; do
  case "$a" in -*) continue ;; esac
  grep -qx "$a" "$BROKEN" 2>/dev/null && continue
  status=$(cat "$STATE/$a" 2>/dev/null || echo "install ok installed")
  if [ "$reinstall" = 1 ] || [ "${status#install ok triggers-}" = "$status" ]; then
    rm -f "$STATE/$a"
  fi
done
TOOL
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

# check NAME EXPECTED_STATUS EXPECTED_APT_CALLS STATES...
# STATES are PACKAGE=STATUS; EXPECTED_APT_CALLS is the apt-get log, one call
# a line, without the lock option.
check() {
  local name=$1 want_rc=$2 want_log=$3
  shift 3
  rm -rf "$work/state" "$work/log" "$work/broken"
  mkdir -p "$work/state"
  : >"$work/log"
  local s
  for s in "$@"; do
    case "$s" in
      broken=*) echo "${s#broken=}" >>"$work/broken" ;;
      *) echo "${s#*=}" >"$work/state/${s%%=*}" ;;
    esac
  done
  local out rc
  out=$(PATH="$work/bin:$PATH" STATE="$work/state" LOG="$work/log" BROKEN="$work/broken" \
    APT_GET="$work/bin/apt-get" DPKG_QUERY="$work/bin/dpkg-query" ZY_APT_LOCK_TIMEOUT=900 \
    bash "$source_dir/scripts/install-deps" 2>&1)
  rc=$?
  local log
  log=$(sed 's/^-o DPkg::Lock::Timeout=900 //' "$work/log")
  if [ "$rc" != "$want_rc" ] || [ "$log" != "$want_log" ] || grep -qv '^-o DPkg::Lock::Timeout=900 ' "$work/log"; then
    echo "FAIL: $name: exit $rc (want $want_rc), apt-get called as:"
    cat "$work/log"
    echo "want:"
    echo "$want_log"
    echo "output: $out"
    failures=$((failures + 1))
  fi
  [ "$rc" = 0 ] || grep -q "still not installed: " <<<"$out" ||
    { echo "FAIL: $name: the failure does not name the package: $out"; failures=$((failures + 1)); }
}

check "everything installed, apt left alone" 0 "" \
  "cmake=hold ok installed"
check "a missing package" 0 "update -qq
install -y -qq --no-install-recommends cmake" \
  "cmake=not-installed"
check "half-installed and unpacked packages" 0 "update -qq
install -y -qq --no-install-recommends cmake curl" \
  "cmake=install reinstreq half-installed" "curl=install ok unpacked"
check "pending triggers are run by installing again" 0 "update -qq
install -y -qq --no-install-recommends cmake curl
install -y -qq --no-install-recommends --reinstall cmake curl" \
  "cmake=install ok triggers-pending" "curl=install ok triggers-awaited"
check "a package that will not install" 1 "update -qq
install -y -qq --no-install-recommends curl
install -y -qq --no-install-recommends --reinstall curl" \
  "curl=not-installed" "broken=curl"

[ "$failures" = 0 ] || exit 1
echo "install-deps: all cases pass"
