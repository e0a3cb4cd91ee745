#!/usr/bin/env bash
# The main job on the sample mailer directory, without any typing: installs
# what is missing and builds (scripts/setup.sh), copies examples/ to a
# scratch directory so the tree stays clean, writes there a sample log of the
# six months before today (from the first day of the month six months back to
# yesterday) and runs `mtally s m` with the century window set
# (PIVOTYEAR=80), so that the summary report covers last month, with its web
# page beside it (REPORTFORMATS=html). Ends with the report on the screen
# and the name of the page.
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
first=$(date -d "$(date +%Y-%m-01) -6 months" +%Y%m%d)
days=$(( ($(TZ=UTC date -d "$(date +%F)" +%s) - $(TZ=UTC date -d "$first" +%s)) / 86400 ))
examples/make_log "$bin/dl3gen" "$dir" "$first" "$days" >/dev/null
echo "Sample mailer directory: $dir (the report file lands there too)"

cd "$dir"
status=0
PIVOTYEAR=80 REPORTFORMATS=html "$bin/mtally" s m </dev/null || status=$?
[ "$status" -eq 0 ] || echo "mtally ended with exit status $status"
for page in "$dir"/*.html; do
  [ -e "$page" ] && echo "The report as a web page: $page"
done
exit "$status"
