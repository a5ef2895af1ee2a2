#!/usr/bin/env bash
# Uses this project from the consumer project beside this script, the ways a user would, and
# each time runs the consumer's service and client as two processes; the client must be
# answered. One way per call:
#   install           cmake --install of the build tree into a staging prefix, which is then
#                     moved: the files are there, no RUNPATH names an absolute directory, and
#                     the installed example service and client talk from the moved prefix
#   find-package      the consumer's CMakeLists, find_package(radio_radar) in the moved prefix
#   pkg-config        the consumer's sources compiled by hand with pkg-config's flags
#   add-subdirectory  the consumer's CMakeLists with this source tree as a subdirectory, while
#                     GoogleTest and Google Benchmark cannot be found: only the two libraries
#                     and the consumer's programs are built, no test is added, and the
#                     consumer's build type and flags are its own
# Usage: check.sh --source DIR --build DIR --work DIR --cxx CXX --cc CC --generator GEN WAY
set -euo pipefail

while [ $# -gt 1 ]; do
  case $1 in
    --source) source=$2 ;;
    --build) build=$2 ;;
    --work) work=$2 ;;
    --cxx) cxx=$2 ;;
    --cc) cc=$2 ;;
    --generator) generator=$2 ;;
    *) break ;;
  esac
  shift 2
done
way=${1:?which way: install | find-package | pkg-config | add-subdirectory}
consumer=$source/tests/consumer
prefix=$work/prefix
jobs=4

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Runs the service in the background and the client against it, with a registry of their
# own; fails unless the client exits 0.
service_pid=
registry=
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=
  fi
  [ -z "$registry" ] || rm -rf "$registry"
  registry=
}
trap stop_service EXIT
run_pair() {
  local service=$1
  shift
  registry=$(mktemp -d "${TMPDIR:-/tmp}/radar-consumer.XXXXXX")
  BINDER_REGISTRY_DIR=$registry "$service" >"$registry.log" 2>&1 &
  service_pid=$!
  local status=0
  BINDER_REGISTRY_DIR=$registry timeout 60 "$@" || status=$?
  local log
  log=$(cat "$registry.log")
  rm -f "$registry.log"
  stop_service
  if [ "$status" -ne 0 ]; then
    echo "service output:"
    echo "$log"
    fail "$* exited with $status"
  fi
}

configure_and_build() {
  local dir=$1
  shift
  rm -rf "$dir"
  cmake -S "$consumer" -B "$dir" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_COMPILER="$cc" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; fail "configure of $dir"; }
  cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 ||
    { cat "$dir.build.log"; fail "build of $dir"; }
}

installed() {
  [ -d "$prefix" ] || fail "nothing installed at $prefix"
}

case $way in
  install)
    mkdir -p "$work"
    rm -rf "$work/staging" "$prefix"
    cmake --install "$build" --prefix "$work/staging" >/dev/null
    mv "$work/staging" "$prefix"
    for file in include/aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h \
      include/android/binder_ibinder.h include/binder_host/loopback.h bin/radar_service \
      bin/radar_client; do
      [ -e "$prefix/$file" ] || fail "not installed: $file"
    done
    for file in libbinder_ndk.so libbinder_ndk.so.1 vendor.tazvo.hardware.radio_radar-V2-ndk.so \
      vendor.tazvo.hardware.radio_radar-V2-ndk.so.2 cmake/radio_radar/radio_radarConfig.cmake \
      pkgconfig/radio_radar.pc pkgconfig/binder_ndk.pc; do
      [ -n "$(find "$prefix" -path "*/$file")" ] || fail "not installed: $file"
    done
    # Every ELF file of the tree: a RUNPATH or RPATH, if any, only relative to $ORIGIN.
    while IFS= read -r elf; do
      paths=$(readelf -d "$elf" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
      for path in ${paths//:/ }; do
        case $path in
          '$ORIGIN' | '$ORIGIN/'*) ;;
          *) fail "$elf has the search path $path" ;;
        esac
      done
      echo "${elf#"$prefix"/}: search path ${paths:-none}"
    done < <(find "$prefix" -type f \( -name '*.so*' -o -perm -u+x \))
    for lib in libbinder_ndk.so.1 vendor.tazvo.hardware.radio_radar-V2-ndk.so.2; do
      readelf -d "$(find "$prefix" -name "$lib")" | grep -q "Library soname: \[$lib\]" ||
        fail "$lib has another soname"
    done
    run_pair "$prefix/bin/radar_service" "$prefix/bin/radar_client" --requests 20
    ;;

  find-package)
    installed
    dir=$work/find-package
    configure_and_build "$dir" -DCMAKE_PREFIX_PATH="$prefix"
    found=$(sed -n 's/^radio_radar_DIR:PATH=//p' "$dir/CMakeCache.txt")
    [ "$found" = "$(find "$prefix" -type d -path '*/cmake/radio_radar')" ] ||
      fail "find_package found $found, not the package in $prefix"
    run_pair "$dir/consumer_service" "$dir/consumer_client"
    ;;

  pkg-config)
    installed
    dir=$work/pkg-config
    rm -rf "$dir"
    mkdir -p "$dir"
    # Only the installed tree's modules.
    PKG_CONFIG_LIBDIR=$(dirname "$(find "$prefix" -name radio_radar.pc)")
    export PKG_CONFIG_LIBDIR
    unset PKG_CONFIG_PATH
    libdir=$(pkg-config --variable=libdir radio_radar)
    [ "$(realpath "$libdir")" = "$(realpath "$(dirname "$(find "$prefix" -name libbinder_ndk.so)")")" ] ||
      fail "pkg-config places the libraries in $libdir"
    read -r -a cflags <<<"$(pkg-config --cflags radio_radar)"
    read -r -a libs <<<"$(pkg-config --libs radio_radar)"
    for program in consumer_service consumer_client; do
      "$cxx" -std=c++17 "${cflags[@]}" "$consumer/$program.cpp" -o "$dir/$program" "${libs[@]}" \
        -Wl,-rpath,"$libdir"
    done
    run_pair "$dir/consumer_service" "$dir/consumer_client"
    ;;

  add-subdirectory)
    dir=$work/add-subdirectory
    configure_and_build "$dir" -DRADIO_RADAR_SOURCE_DIR="$source" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    built=$(find "$dir" -name CMakeFiles -prune -o -type f \( -perm -u+x -o -name '*.a' \) -printf '%f\n' |
      sort | xargs)
    expected="consumer_client consumer_service libbinder_ndk.so.1.0.0 vendor.tazvo.hardware.radio_radar-V2-ndk.so.2.0.0"
    [ "$built" = "$expected" ] || fail "built: $built; expected: $expected"
    tests=$(ctest --test-dir "$dir" -N | sed -n 's/^Total Tests: //p')
    [ "$tests" = 0 ] || fail "the consumer's build has $tests tests"
    [ -z "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$dir/CMakeCache.txt")" ] ||
      fail "the build type was set for the consumer"
    # This project's warnings reach its own targets, not the consumer's.
    library_command=$(grep -E '"command": .*/src/IRadioRadar.cpp"' "$dir/compile_commands.json")
    consumer_command=$(grep -E '"command": .*/consumer/consumer_service.cpp"' "$dir/compile_commands.json")
    [[ $library_command == *" -Wall -Wextra "* ]] || fail "the library was built without its warnings"
    [[ -n $consumer_command && $consumer_command != *" -W"* ]] ||
      fail "the consumer was not built with its own flags: $consumer_command"
    echo "built: $built"
    run_pair "$dir/consumer_service" "$dir/consumer_client"
    ;;

  *) fail "unknown way: $way" ;;
esac
echo "$way: OK"
