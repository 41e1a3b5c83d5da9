#!/usr/bin/env bash
# Takes doc/notification.png: what the person at the desktop sees when a
# click goes nowhere. A lost link (no fernwatchviewer) on a desktop of its
# own: Xvfb, a session bus (dbus-daemon) and Debian's notification daemon
# dunst, all in a private mount namespace with a fresh /tmp, so nothing of
# the machine's /tmp, bus or display is used.
#
# Usage: doc/notification_picture.sh BUILD/redirector/webrelay [OUT.png]
# Needs root (or unprivileged user namespaces), Xvfb, dbus-daemon, dunst and
# ImageMagick (import, convert).
set -euo pipefail
webrelay=$(realpath "$1")
out=$(realpath -m "${2:-$(dirname "$0")/notification.png}")
if [[ ${NOTIFICATION_PICTURE_NAMESPACE:-} != 1 ]]; then
  user=()
  [[ $(id -u) -eq 0 ]] || user=(--user --map-root-user)
  exec env NOTIFICATION_PICTURE_NAMESPACE=1 unshare "${user[@]}" --mount --propagation private \
    "$0" "$webrelay" "$out"
fi

mount -t tmpfs -o mode=1777 tmpfs /tmp
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

Xvfb :71 -screen 0 900x260x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:71
for _ in $(seq 100); do [[ -S /tmp/.X11-unix/X71 ]] && break; sleep 0.05; done

cat >"$work/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >/dev/null 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
for _ in $(seq 100); do [[ -S $work/bus ]] && break; sleep 0.05; done

cat >"$work/dunstrc" <<'CONF'
[global]
    width = 560
    origin = top-right
    offset = 16x16
    font = DejaVu Sans 11
    frame_width = 2
    padding = 12
    horizontal_padding = 12
    icon_position = left
    max_icon_size = 48
    icon_path = /usr/share/icons/Adwaita/48x48/legacy
    format = "<b>%s</b>\n%b"
    show_indicators = no
[urgency_critical]
    background = "#2b2b2b"
    foreground = "#ffffff"
    frame_color = "#e01b24"
    timeout = 0
CONF
dunst -config "$work/dunstrc" >/dev/null 2>&1 &
pids+=($!)
sleep 1

mkdir -p "$work/bin" "$work/home"
ln -s /bin/true "$work/bin/firefox"
env -i PATH="$work/bin" HOME="$work/home" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
  "$webrelay" 'https://ann:secret@mail.example.net/inbox?token=1f2e' >/dev/null 2>&1 || true
sleep 1
import -window root "$work/screen.png"
# The notification alone: the screen is black elsewhere.
convert "$work/screen.png" -trim +repage -bordercolor black -border 8 -strip \
  -define png:compression-level=9 "$out"
echo "$out: $(stat -c %s "$out") bytes"
