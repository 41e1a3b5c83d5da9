#!/usr/bin/env bash
# Builds the three Debian packages with CPack and checks what each holds,
# then unpacks them into a scratch root and builds a C program against the
# shared and against the static library found there, through pkg-config and
# through the CMake package.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR. Exits 77 (skipped)
# without dpkg-deb. The packages stay in WORK_DIR for lintian_test.sh.
set -euo pipefail
build=$1 source=$2 work=$3
# Extra link flags for the consumers (the sanitizer run time of an instrumented build).
consumer_ldflags=${CONSUMER_LDFLAGS:-}

fail() { echo "FAIL: $*" >&2; exit 1; }
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is not installed (Debian's dpkg)"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >cpack.log 2>&1) ||
  fail "cpack failed: $(cat "$work/cpack.log")"
arch=$(dpkg --print-architecture)
# The multiarch triplet as Debian names it, independent of the build's settings.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || cc -print-multiarch)
[[ -n $multiarch ]] || fail "cannot tell the multiarch triplet"
program_deb=$work/webrelay_${WEBRELAY_VERSION}_$arch.deb
lib_deb=$work/libfwhub-support1_${WEBRELAY_VERSION}_$arch.deb
dev_deb=$work/libfwhub-support-dev_${WEBRELAY_VERSION}_$arch.deb
shopt -s nullglob
debs=("$work"/*.deb)
[[ ${#debs[@]} -eq 3 && -f $program_deb && -f $lib_deb && -f $dev_deb ]] ||
  fail "expected $(basename -a "$program_deb" "$lib_deb" "$dev_deb" | tr '\n' ' ')found: ${debs[*]:-none}"
# The shared library was held to its symbols file while the packages were
# made (where dpkg-gensymbols, of Debian's dpkg-dev, is installed).
if command -v dpkg-gensymbols >/dev/null; then
  grep -q 'dpkg-gensymbols: the shared library exports what its symbols file lists' "$work/cpack.log" ||
    fail "the shared library was not checked with dpkg-gensymbols: $(cat "$work/cpack.log")"
else
  echo "note: dpkg-gensymbols is not installed (Debian's dpkg-dev): the symbols file was not checked"
fi

field() { dpkg-deb -f "$1" "$2"; }
for deb in "$program_deb" "$lib_deb" "$dev_deb"; do
  [[ $(field "$deb" Version) == "$WEBRELAY_VERSION" ]] || fail "$deb: version $(field "$deb" Version)"
  [[ $(field "$deb" Architecture) == "$arch" ]] || fail "$deb: architecture"
  [[ $(field "$deb" Description) != *";"* ]] || fail "$deb: the description holds list separators"
done
[[ $(field "$program_deb" Package) == webrelay ]] || fail "program package name"
[[ $(field "$lib_deb" Package) == libfwhub-support1 ]] || fail "library package name"
[[ $(field "$lib_deb" Section) == libs ]] || fail "library package section"
[[ $(field "$dev_deb" Package) == libfwhub-support-dev ]] || fail "development package name"
[[ $(field "$dev_deb" Section) == libdevel ]] || fail "development package section"
synopsis() { field "$1" Description | head -n 1; }
[[ $(synopsis "$program_deb") == "URL redirector of the remote browser" ]] ||
  fail "webrelay's synopsis: $(synopsis "$program_deb")"
[[ $(synopsis "$dev_deb") == *"(development files)" ]] ||
  fail "libfwhub-support-dev's synopsis: $(synopsis "$dev_deb")"
depends=$(field "$program_deb" Depends)
[[ $depends == *libc6* ]] || fail "webrelay's Depends lacks libc6: $depends"
# The programs link the static archive: neither they nor their package
# need the shared library.
[[ $depends != *libfwhub-support* ]] || fail "webrelay depends on the library's package: $depends"
lib_depends=$(field "$lib_deb" Depends)
[[ $lib_depends == *libc6* && $lib_depends == *libstdc++6* ]] ||
  fail "the shared library's Depends lacks the C or C++ library: $lib_depends"
dev_depends=$(field "$dev_deb" Depends)
[[ $dev_depends == *"libfwhub-support1 (= $WEBRELAY_VERSION)"* ]] ||
  fail "the development package does not depend on this version's library: $dev_depends"
[[ $dev_depends == *libstdc++* ]] || fail "the development package's Depends lacks the C++ library"
changelog_version=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Version 2>/dev/null ||
                    sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$source/packaging/changelog")
[[ $changelog_version == "$WEBRELAY_VERSION" ]] ||
  fail "packaging/changelog's last entry is $changelog_version, the project $WEBRELAY_VERSION"

# The files of each package, without directories, in a stable order.
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort; }
libdir=usr/lib/$multiarch
build_type=$(tr 'A-Z' 'a-z' <<<"$WEBRELAY_BUILD_TYPE")
diff -u <(sort <<EXPECTED
usr/bin/webrelay
usr/bin/webrelay-whitelist
usr/share/applications/webrelay.desktop
usr/share/doc/webrelay/changelog.gz
usr/share/doc/webrelay/copyright
usr/share/doc/webrelay/README.md${MAN_SUFFIX:-}
usr/share/man/man1/webrelay.1${MAN_SUFFIX:-}
usr/share/man/man1/webrelay-whitelist.1${MAN_SUFFIX:-}
EXPECTED
) <(files_of "$program_deb") || fail "webrelay's file list differs (- expected, + found)"
diff -u <(sort <<EXPECTED
usr/include/fwhub/support.h
$libdir/libfwhub_support.a
$libdir/pkgconfig/fwhub_support.pc
$libdir/cmake/fwhub_support/fwhub_supportConfig.cmake
$libdir/cmake/fwhub_support/fwhub_supportConfigVersion.cmake
$libdir/cmake/fwhub_support/fwhub_supportTargets.cmake
$libdir/cmake/fwhub_support/fwhub_supportTargets-$build_type.cmake
$libdir/libfwhub_support.so
usr/share/doc/libfwhub-support-dev/changelog.gz
usr/share/doc/libfwhub-support-dev/copyright
EXPECTED
) <(files_of "$dev_deb") || fail "libfwhub-support-dev's file list differs (- expected, + found)"
shared_library=$(dpkg-deb -c "$lib_deb" | awk '$1 ~ /^-/ { print $6 }' | sed -n 's|^\./||; /libfwhub_support\.so\./p')
diff -u <(sort <<EXPECTED
$libdir/libfwhub_support.so.1
$shared_library
usr/share/doc/libfwhub-support1/changelog.gz
usr/share/doc/libfwhub-support1/copyright
EXPECTED
) <(files_of "$lib_deb") || fail "libfwhub-support1's file list differs (- expected, + found)"
# The folder of the common list belongs to the program's package.
grep -qE '^drwxr-xr-x root/root .* \./etc/webrelay/$' <<<"$(dpkg-deb -c "$program_deb")" ||
  fail "webrelay does not own /etc/webrelay (root, 0755)"
# What the library's package tells dpkg: the symbols file of the repository,
# the shlibs line, and ldconfig by trigger rather than by script.
dpkg-deb -I "$lib_deb" symbols | cmp -s - "$source/packaging/debian/libfwhub-support1.symbols" ||
  fail "the package's symbols file is not packaging/debian/libfwhub-support1.symbols"
[[ $(dpkg-deb -I "$lib_deb" shlibs) == "libfwhub_support 1 libfwhub-support1 (>= $WEBRELAY_VERSION)" ]] ||
  fail "the library's shlibs: $(dpkg-deb -I "$lib_deb" shlibs)"
[[ $(dpkg-deb -I "$lib_deb" triggers) == "activate-noawait ldconfig" ]] || fail "no ldconfig trigger"

# Programs are executable by everyone, data files are not executable.
for deb in "$program_deb" "$lib_deb" "$dev_deb"; do
  dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $6 ~ /usr\/bin\// && $1 != "-rwxr-xr-x" { bad = 1 } END { exit bad }' ||
    fail "$deb: a program is not mode 0755"
  dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $6 !~ /usr\/bin\// && $1 != "-rw-r--r--" { bad = 1 } END { exit bad }' ||
    fail "$deb: a data file is not mode 0644"
  dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1 } END { exit bad }' ||
    fail "$deb: a file is not owned by root"
done

# The packages side by side in a scratch root, as dpkg would lay them out.
root=$work/root
for deb in "$program_deb" "$lib_deb" "$dev_deb"; do dpkg-deb -x "$deb" "$root"; done
zcat -f "$root/usr/share/doc/webrelay/changelog.gz" | cmp -s - "$source/packaging/changelog" ||
  fail "the installed changelog is not packaging/changelog"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  "$root/usr/share/doc/webrelay/copyright" || fail "the copyright file is not machine-readable"
grep -q '^License: Apache-2.0$' "$root/usr/share/doc/webrelay/copyright" ||
  fail "the copyright file names no Apache-2.0 licence"
grep -qF '/usr/share/common-licenses/Apache-2.0' "$root/usr/share/doc/webrelay/copyright" ||
  fail "the copyright file does not point to the licence's text"
zcat -f "$root/usr/share/doc/webrelay/README.md${MAN_SUFFIX:-}" | cmp -s - "$source/README.md" ||
  fail "the installed README is not README.md"
# The program offers itself as x-www-browser below the usual browsers, and
# takes the offer back on removal (package_install_test.sh runs them).
postinst=$(dpkg-deb -I "$program_deb" postinst) || fail "webrelay has no postinst"
[[ $postinst == *"update-alternatives --install /usr/bin/x-www-browser x-www-browser"* ]] ||
  fail "webrelay's postinst offers no x-www-browser alternative"
prerm=$(dpkg-deb -I "$program_deb" prerm) || fail "webrelay has no prerm"
[[ $prerm == *"update-alternatives --remove x-www-browser /usr/bin/webrelay"* ]] ||
  fail "webrelay's prerm does not take the alternative back"

# Stripped programs, and an archive without debug information or a path of
# the machine that built it.
for program in "$root/usr/bin/webrelay" "$root/usr/bin/webrelay-whitelist" "$root/$shared_library"; do
  sections=$(readelf -S --wide "$program")
  ! grep -qE '\.(symtab|debug_)' <<<"$sections" || fail "$program is not stripped"
done
for program in "$root/usr/bin/webrelay" "$root/usr/bin/webrelay-whitelist"; do
  ! readelf -d "$program" | grep -q libfwhub_support || fail "$program needs the shared library"
done
archive=$root/$libdir/libfwhub_support.a
! readelf -S --wide "$archive" | grep -q '\.debug_' || fail "the archive holds debug information"
# A sanitized build, never shipped, keeps the sanitizers' own source names.
if [[ -z ${SANITIZED_BUILD:-} ]]; then
  for path in "$source" "$build"; do
    ! grep -qaF "$path" "$archive" || fail "the archive names $path"
  done
fi
! grep -rlF "$build" "$root" >/dev/null || fail "files name the build tree: $(grep -rlF "$build" "$root")"
"$root/usr/bin/webrelay-whitelist" --help >/dev/null || fail "the packaged webrelay-whitelist does not run"

expected='consumer: folded=example.com/path listed=1 other=0'
# pkg-config: the .pc file finds its prefix from its own place below the root.
export PKG_CONFIG_PATH=$root/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs fwhub_support)
# The include directory is the root's include root: <fwhub/support.h> is the
# header's one name.
includedir=$(pkg-config --cflags-only-I fwhub_support | sed 's/^ *-I//; s/ *$//')
[[ $(realpath "$includedir") == $(realpath "$root/usr/include") ]] ||
  fail "pkg-config's include directory is $includedir, not the include root"
# Against the shared library (found in the scratch root at run time)...
cc -std=c11 -Wall -Wextra -Werror -pedantic "$source/tests/install_consumer/consumer.c" \
   $flags $consumer_ldflags -o "$work/consumer-pkgconfig" ||
  fail "the pkg-config consumer does not build with $flags"
readelf -d "$work/consumer-pkgconfig" | grep -q 'NEEDED.*\[libfwhub_support\.so\.1\]' ||
  fail "the pkg-config consumer does not link the shared library"
output=$(LD_LIBRARY_PATH=$root/$libdir "$work/consumer-pkgconfig" "$work/list-pkgconfig.txt")
[[ $output == *"$expected"* ]] || fail "pkg-config consumer printed: $output"
# ...and against the static one: --static adds the C++ run-time library, and
# -l: names the archive.
static_flags=$(pkg-config --cflags --libs --static fwhub_support | sed 's/-lfwhub_support\b/-l:libfwhub_support.a/')
cc -std=c11 -Wall -Wextra -Werror -pedantic "$source/tests/install_consumer/consumer.c" \
   $static_flags $consumer_ldflags -o "$work/consumer-pkgconfig-static" ||
  fail "the static pkg-config consumer does not build with $static_flags"
! readelf -d "$work/consumer-pkgconfig-static" | grep -q libfwhub_support ||
  fail "the static pkg-config consumer needs the shared library"
output=$("$work/consumer-pkgconfig-static" "$work/list-pkgconfig-static.txt")
[[ $output == *"$expected"* ]] || fail "static pkg-config consumer printed: $output"

# find_package in the multiarch directory, from a plain C project.
cmake -S "$source/tests/install_consumer" -B "$work/consumer-cmake" -G Ninja \
      -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_EXE_LINKER_FLAGS="$consumer_ldflags" \
      >"$work/consumer-configure.log" 2>&1 ||
  fail "find_package consumer does not configure: $(cat "$work/consumer-configure.log")"
cmake --build "$work/consumer-cmake" >"$work/consumer-build.log" 2>&1 ||
  fail "find_package consumer does not build: $(cat "$work/consumer-build.log")"
output=$("$work/consumer-cmake/consumer" "$work/list-cmake.txt")
[[ $output == *"$expected"* ]] || fail "find_package consumer printed: $output"
output=$("$work/consumer-cmake/consumer_static" "$work/list-cmake-static.txt")
[[ $output == *"$expected"* ]] || fail "find_package static consumer printed: $output"

echo "packages $(basename -a "$program_deb" "$lib_deb" "$dev_deb" | tr '\n' ' ')as expected;" \
     "library in /$libdir; webrelay Depends: $depends; consumers built with pkg-config" \
     "($flags; static: $static_flags) and find_package, shared and static"
