#!/usr/bin/env bash
# Builds everything and runs every test: a plain build (g++, warnings as errors), a clang
# build, then the suite under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer; last, each fuzzer runs for a short while. Stops at the first failure.
#   ./test.sh            all stages
#   ./test.sh plain      one stage: plain | clang | asan | tsan | fuzz
set -euo pipefail
cd "$(dirname "$0")"
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(plain clang asan tsan fuzz)
RADAR_NEED_CLANG=1 scripts/ensure-tools.sh
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))

run_stage() {
  local name=$1; shift
  local dir=build/$name
  echo "=== $name: configure and build"
  cmake -S . -B "$dir" -G Ninja -DRADAR_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $name: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

# Each fuzzer starts from an empty corpus; a crash or sanitizer report fails the stage.
run_fuzzers() {
  local dir=build/fuzz
  echo "=== fuzz: configure and build"
  cmake -S . -B "$dir" -G Ninja -DRADAR_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DRADAR_SANITIZE=address,undefined -DRADAR_BUILD_FUZZ=ON -DRADAR_BUILD_TESTS=OFF -DRADAR_BUILD_BENCH=OFF >/dev/null
  local fuzzers=(frame_decode_fuzzer dispatcher_fuzzer socket_service_fuzzer)
  cmake --build "$dir" -j "$jobs" --target "${fuzzers[@]}"
  for fuzzer in "${fuzzers[@]}"; do
    echo "=== fuzz: $fuzzer for ${RADAR_FUZZ_SECONDS:-30} s"
    local corpus
    corpus=$(mktemp -d)
    "$dir/fuzz/$fuzzer" -max_total_time="${RADAR_FUZZ_SECONDS:-30}" -print_final_stats=1 "$corpus" 2>&1 | tail -n 4
    local rc=${PIPESTATUS[0]}
    rm -rf "$corpus"
    [ "$rc" -eq 0 ] || { echo "=== fuzz: $fuzzer failed ($rc)"; exit 1; }
  done
}

for stage in "${stages[@]}"; do
  case $stage in
    plain) run_stage plain -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc ;;
    clang) run_stage clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang ;;
    asan)  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
             run_stage asan -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DRADAR_SANITIZE=address,undefined -DRADAR_BUILD_BENCH=OFF ;;
    tsan)  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
             run_stage tsan -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DRADAR_SANITIZE=thread -DRADAR_BUILD_BENCH=OFF ;;
    fuzz)  RADAR_NEED_FUZZER=1 scripts/ensure-tools.sh; run_fuzzers ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "=== all stages passed: ${stages[*]}"
