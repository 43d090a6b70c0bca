#!/usr/bin/env bash
# Load test of the running program on loopback, with wrk: GET /api/ping over https with
# keep-alive, and plain-http landing pages, 2 threads and 50 connections for 10 seconds each.
# Also prints the program's resident memory when idle after start and after the load.
#
#   bench/load/run.sh [path/to/emberslate]      (default: build/emberslate)
#
# The program runs on a temporary data folder, with a home folder of its own and ports that were
# free when the script looked. Note that /api/ping is an /api/ route: the per-client limiter of the
# service answers most of a flood from one address with 429 "slow down", so its figure is that of
# the guard's refusal path (TLS, guard and limiter), which is the path a flood takes; the phone
# app's index page (no limiter) is measured over https as well.
set -euo pipefail

binary=${1:-build/emberslate}
duration=${DURATION:-10s}
threads=${THREADS:-2}
connections=${CONNECTIONS:-50}

if ! command -v wrk >/dev/null; then
  echo "load test: wrk is not installed (apt-get install wrk)" >&2
  exit 1
fi

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    wait "$pid" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  local p
  for _ in $(seq 1 100); do
    p=$((20000 + RANDOM % 30000))
    if port_free "$p" && [[ " ${picked[*]-} " != *" $p "* ]]; then
      echo "$p"
      return
    fi
  done
  echo "load test: no free port found" >&2
  exit 1
}
picked=()
admin=$(pick_port); picked+=("$admin")
https=$(pick_port); picked+=("$https")
http=$(pick_port); picked+=("$http")

mkdir -p "$work/data" "$work/home"
# The rest of the configuration is filled in with its defaults at the first start.
printf '{"version":3,"settings":{"httpsPort":%d,"httpPort":%d,"adminPort":%d}}' \
  "$https" "$http" "$admin" >"$work/data/config.json"

HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.state" \
  "$binary" -data "$work/data" </dev/null >"$work/stdout" 2>&1 &
pid=$!

for _ in $(seq 1 200); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$http") 2>/dev/null; then break; fi
  sleep 0.05
done
sleep 2
echo "emberslate $("$binary" -version | cut -d' ' -f2), pid $pid"
echo "resident memory when idle after start: $(ps -o rss= -p "$pid" | tr -d ' ') KiB"

run() {
  echo
  echo "== $1"
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "$2"
}
run "GET /api/ping over https, keep-alive" "https://127.0.0.1:$https/api/ping"
run "GET / (phone app page) over https, keep-alive" "https://127.0.0.1:$https/"
run "GET /p/abc (landing page) over plain http, keep-alive" "http://127.0.0.1:$http/p/abc"

echo
echo "== TLS handshakes on a fresh connection each, full and resumed with a session ticket"
"$(dirname "$0")/tls_resume.py" "$https"

echo
echo "resident memory after the load: $(ps -o rss= -p "$pid" | tr -d ' ') KiB"
sleep 5
echo "resident memory 5 s later: $(ps -o rss= -p "$pid" | tr -d ' ') KiB"
