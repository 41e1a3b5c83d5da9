#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate without a finding and
# registers the program for web addresses only (a local HTML file is no
# address for the remote browser), hidden from menus.
# Usage: desktop_entry_test.sh DESKTOP_FILE. Exits 77 (skipped) without the validator.
set -euo pipefail
entry=$1

fail() { echo "FAIL: $*" >&2; exit 1; }
if ! command -v desktop-file-validate >/dev/null; then
  echo "SKIP: desktop-file-validate is not installed (Debian's desktop-file-utils; .ci/run installs it)"
  exit 77
fi

findings=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $findings"
[[ -z $findings ]] || fail "desktop-file-validate reports: $findings"

key() { sed -n "s/^$1=//p" "$entry"; }
[[ $(key Exec) == "webrelay %u" ]] || fail "Exec is '$(key Exec)'"
[[ $(key NoDisplay) == true ]] || fail "the entry shows in menus"
[[ $(key Type) == Application ]] || fail "Type is '$(key Type)'"
mime=";$(key MimeType)"
for type in x-scheme-handler/http x-scheme-handler/https; do
  [[ $mime == *";$type;"* ]] || fail "MimeType lacks $type: $(key MimeType)"
done
[[ $(key MimeType) == "x-scheme-handler/http;x-scheme-handler/https;" ]] ||
  fail "MimeType claims more than web addresses: $(key MimeType)"
echo "desktop entry valid: $(key MimeType)"
