#!/usr/bin/env bash
# Installs every Debian package Quarvel needs to build, run and test.
# Idempotent: packages already present are left alone.
#
#   scripts/setup.sh
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

packages=(
  g++ cmake make pkg-config git ca-certificates
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libtbb-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-x11 gnome-keyring libsecret-tools openbox xdotool
  curl nginx aria2 python3 minisign chromium
  clang-14 libclang-rt-14-dev clang-format clang-tidy
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The front end's npm packages, exactly as the lock file pins them.
cd "$(dirname "$0")/../launcher/web"
if ! command -v npm >/dev/null 2>&1; then
  echo "npm (Node 20 or newer) is needed to build the front end" >&2
  exit 1
fi
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi

# The demo service's npm packages.
cd ../../demo-service
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
