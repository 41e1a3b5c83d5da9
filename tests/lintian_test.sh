#!/usr/bin/env bash
# Runs lintian, Debian's package checker, on the packages that
# package_test.sh left in WORK_DIR: an error or a warning fails (a tag that
# a package must keep is overridden in the package, with its reason, and
# shown here). Usage: lintian_test.sh WORK_DIR. Exits 77 (skipped) without
# lintian.
set -euo pipefail
work=$1

fail() { echo "FAIL: $*" >&2; exit 1; }
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (Debian's lintian)"
  exit 77
fi
shopt -s nullglob
debs=("$work"/*.deb)
[[ ${#debs[@]} -eq 3 ]] || fail "expected the three packages in $work, found: ${debs[*]:-none}"

# Lintian only warns that it runs as root; the packages are only read.
status=0
output=$(lintian --fail-on error,warning --display-info --show-overrides "${debs[@]}" 2>&1) || status=$?
grep -v '^running with root privileges is not recommended!$' <<<"$output" || true
[[ $status -eq 0 ]] || fail "lintian found errors or warnings (status $status)"
echo "lintian: no error and no warning in $(basename -a "${debs[@]}" | tr '\n' ' ')"
