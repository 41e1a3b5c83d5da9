#!/bin/sh
# Fails unless the shared library exports exactly the names that its header
# declares with FWHUB_EXTERN: nothing internal (the library's C++ functions,
# the C++ templates it instantiates) and nothing weak, and unless its SONAME
# is the one its package is named after.
# Usage: exported_names_check.sh LIBRARY HEADER SONAME [NM [READELF]]
set -eu
library=$1 header=$2 soname=$3 nm=${4:-nm} readelf=${5:-readelf}

# Declarations may span lines: the header without preprocessor lines and
# comments, joined, cut at each ';'.
declared=$(grep -v -e '^ *#' -e '^ */' -e '^ *\*' "$header" | tr '\n' ' ' | tr ';' '\n' |
           sed -n 's/.*FWHUB_EXTERN \(.*\)$/\1/p' | sed 's/(.*//; s/[[:space:]]*$//; s/.*[^A-Za-z0-9_]//' | sort)
[ "$(printf '%s\n' "$declared" | wc -l)" -gt 10 ] || { echo "FAIL: too few names read from $header" >&2; exit 1; }

exported=$("$nm" -D --defined-only "$library" | awk '{ print $NF }' | sort)
weak=$("$nm" -D --defined-only "$library" | awk '$2 ~ /^[wWvVu]$/ { print "  " $NF }')
status=0
if [ "$declared" != "$exported" ]; then
  echo "FAIL: the library's exports differ from the header's names:" >&2
  printf '%s\n' "$declared" | sed 's/^/  /' >"${TMPDIR:-/tmp}/declared.$$"
  printf '%s\n' "$exported" | sed 's/^/  /' |
    diff "${TMPDIR:-/tmp}/declared.$$" - | sed -n 's/^< /  only in the header:/p; s/^> /  only in the library:/p' >&2
  rm -f "${TMPDIR:-/tmp}/declared.$$"
  status=1
fi
if [ -n "$weak" ]; then
  echo "FAIL: weak exports, which a client's definition would silently replace:" >&2
  printf '%s\n' "$weak" >&2
  status=1
fi
found=$("$readelf" -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
if [ "$found" != "$soname" ]; then
  echo "FAIL: SONAME is '$found', not $soname" >&2
  status=1
fi
[ $status -eq 0 ] && echo "exported_names_check: $(printf '%s\n' "$exported" | wc -l) names exported, as the header declares; SONAME $found"
exit $status
