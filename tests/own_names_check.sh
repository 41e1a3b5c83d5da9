#!/bin/sh
# Fails when code of the support library calls one of the library's public C
# functions: those calls would go to a client's own function of that name,
# since a program's definition wins over a library's. For the static archive
# every relocation of every object is read, so calls inside an object count
# as well as calls between objects; for the shared library its dynamic
# relocations, through which alone a call can reach another definition.
# Usage: own_names_check.sh ARCHIVE|SHARED_LIBRARY [NM [OBJDUMP]]
set -eu
archive=$1 nm=${2:-nm} objdump=${3:-objdump}

case $archive in
  *.a) dynamic= ;;
  *) dynamic=-D ;;
esac

# The library's public functions: defined and global, without the leading
# underscore of C++ names and of the compiler's own helpers.
public=$("$nm" -g $dynamic --defined-only "$archive" | awk '$2 ~ /^[TW]$/ && $3 !~ /^_/ {print $3}' | sort -u)
[ -n "$public" ] || { echo "FAIL: no public function found in $archive" >&2; exit 1; }

# Each object with the symbols its relocations name (for the shared
# library, itself with its dynamic ones).
if [ -z "$dynamic" ]; then
  references=$("$objdump" -r "$archive" | awk '
    / file format / { object = $1; sub(/:$/, "", object); next }
    $2 ~ /^R_/ { symbol = $3; sub(/[-+]0x[0-9a-f]+$/, "", symbol); print object, symbol }' | sort -u)
else
  references=$("$objdump" -R "$archive" | awk -v object="$(basename "$archive")" '
    $2 ~ /^R_/ && NF >= 3 { symbol = $3; sub(/[-+]0x[0-9a-f]+$/, "", symbol); sub(/@.*/, "", symbol); print object, symbol }' | sort -u)
fi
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
