#!/bin/sh
# Holds the built shared library to the ABI that the repository keeps for
# its SONAME (abi/SONAME.abi, written by abidw from Debian's abigail-tools):
# abidiff may find names added, nothing else. A name removed or a type
# changed fails, unless the SONAME changed with it: a new ABI major, whose
# reference is then recorded anew with
#   abidw --no-corpus-path --no-comp-dir-path --no-show-locs \
#         --header-file support/support.h --drop-private-types \
#         --out-file abi/libfwhub_support.so.N.abi build/.../libfwhub_support.so.N
# Usage: abi_check.sh LIBRARY ABI_DIR HEADER. Exits 77 (skipped) without
# abidiff, unless ABI_CHECK_REQUIRED is set (CI).
set -eu
library=$1 abi_dir=$2 header=$3

if ! command -v abidiff >/dev/null; then
  [ -z "${ABI_CHECK_REQUIRED:-}" ] || { echo "FAIL: abidiff is not installed (Debian's abigail-tools)" >&2; exit 1; }
  echo "SKIP: abidiff is not installed (Debian's abigail-tools)"
  exit 77
fi
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ -n "$soname" ] || { echo "FAIL: $library has no SONAME" >&2; exit 1; }
reference=$abi_dir/$soname.abi
if [ ! -f "$reference" ]; then
  kept=$(cd "$abi_dir" && ls -- *.abi 2>/dev/null | tr '\n' ' ')
  [ -n "$kept" ] || { echo "FAIL: no ABI is kept in $abi_dir" >&2; exit 1; }
  echo "abi_check: SONAME $soname is new (kept: $kept); record its ABI in $reference with abidw"
  exit 0
fi
status=0
report=$(abidiff --no-added-syms --header-file2 "$header" "$reference" "$library") || status=$?
if [ $status -ne 0 ]; then
  echo "FAIL: the ABI of $soname changed (abidiff status $status) without a new SONAME:" >&2
  printf '%s\n' "$report" >&2
  exit 1
fi
added=$(abidiff --header-file2 "$header" "$reference" "$library" | sed -n 's/^\(.*[0-9]* Added function.*\)$/\1/p' || true)
echo "abi_check: $soname keeps the ABI of $reference${added:+; $added}"
