#!/usr/bin/env bash
# Installs what is needed, builds the demo flavour of Quarvel and starts it
# wired to the local demo service, which stops when the launcher exits.
#   scripts/run.sh [--help] [launcher arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
scripts/run.sh [launcher arguments...]

Builds the demo flavour of Quarvel in build-demo/ and starts it together with
the local demo service (http://127.0.0.1:8000, or the port in QUARVEL_DEMO_PORT).
Sign in as "demo" with the password "quarvel-demo". The service keeps its
signing key and generated games in QUARVEL_DEMO_DATA (default:
$XDG_DATA_HOME/quarvel-demo-service) and prints e-mail codes on this terminal.
The demo flavour has its own identifier (com.quarvel.launcher.demo), so its
settings, keyring entry and games folder never touch a real installation's.
Started again while the demo launcher runs, it brings that launcher's window
up and ends.

The ordinary build (the studio's service and release key) is started with:

    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQUARVEL_BUILD_TESTS=OFF -DQUARVEL_BUILD_BENCH=OFF
    cmake --build build-release -j "$(nproc)"
    build-release/launcher/quarvel
TEXT
}

case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac

build=build-demo
identifier=com.quarvel.launcher.demo
launcher=$build/launcher/quarvel

# The lock that a running demo launcher holds for its whole life: in
# $XDG_RUNTIME_DIR/<identifier>, else in <cache home>/<identifier>/instance.
instance_lock() {
  if [[ "${XDG_RUNTIME_DIR:-}" == /* ]]; then
    echo "$XDG_RUNTIME_DIR/$identifier/instance.lock"
  else
    local cache=${XDG_CACHE_HOME:-}
    [[ "$cache" == /* ]] || cache=${HOME:-}/.cache
    echo "$cache/$identifier/instance/instance.lock"
  fi
}

# A demo launcher runs already (with its service): this start hands over to
# it, which brings its window up, and ends.
lock=$(instance_lock)
if [ -x "$launcher" ] && [ -f "$lock" ]; then
  held=0
  flock --nonblock --conflict-exit-code 75 "$lock" true || held=$?
  if [ "$held" = 75 ]; then
    echo "Quarvel (demo) is already running: bringing its window up"
    exec "$launcher" "$@"
  fi
fi

bash scripts/setup.sh

port=${QUARVEL_DEMO_PORT:-8000}
data=${QUARVEL_DEMO_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/quarvel-demo-service}
service_url="http://127.0.0.1:$port"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
configure() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARVEL_BUILD_TESTS=OFF -DQUARVEL_BUILD_BENCH=OFF \
    -DQUARVEL_APP_IDENTIFIER="$identifier" "$@" >/dev/null
}

# The service ships the demo game in every release, so the game comes first.
configure
cmake --build "$build" -j "$jobs" --target quarvel-demo-game

work=$(mktemp -d)
service=
stop_service() {
  if [ -n "$service" ]; then
    kill "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_service EXIT
trap 'exit 130' INT TERM

mkfifo "$work/service-output"
bash scripts/demo-service.sh --port "$port" --data "$data" --game-program "$PWD/$build/demo-game/quarvel-demo-game" \
  >"$work/service-output" 2>&1 &
service=$!
exec 3<"$work/service-output"
# A service that cannot start says why in its last line before it ends.
started=
said=
while IFS= read -r line <&3; do
  if [ "$line" = "listening on $service_url" ]; then
    started=1
    break
  fi
  said=$line
done
if [ -z "$started" ]; then
  echo "The demo service did not start on $service_url${said:+ (it said: $said)}" >&2
  exit 1
fi
echo "$line"
cat <&3 &  # the service's later lines (e-mail codes) go on to this terminal

configure -DQUARVEL_MANIFEST_PUBLIC_KEY="$(cat "$data/manifest-public-key.txt")" \
  -DQUARVEL_DEFAULT_API_URL="$service_url" \
  -DQUARVEL_UPDATE_ENDPOINT="$service_url/v1/launcher/update/{{target}}-{{arch}}/{{current_version}}"
cmake --build "$build" -j "$jobs"

echo "Sign in as demo / quarvel-demo"
"$launcher" "$@"
