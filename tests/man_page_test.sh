#!/usr/bin/env bash
# A manual page renders without a single groff warning and has its sections.
# Usage: man_page_test.sh PAGE SECTION... Exits 77 (skipped) without groff.
set -euo pipefail
page=$1
shift

fail() { echo "FAIL: $*" >&2; exit 1; }
if ! command -v groff >/dev/null; then
  echo "SKIP: groff is not installed (Debian's groff-base)"
  exit 77
fi

warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1) || fail "groff failed: $warnings"
[[ -z $warnings ]] || fail "groff warns: $warnings"
text=$(MANWIDTH=80 groff -ww -man -Tutf8 -P-cbou "$page" 2>&1)
if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) || fail "man -l failed: $warnings"
  [[ -z $warnings ]] || fail "man -l warns: $warnings"
fi
# An address may hold an '@' (a user name); a variable is @NAME@.
[[ ! $text =~ @[A-Z_][A-Z0-9_]*@ ]] || fail "an unconfigured @VARIABLE@ is left"
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES "SEE ALSO" "$@"; do
  grep -q "^$section\$" <<<"$text" || fail "no section $section"
done
echo "$(basename "$page"): renders cleanly, $(wc -l <<<"$text") lines"
