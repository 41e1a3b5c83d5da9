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
flags=$(pkg-config --cflags --libs fwhub_support)
[[ $(pkg-config --modversion fwhub_support) == "$WEBRELAY_VERSION" ]] || fail "pkg-config version"
cc -std=c11 -Wall -Wextra -Werror -pedantic "$source/tests/install_consumer/consumer.c" \
   $flags $consumer_ldflags -o "$work/consumer-pkgconfig"
output=$("$work/consumer-pkgconfig" "$work/list-pkgconfig.txt")
[[ $output == *"$expected"* ]] || fail "pkg-config consumer printed: $output"
echo "pkg-config: $flags"

# find_package, from a plain C project.
cmake -S "$source/tests/install_consumer" -B "$work/consumer-cmake" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXE_LINKER_FLAGS="$consumer_ldflags" \
      >"$work/consumer-configure.log"
cmake --build "$work/consumer-cmake" >"$work/consumer-build.log" ||
  fail "find_package consumer does not build: $(cat "$work/consumer-build.log")"
output=$("$work/consumer-cmake/consumer" "$work/list-cmake.txt")
[[ $output == *"$expected"* ]] || fail "find_package consumer printed: $output"
echo "find_package: built and ran"
