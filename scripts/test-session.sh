#!/usr/bin/env bash
# Runs a command inside a throw-away desktop session: its own HOME and XDG
# folders, a private D-Bus session bus, an unlocked gnome-keyring for the
# Secret Service and an Xvfb display. Nothing lands in the real home.
#   scripts/test-session.sh CMD [ARGS...]
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

if [ "${QUARVEL_IN_TEST_SESSION:-}" != 1 ]; then
  session_root=$(mktemp -d /tmp/quarvel-session-XXXXXX)
  trap 'rm -rf "$session_root"' EXIT
  mkdir -p "$session_root"/{home,config,data,cache,runtime}
  chmod 0700 "$session_root/runtime"
  export HOME="$session_root/home"
  export XDG_CONFIG_HOME="$session_root/config"
  export XDG_DATA_HOME="$session_root/data"
  export XDG_CACHE_HOME="$session_root/cache"
  export XDG_RUNTIME_DIR="$session_root/runtime"
  export GDK_BACKEND=x11
  # Test servers live on this machine: never send their traffic to a proxy.
  export no_proxy="127.0.0.1,localhost,::1${no_proxy:+,$no_proxy}"
  export NO_PROXY="$no_proxy"
  unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY DISPLAY
  export QUARVEL_IN_TEST_SESSION=1
  # Not exec: this shell stays to remove the session folder when the session
  # ends, and passes the session's exit status on.
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the session bus: start the keyring unlocked, then the display.
keyring_password="quarvel-test-session"
eval "$(printf %s "$keyring_password" | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
timeout 180 gdbus wait --session org.freedesktop.secrets
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
