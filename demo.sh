#!/usr/bin/env bash
# The demo: the radar service and its client as two processes on this host. Builds what it
# needs on first use (Release, in build/demo), starts the service with a private registry
# directory, runs the client against it, then stops the service with SIGTERM.
# Exits non-zero when the client could not verify everything or the service did not stop
# cleanly. Arguments go to the client, e.g. ./demo.sh --requests 5000 --max-size 4096
set -euo pipefail
cd "$(dirname "$0")"
build=build/demo
jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))

if [ ! -f "$build/build.ninja" ]; then
  scripts/ensure-tools.sh
  echo "demo: configuring $build (Release)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DRADAR_BUILD_TESTS=OFF -DRADAR_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target radar_service radar_client >/dev/null ||
  { echo "demo: build failed; rerun: cmake --build $build" >&2; exit 1; }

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

"$build/examples/radar_service" &
service_pid=$!

client_status=0
"$build/examples/radar_client" "$@" || client_status=$?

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

if [ "$client_status" -ne 0 ]; then
  echo "demo: FAILED (client exit status $client_status)" >&2
  exit 1
fi
if [ "$service_status" -ne 0 ]; then
  echo "demo: FAILED (service exit status $service_status)" >&2
  exit 1
fi
echo "demo: OK"
