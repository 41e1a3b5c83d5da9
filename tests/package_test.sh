#!/usr/bin/env bash
# Builds the Debian package with CPack and checks what it holds.
# Usage: package_test.sh BUILD_DIR WORK_DIR. Exits 77 (skipped) without dpkg-deb.
set -euo pipefail
build=$1 work=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is not installed (Debian's dpkg)"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >cpack.log 2>&1) ||
  fail "cpack failed: $(cat "$work/cpack.log")"
shopt -s nullglob
packages=("$work"/webrelay_*.deb)
[[ ${#packages[@]} -eq 1 ]] || fail "expected one webrelay_*.deb, found: ${packages[*]:-none}"
deb=${packages[0]}

[[ $(dpkg-deb -f "$deb" Package) == webrelay ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$WEBRELAY_VERSION" ]] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "Depends lacks libc6: $depends"
[[ $(dpkg-deb -f "$deb" Description) != *";"* ]] || fail "the description holds list separators"

# The files, without directories, in a stable order.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort >"$work/files"
libdir=$(grep -o '^usr/lib[^ ]*/libfwhub_support\.a$' "$work/files" | xargs dirname || true)
[[ -n $libdir ]] || fail "no libfwhub_support.a below usr/lib: $(cat "$work/files")"
sort >"$work/expected" <<EXPECTED
usr/bin/webrelay
usr/bin/webrelay-whitelist
usr/include/fwhub/support.h
$libdir/libfwhub_support.a
$libdir/pkgconfig/fwhub_support.pc
$libdir/cmake/fwhub_support/fwhub_supportConfig.cmake
$libdir/cmake/fwhub_support/fwhub_supportConfigVersion.cmake
$libdir/cmake/fwhub_support/fwhub_supportTargets.cmake
$libdir/cmake/fwhub_support/fwhub_supportTargets-$(echo "$WEBRELAY_BUILD_TYPE" | tr 'A-Z' 'a-z').cmake
usr/share/applications/webrelay.desktop
usr/share/man/man1/webrelay.1${MAN_SUFFIX:-}
usr/share/man/man1/webrelay-whitelist.1${MAN_SUFFIX:-}
EXPECTED
diff -u "$work/expected" "$work/files" || fail "the package's file list differs (- expected, + found)"

# Programs are executable by everyone, data files are not executable.
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $6 ~ /usr\/bin\// && $1 != "-rwxr-xr-x" { bad = 1 } END { exit bad }' ||
  fail "a program is not mode 0755"
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $6 ~ /\.(desktop|1|gz|h|pc|cmake)$/ && $1 != "-rw-r--r--" { bad = 1 } END { exit bad }' ||
  fail "a data file is not mode 0644"
echo "package $(basename "$deb"): $(wc -l <"$work/files") files as expected; Depends: $depends"
