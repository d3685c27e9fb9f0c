#!/usr/bin/env bash
# check_exported_symbols.sh LIBRARY LIST HEADER: the functions LIBRARY
# exports, the checked-in LIST and the ZYCV_API declarations of HEADER are
# the same names. A change to the C interface's surface therefore changes
# LIST in the same commit, where review sees it.
set -euo pipefail
library=$1 list=$2 header=$3

exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
declared=$(grep -v '^#define' "$header" | tr '\n' ' ' | grep -o 'ZYCV_API[^(]*(' | sed 's/($//; s/.*[ *]//' | sort)
listed=$(grep -v '^#' "$list" | sort)

status=0
if [ "$exported" != "$listed" ]; then
  echo "exported by $library but not listed in $list (>) or listed but not exported (<):"
  diff <(echo "$listed") <(echo "$exported") || true
  status=1
fi
if [ "$declared" != "$listed" ]; then
  echo "declared in $header but not listed (>) or listed but not declared (<):"
  diff <(echo "$listed") <(echo "$declared") || true
  status=1
fi
exit $status
