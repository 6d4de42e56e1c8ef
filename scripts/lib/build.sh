# Shell helper that builds programs of this repository for the scripts that run them
# (the demo, the soak run). Source this file; it defines functions only.
#
#   build_programs DIR TARGET...   # configures DIR when needed and builds the targets;
#                                  # usb-testbed too, where umockdev lets it be built

build_programs() {  # build directory, targets...
  local repo dir=$1
  shift
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local targets=("$@")
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
  fi
  # The emulated-USB launcher is only configured where umockdev is available.
  if ninja -C "$dir" -t targets all 2>/dev/null | grep -q '^usb-testbed:'; then
    targets+=(usb-testbed)
  fi
  cmake --build "$dir" --target "${targets[@]}"
}
