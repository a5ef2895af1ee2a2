#!/usr/bin/env bash
# The demo: the radar service and its client as two processes on this host. Builds what it
# needs on first use (Release, in build/demo), starts the service with a private registry
# directory, runs the client against it, then stops the service with SIGTERM.
# Arguments go to the client, and --instance NAME to the service too, e.g.
#   ./demo.sh --requests 5000 --max-size 4096
# Exit status: 0 everything verified; 2 bad options; 1 anything else failed.
# RADAR_DEMO_BIN=DIR runs the programs found in DIR instead of building them.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'EOF'
usage: ./demo.sh [--instance NAME] [CLIENT OPTIONS...]

Runs the radar service and its client as two processes with a private registry directory,
then stops the service. --instance NAME goes to both programs; every other option goes to
the client, whose options follow. Exit status: 0 everything verified; 2 bad options;
1 anything else failed.

EOF
}

help=0
instance_args=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --help | -h) help=1 ;;
    --instance) instance_args=(--instance "${args[i + 1]:-}"); i=$((i + 1)) ;;
    --instance=*) instance_args=(--instance "${args[i]#--instance=}") ;;
  esac
done

if [ -n "${RADAR_DEMO_BIN:-}" ]; then
  bin=$RADAR_DEMO_BIN
else
  build=build/demo
  bin=$build/examples
  jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
  if [ ! -f "$build/build.ninja" ]; then
    scripts/ensure-tools.sh
    echo "demo: configuring $build (Release)"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DRADAR_BUILD_TESTS=OFF -DRADAR_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$build" -j "$jobs" --target radar_service radar_client >/dev/null ||
    { echo "demo: build failed; rerun: cmake --build $build" >&2; exit 1; }
fi

if [ "$help" -eq 1 ]; then
  usage
  "$bin/radar_client" --help
  exit 0
fi

# mktemp -d makes the directory with mode 0700, as the registry requires.
registry=$(mktemp -d "${TMPDIR:-/tmp}/radar-demo.XXXXXX")
export BINDER_REGISTRY_DIR=$registry
service_pid=
cleanup() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -KILL "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$registry"
}
trap cleanup EXIT

# Ends the demo with the status of a program that stopped on bad options (2) or failed (1).
fail() {
  local who=$1 status=$2
  if [ "$status" -eq 2 ]; then
    echo "demo: bad options for the $who (./demo.sh --help lists them)" >&2
    exit 2
  fi
  echo "demo: FAILED ($who exit status $status)" >&2
  exit 1
}

"$bin/radar_service" ${instance_args[@]+"${instance_args[@]}"} &
service_pid=$!

# A service that cannot start (a bad --instance, a registry it refuses) ends at once; the
# client would otherwise wait its whole timeout for it. Its socket file shows it serves.
for _ in $(seq 100); do
  compgen -G "$registry/*.sock" >/dev/null && break
  if ! kill -0 "$service_pid" 2>/dev/null; then
    service_status=0
    wait "$service_pid" || service_status=$?
    service_pid=
    fail service "$service_status"
  fi
  sleep 0.05
done

client_status=0
"$bin/radar_client" "$@" || client_status=$?

service_status=0
kill -TERM "$service_pid"
# The service stops on SIGTERM; give it a few seconds before calling it hung.
for _ in $(seq 50); do
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$service_pid" 2>/dev/null; then
  echo "demo: the service did not stop on SIGTERM" >&2
  service_status=1
else
  wait "$service_pid" || service_status=$?
fi
service_pid=

[ "$client_status" -eq 0 ] || fail client "$client_status"
[ "$service_status" -eq 0 ] || fail service "$service_status"
echo "demo: OK"
