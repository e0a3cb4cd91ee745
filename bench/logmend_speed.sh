#!/usr/bin/env bash
# logmend against copying its log, with the screen on a pseudo-terminal.
#
#   bench/logmend_speed.sh                 build in build-bench, 5 rounds
#   RUNS=9 BUILD_DIR=dir bench/logmend_speed.sh
#
# Cases: a clean log of 2,450,000 records (100.45 MB), target <= 4 times
# the baseline; 10 MB of stray bytes with no record start, target <= 40
# times. Baseline: `cat HUBMAIL.DL3 > copy && sync copy` on the same file,
# run alternately with logmend in the same rounds. logmend runs under
# `script -qc`, so its standard output is a terminal and the timed path
# includes the drawing. The peak memory (limit 64 MB) comes from an untimed
# round under /usr/bin/time. The beep at the end pauses 0.44 s on a
# terminal, as the DOS speaker did; the last two columns leave that pause
# out. Figures are printed, never checked.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-5}
build_dir=${BUILD_DIR:-build-bench}

# A new build directory is made without tests; an existing one keeps its
# settings.
if [ -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" >/dev/null
else
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMTALLY_TESTS=OFF >/dev/null
fi
cmake --build "$build_dir" --target logmend dl3gen -j"$(nproc)" >/dev/null
bin=$root/$build_dir/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/logmend-bench.XXXXXX")
trap 'cd /; rm -rf "$work"' EXIT
cd "$work"
mkdir clean stray
"$bin/dl3gen" --records 2450000 --no-aut clean >/dev/null
"$bin/dl3gen" --stray 10000000 --seed 3 --no-aut stray >/dev/null
for d in clean stray; do cp "$d/HUBMAIL.DL3" "$d.input"; done

# Puts the input back and drops what a run left.
restore() { (cd "$work/$1" && rm -f DL3.BAK DL3.TMP copy && cp "../$1.input" HUBMAIL.DL3 && sync); }
# Microseconds that a command takes.
timed() {
  local t0=${EPOCHREALTIME/./}
  eval "$1" >/dev/null 2>&1
  local t1=${EPOCHREALTIME/./}
  echo $((t1 - t0))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

program="script -qec $bin/logmend /dev/null"
baseline="cat HUBMAIL.DL3 > copy && sync copy"
printf '%-28s %9s %9s %7s %7s %8s %10s %7s\n' case "prog ms" "base ms" ratio target "peak MB" "-beep ms" ratio
for case in "clean 4 clean log of 100 MB" "stray 40 10 MB of stray bytes"; do
  read -r dir target name <<<"$case"
  restore "$dir"
  (cd "$dir" && script -qec "/usr/bin/time -f %M -o $work/peak.kb $bin/logmend" /dev/null >/dev/null)
  cmp -s "$dir/DL3.BAK" "$dir.input" || echo "logmend did not keep the input as DL3.BAK" >&2
  p=() b=()
  for ((i = 0; i < runs; i++)); do
    restore "$dir"
    b+=("$(cd "$dir" && timed "$baseline")")
    restore "$dir"
    p+=("$(cd "$dir" && timed "$program")")
  done
  awk -v n="$name" -v p="$(median "${p[@]}")" -v b="$(median "${b[@]}")" -v t="$target" -v k="$(tail -1 peak.kb)" \
    'BEGIN { q = p - 440000; printf "%-28s %9.1f %9.1f %7.2f %7s %8.1f %10.1f %7.2f\n",
             n, p / 1000, b / 1000, p / b, "<=" t, k / 1024, q / 1000, q / b }'
done
