#!/bin/sh
# Fails when code of the support library calls one of the library's public C
# functions: those calls would go to a client's own function of that name,
# since a program's definition wins over the archive's. Every relocation of
# every object is read, so calls inside an object count as well as calls
# between objects. Usage: own_names_check.sh ARCHIVE [NM [OBJDUMP]]
set -eu
archive=$1 nm=${2:-nm} objdump=${3:-objdump}

# The library's public functions: defined and global, without the leading
# underscore of C++ names and of the compiler's own helpers.
public=$("$nm" -g --defined-only "$archive" | awk '$2 ~ /^[TW]$/ && $3 !~ /^_/ {print $3}' | sort -u)
[ -n "$public" ] || { echo "FAIL: no public function found in $archive" >&2; exit 1; }

# Each object with the symbols its relocations name.
references=$("$objdump" -r "$archive" | awk '
  / file format / { object = $1; sub(/:$/, "", object); next }
  $2 ~ /^R_/ { symbol = $3; sub(/[-+]0x[0-9a-f]+$/, "", symbol); print object, symbol }' | sort -u)
[ -n "$references" ] || { echo "FAIL: no relocation read from $archive" >&2; exit 1; }

calls=$(printf '%s\n' "$references" |
        awk -v public="$public" 'BEGIN { n = split(public, names, "\n"); for (i = 1; i <= n; ++i) is_public[names[i]] = 1 }
                                 is_public[$2] { print "  " $1 " calls " $2 }')
if [ -n "$calls" ]; then
  echo "FAIL: the library calls its public names, which a client can replace:" >&2
  printf '%s\n' "$calls" >&2
  exit 1
fi
echo "own_names_check: $(printf '%s\n' "$public" | wc -l) public functions, none called by the library"
