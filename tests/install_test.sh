#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds a small C program
# against the installed library twice: through pkg-config and through
# find_package. Usage: install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 source=$2 work=$3
# Extra link flags for the consumers (the sanitizer run time of an instrumented build).
consumer_ldflags=${CONSUMER_LDFLAGS:-}

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# Everything lands below the prefix, in its usual place.
for file in bin/webrelay bin/webrelay-whitelist share/applications/webrelay.desktop \
            include/fwhub/support.h share/man/man1/webrelay.1${MAN_SUFFIX:-} \
            share/man/man1/webrelay-whitelist.1${MAN_SUFFIX:-}; do
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done
[[ -x $prefix/bin/webrelay && -x $prefix/bin/webrelay-whitelist ]] || fail "programs not executable"
library=$(find "$prefix" -name libfwhub_support.a)
pc=$(find "$prefix" -name fwhub_support.pc)
config=$(find "$prefix" -name fwhub_supportConfig.cmake)
[[ -n $library && -n $pc && -n $config ]] || fail "library, pkg-config file or CMake package missing"
[[ $(dirname "$library") == $(dirname "$(dirname "$pc")") ]] || fail "the .pc file is not in LIBDIR/pkgconfig"
libdir=$(dirname "$library")
[[ -f $libdir/libfwhub_support.so.1 && -L $libdir/libfwhub_support.so ]] ||
  fail "the shared library or its link is not installed in $libdir"
# An install into a prefix of its own leaves the machine's /etc alone.
[[ ! -e $prefix/etc/webrelay ]] || fail "etc/webrelay is made below the prefix"
if grep -rlI -e "$build" "$prefix" >/dev/null; then
  fail "installed files refer to the build tree: $(grep -rlI -e "$build" "$prefix")"
fi
# Installed without --strip, the archive keeps its debug information, but it
# names no folder of the machine that built it. (A sanitized build, never
# shipped, keeps the sanitizers' own source names.)
if [[ -z ${SANITIZED_BUILD:-} ]]; then
  for path in "$source" "$build"; do
    ! grep -qaF "$path" "$library" || fail "$library names $path"
  done
fi

expected='consumer: folded=example.com/path listed=1 other=0'

# pkg-config, with the installed tree moved away from where it was installed:
# the .pc file finds its prefix from its own place.
mv "$prefix" "$work/moved"
prefix=$work/moved
pc=${pc/$work\/prefix/$prefix}
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=${libdir/$work\/prefix/$prefix}
flags=$(pkg-config --cflags --libs fwhub_support)
[[ $(pkg-config --modversion fwhub_support) == "$WEBRELAY_VERSION" ]] || fail "pkg-config version"
# The shared library, found at run time through LD_LIBRARY_PATH here.
cc -std=c11 -Wall -Wextra -Werror -pedantic "$source/tests/install_consumer/consumer.c" \
   $flags $consumer_ldflags -o "$work/consumer-pkgconfig"
readelf -d "$work/consumer-pkgconfig" | grep -q 'NEEDED.*\[libfwhub_support\.so\.1\]' ||
  fail "the pkg-config consumer does not link the shared library"
output=$(LD_LIBRARY_PATH=$libdir "$work/consumer-pkgconfig" "$work/list-pkgconfig.txt")
[[ $output == *"$expected"* ]] || fail "pkg-config consumer printed: $output"
# The static archive: --static adds what it needs, and -l: picks the archive.
static_flags=$(pkg-config --cflags --libs --static fwhub_support | sed 's/-lfwhub_support\b/-l:libfwhub_support.a/')
cc -std=c11 -Wall -Wextra -Werror -pedantic "$source/tests/install_consumer/consumer.c" \
   $static_flags $consumer_ldflags -o "$work/consumer-pkgconfig-static"
! readelf -d "$work/consumer-pkgconfig-static" | grep -q 'libfwhub_support' ||
  fail "the static pkg-config consumer still needs the shared library"
output=$("$work/consumer-pkgconfig-static" "$work/list-pkgconfig-static.txt")
[[ $output == *"$expected"* ]] || fail "static pkg-config consumer printed: $output"
echo "pkg-config: $flags"

# find_package, from a plain C project.
cmake -S "$source/tests/install_consumer" -B "$work/consumer-cmake" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXE_LINKER_FLAGS="$consumer_ldflags" \
      >"$work/consumer-configure.log"
cmake --build "$work/consumer-cmake" >"$work/consumer-build.log" ||
  fail "find_package consumer does not build: $(cat "$work/consumer-build.log")"
output=$("$work/consumer-cmake/consumer" "$work/list-cmake.txt")
[[ $output == *"$expected"* ]] || fail "find_package consumer printed: $output"
output=$("$work/consumer-cmake/consumer_static" "$work/list-cmake-static.txt")
[[ $output == *"$expected"* ]] || fail "find_package static consumer printed: $output"
echo "find_package: built and ran, shared and static"
