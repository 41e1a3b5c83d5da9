#!/usr/bin/env bash
# Installs the packages that package_test.sh left in WORK_DIR with dpkg into
# a throwaway root: an overlay over the system, in a private mount namespace,
# so that nothing of the machine changes. There webrelay must offer itself as
# x-www-browser below the usual browsers, and leave no link to itself behind
# when it is removed, also after the administrator chose it (by --set, or by
# an --install of their own at a higher priority). The package makes
# /etc/webrelay, on which the deploy lines of the README it installs work on
# a fresh install, /dev/null standing for the list in force on a first
# deployment; a purge leaves the deployed list in place.
# Usage: package_install_test.sh WORK_DIR. Exits 77 (skipped) without root.
set -euo pipefail
work=$1

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

if [[ -z ${WEBRELAY_IN_NAMESPACE:-} ]]; then
  [[ $(id -u) -eq 0 ]] || skip "needs root for a private mount namespace with an overlay over the system"
  command -v dpkg >/dev/null || skip "dpkg is not installed (Debian's dpkg)"
  command -v unshare >/dev/null || skip "unshare is not installed (util-linux)"
  WEBRELAY_IN_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

shopt -s nullglob
debs=("$work"/*.deb)
[[ ${#debs[@]} -eq 3 ]] || fail "expected the three packages in $work, found: ${debs[*]:-none}"

# The system as the lower layer, a tmpfs of this namespace above it; /dev,
# /proc, /tmp and /run are the root's own.
layers=$work/install-root
mkdir -p "$layers"
mount -t tmpfs none "$layers"
mkdir "$layers/upper" "$layers/work" "$layers/root"
root=$layers/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$root" 2>/dev/null ||
  skip "this kernel cannot put an overlay over the system's root"
mount -t tmpfs none "$root/dev"
touch "$root/dev/null"
mount --bind /dev/null "$root/dev/null"
mount -t proc proc "$root/proc"
for dir in tmp run; do mount -t tmpfs none "$root/$dir"; done
# man-db's trigger would rebuild the whole index of manual pages at each step.
rm -f "$root/var/lib/man-db/auto-update"
mkdir -p "$root/var/cache/webrelay-test"
cp "${debs[@]}" "$root/var/cache/webrelay-test/"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"; }
# What x-www-browser leads to, and every link of the alternatives system
# (its links and its own) that still names webrelay.
browser() { in_root readlink -f /usr/bin/x-www-browser || true; }
links_to_webrelay() {
  in_root find /etc/alternatives /usr/bin /usr/share/man/man1 -type l -lname '*webrelay*' -print
  in_root sh -c 'grep -l webrelay /var/lib/dpkg/alternatives/* 2>/dev/null' || true
}

# A browser of the usual priority is there before webrelay comes (besides
# those the machine has): the one chosen now must stay chosen.
in_root sh -c 'printf "#!/bin/sh\n" >/usr/local/bin/usual-browser && chmod 755 /usr/local/bin/usual-browser'
in_root update-alternatives --quiet --install /usr/bin/x-www-browser x-www-browser \
  /usr/local/bin/usual-browser 40
chosen=$(browser)
[[ -n $chosen ]] || fail "no x-www-browser before webrelay"

install_packages() {
  in_root sh -c 'dpkg --install /var/cache/webrelay-test/*.deb' >"$work/dpkg.log" 2>&1 ||
    fail "dpkg --install failed: $(cat "$work/dpkg.log")"
}

# A fresh machine: no /etc/webrelay before the package comes.
rm -rf "$root/etc/webrelay"
install_packages
[[ $(in_root stat -c '%U:%G %a' /etc/webrelay) == "root:root 755" ]] ||
  fail "/etc/webrelay is $(in_root stat -c '%U:%G %a' /etc/webrelay)"
[[ $(in_root dpkg-query -S /etc/webrelay) == "webrelay: /etc/webrelay" ]] ||
  fail "/etc/webrelay does not belong to webrelay: $(in_root dpkg-query -S /etc/webrelay)"

# The README's deploy lines, as the installed README has them (read to its
# end: no early exit breaks the pipe), run as written on a list in new/; then the first deployment's comparison with
# /dev/null for the list in force.
deploy=$(zcat -f "$root/usr/share/doc/webrelay/README.md${MAN_SUFFIX:-}" |
         awk '/^```sh$/ { block = ""; inside = 1; next } /^```$/ { if (inside && !done && block ~ /install -m 0644 new\/URL_Whitelist.txt/) { printf "%s", block; done = 1 } inside = 0; next } inside { block = block $0 "\n" }')
[[ $deploy == *"install -d"* ]] || fail "the README's deploy lines do not make the folder: $deploy"
mkdir -p "$root/root/deploy/new"
printf 'wiki.acme-corp.example/*\n' >"$root/root/deploy/new/URL_Whitelist.txt"
in_root sh -c "cd /root/deploy && set -e && $deploy" >"$work/deploy.log" 2>&1 ||
  fail "the README's deploy lines fail on a fresh install: $(cat "$work/deploy.log")"
cmp -s "$root/root/deploy/new/URL_Whitelist.txt" "$root/etc/webrelay/URL_Whitelist.txt" ||
  fail "the README's deploy lines did not install the list"
status=0
diff_output=$(in_root sh -c 'cd /root/deploy && echo https://wiki.acme-corp.example/x |
                 webrelay-whitelist diff /dev/null new/URL_Whitelist.txt' 2>&1) || status=$?
[[ $status -eq 1 && $diff_output == *"https://wiki.acme-corp.example/x: remote (no entry) -> local"* ]] ||
  fail "diff /dev/null NEW on a first deployment (status $status): $diff_output"
status_output=$(in_root webrelay-whitelist status 2>&1) ||
  fail "status after the deployment: $status_output"
[[ $status_output == *"/etc/webrelay/URL_Whitelist.txt (takes part; 1 entry"* ]] ||
  fail "the deployed list does not take part: $status_output"

query=$(in_root update-alternatives --query x-www-browser)
grep -qx 'Alternative: /usr/bin/webrelay' <<<"$query" || fail "webrelay is no x-www-browser: $query"
priority=$(awk '/^Alternative: \/usr\/bin\/webrelay$/ { getline; print $2 }' <<<"$query")
[[ $priority -gt 0 && $priority -lt 40 ]] || fail "webrelay's priority $priority is not below 40"
[[ $(browser) == "$chosen" ]] || fail "webrelay took x-www-browser by itself: $(browser)"

# The administrator chooses it, then the package is removed.
in_root update-alternatives --quiet --set x-www-browser /usr/bin/webrelay
[[ $(browser) == /usr/bin/webrelay ]] || fail "--set did not lead x-www-browser to webrelay"
[[ $(in_root readlink -f /usr/share/man/man1/x-www-browser.1${MAN_SUFFIX:-}) == \
   /usr/share/man/man1/webrelay.1${MAN_SUFFIX:-} ]] || fail "x-www-browser(1) is not webrelay(1)"
in_root dpkg --remove webrelay >"$work/dpkg.log" 2>&1 || fail "dpkg --remove failed: $(cat "$work/dpkg.log")"
[[ ! -e $root/usr/bin/webrelay ]] || fail "the program is left"
left=$(links_to_webrelay)
[[ -z $left ]] || fail "links to the removed webrelay are left: $left"
[[ $(browser) == "$chosen" ]] || fail "x-www-browser leads to $(browser) after the removal"

# Registered by hand at a priority above every browser's, then purged.
install_packages
in_root update-alternatives --quiet --install /usr/bin/x-www-browser x-www-browser /usr/bin/webrelay 300
[[ $(browser) == /usr/bin/webrelay ]] || fail "the registration by hand did not take"
in_root dpkg --purge webrelay libfwhub-support-dev libfwhub-support1 >"$work/dpkg.log" 2>&1 ||
  fail "dpkg --purge failed: $(cat "$work/dpkg.log")"
[[ -z $(in_root dpkg-query -W -f='${Package} ${Status}\n' webrelay libfwhub-support1 libfwhub-support-dev 2>/dev/null | grep -v 'not-installed') ]] ||
  fail "a package is left after the purge"
cmp -s "$root/root/deploy/new/URL_Whitelist.txt" "$root/etc/webrelay/URL_Whitelist.txt" ||
  fail "the purge took the administrator's list"
[[ -z $(find "$root/usr/lib" -name 'libfwhub_support.so*') ]] || fail "the shared library is left after the purge"
left=$(links_to_webrelay)
[[ -z $left ]] || fail "links to the purged webrelay are left: $left"
[[ $(browser) == "$chosen" ]] || fail "x-www-browser leads to $(browser) after the purge"

echo "installed, README deploy lines and diff /dev/null NEW run, chosen as x-www-browser (priority $priority)," \
     "removed and purged: no link to webrelay left, the deployed list kept"
