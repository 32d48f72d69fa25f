#!/usr/bin/env bash
# Mesh-tool benchmark: OBJ, 3MF and PLY to binary STL with prismhost's mesh tools
# (the driver `mesh_bench`, which runs the host's conversion road in a
# process of its own; `prismhost -F MODEL.obj -T` does the same after its
# 1 s start-up timer) next to the
# Open Asset Import Library's command-line tool (`assimp export MODEL.obj
# OUT.stl -fstlb`, Debian package assimp-utils, installed here when missing),
# on the largest OBJ of the shared sample models, on a generated UV sphere
# of about 1,000,000 triangles, on the same sphere as a 3MF package whose
# triangles take their colours from a colour group and as a binary
# little-endian PLY with a colour at every vertex (about 20 MB). Wall time
# and peak resident memory from GNU time, best and median of RUNS rounds
# (default 3) in which the two programs take turns; both include starting
# the program, reading the model and writing the STL. "ratio" is assimp's
# best wall time over ours.
#
#   [RUNS=5] tools/bench/mesh_bench.sh [BUILD_DIR] [MODEL.obj|MODEL.3mf|MODEL.ply ...]
#
# BUILD_DIR defaults to build/. Without models: ../shared/models'
# skull.obj (when present) and the generated spheres.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
[ -d "$build" ] || { echo "no build folder $build (run scripts/build.sh first)" >&2; exit 2; }
build=$(cd "$build" && pwd)
cmake --build "$build" --target mesh_bench make_obj_sphere make_3mf_sphere make_ply_sphere -j3 >/dev/null

need=()
command -v assimp >/dev/null || need+=(assimp-utils)
[ -x /usr/bin/time ] || need+=(time)
if ((${#need[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/mesh_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
models=()
for m in "$@"; do models+=("$(realpath "$m")"); done
if ((${#models[@]} == 0)); then
  for shared in "$root/../shared" "$root/../../shared"; do
    skull=$shared/models/odedstein-meshes/skull/skull.obj
    if [ -f "$skull" ]; then
      models+=("$(realpath "$skull")")
      break
    fi
  done
  "$build/bin/make_obj_sphere" "$work/sphere1m.obj" 40 1000000 >/dev/null
  models+=("$work/sphere1m.obj")
  "$build/bin/make_3mf_sphere" "$work/sphere1m.3mf" 40 1000000 >/dev/null
  models+=("$work/sphere1m.3mf")
  "$build/bin/make_ply_sphere" "$work/sphere1m.ply" 40 1000000 >/dev/null
  models+=("$work/sphere1m.ply")
fi

# One timed run: "seconds peak_kB".
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; cat "$work/time.txt" >&2; return 1; }
  cat "$work/time.txt"
}
# The best (with its peak) and the median wall time of "seconds peak_kB" lines.
summary() {
  local sorted
  sorted=$(sort -n)
  echo "$(head -1 <<<"$sorted") $(sed -n "$(((runs + 1) / 2))p" <<<"$sorted" | cut -d' ' -f1)"
}

runs=${RUNS:-3}
printf '| model | triangles | prismhost wall | median | prismhost peak | assimp wall | median | assimp peak | ratio |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for model in "${models[@]}"; do
  run=$work/run
  rm -rf "$run"
  mkdir -p "$run"
  cp "$model" "$run/"
  mtl=${model%.*}.mtl
  [ -f "$mtl" ] && cp "$mtl" "$run/"
  name=$(basename "$model")
  case $name in
    *.obj) triangles=$(awk '/^f /{n += NF - 3} END{print n}' "$run/$name") ;;
    *) triangles=$(cd "$run" && "$build/bin/mesh_bench" "$name" | sed -n 's/.*: \([0-9]*\) facets.*/\1/p') ;;
  esac
  # The two programs take turns, so that a change in the machine's load
  # falls on both.
  ours=() theirs=()
  for ((i = 0; i < runs; ++i)); do
    ours+=("$(cd "$run" && QT_QPA_PLATFORM=offscreen timed "$build/bin/mesh_bench" "$name")") || exit 1
    [ -s "$run/convertedobj.stl" ] || { echo "prismhost wrote no STL for $name" >&2; exit 1; }
    theirs+=("$(cd "$run" && timed assimp export "$name" out.stl -fstlb)") || exit 1
  done
  read -r ps pk pm < <(printf '%s\n' "${ours[@]}" | summary)
  read -r as ak am < <(printf '%s\n' "${theirs[@]}" | summary)
  printf '| %s | %s | %s s | %s s | %d MB | %s s | %s s | %d MB | %.2f |\n' "$name" "$triangles" "$ps" "$pm" $((pk / 1024)) \
    "$as" "$am" $((ak / 1024)) "$(awk "BEGIN{print $as / $ps}")"
done
echo "machine: $(nproc) processors, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1 /proc/loadavg)"
echo "assimp: $(dpkg-query -W -f='${Version}' assimp-utils 2>/dev/null)"
