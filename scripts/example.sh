#!/usr/bin/env bash
# The main job on the sample mailer directory, without any typing: installs
# what is missing and builds (scripts/setup.sh), copies examples/ to a
# scratch directory so the tree stays clean, writes the sample log there and
# runs `mtally s m` as if today were 03-10-1995, so that the summary report
# covers February 1995, the month before. Ends with the report on the screen.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${BUILD_DIR:-build}

echo "Building into $build_dir (this takes a while the first time)..."
build_log=$(mktemp)
if ! bash scripts/setup.sh "$build_dir" >"$build_log" 2>&1; then
  tail -30 "$build_log"
  # setup.sh's last line names the step that failed: the packages, the
  # configuration or the build itself.
  failed=$(grep '^setup.sh: ' "$build_log" | tail -1)
  echo "${failed:-setup.sh failed} (the whole output is in $build_log)"
  exit 1
fi
rm -f "$build_log"
bin=$root/$build_dir/bin

dir=$(mktemp -d "${TMPDIR:-/tmp}/mtally-example.XXXXXX")
cp examples/hubmail.aut "$dir"/
examples/make_log "$bin/dl3gen" "$dir" >/dev/null
echo "Sample mailer directory: $dir (the report file lands there too)"

cd "$dir"
status=0
faketime '1995-03-10 12:00:00' "$bin/mtally" s m </dev/null || status=$?
[ "$status" -eq 0 ] || echo "mtally ended with exit status $status"
exit "$status"
