#!/usr/bin/env bash
# The main job on the sample mailer directory, without any typing: installs
# what is missing and builds (scripts/setup.sh), copies examples/ to a
# scratch directory so the tree stays clean, writes there a sample log of the
# six months before today (from the first day of the month six months back to
# yesterday) and runs `mtally s m` with the century window set
# (PIVOTYEAR=80), so that the summary report covers last month, with its web
# page beside it (REPORTFORMATS=html). Ends with the report on the screen
# and the name of the page. Each command is shown before it runs.
#
# The scratch directory is removed at the end; with --keep it stays, and
# its name is said. EXAMPLE_BIN_DIR names built programs to run instead of
# building.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${BUILD_DIR:-build}
keep=false
case "${1:-}" in
  --keep) keep=true ;;
  "") ;;
  *) echo "usage: scripts/example.sh [--keep]" >&2; exit 2 ;;
esac

# Shows a command as a shell would take it, before it runs.
show() {
  printf '$'
  printf ' %q' "$@"
  printf '\n'
}

if [ -n "${EXAMPLE_BIN_DIR:-}" ]; then
  bin=$EXAMPLE_BIN_DIR
else
  echo "Building into $build_dir (this takes a while the first time)..."
  build_log=$(mktemp)
  show bash scripts/setup.sh "$build_dir"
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
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/mtally-example.XXXXXX")
if $keep; then
  echo "Sample mailer directory: $dir (kept, with the report file)"
else
  trap 'rm -rf "$dir"; echo "Removed the sample mailer directory $dir (scripts/example.sh --keep keeps it)"' EXIT
  echo "Sample mailer directory: $dir (removed at the end)"
fi
first=$(date -d "$(date +%Y-%m-01) -6 months" +%Y%m%d)
days=$(( ($(TZ=UTC date -d "$(date +%F)" +%s) - $(TZ=UTC date -d "$first" +%s)) / 86400 ))
show cp examples/hubmail.aut "$dir"/
cp examples/hubmail.aut "$dir"/
show examples/make_log "$bin/dl3gen" "$dir" "$first" "$days"
examples/make_log "$bin/dl3gen" "$dir" "$first" "$days" >/dev/null

show cd "$dir"
cd "$dir"
status=0
echo "\$ PIVOTYEAR=80 REPORTFORMATS=html $(printf '%q' "$bin/mtally") s m"
PIVOTYEAR=80 REPORTFORMATS=html "$bin/mtally" s m </dev/null || status=$?
[ "$status" -eq 0 ] || echo "mtally ended with exit status $status"
for page in "$dir"/*.html; do
  if [ -e "$page" ]; then
    if $keep; then
      echo "The report as a web page: $page"
    else
      echo "The report as a web page: $page (removed with the directory; --keep keeps it)"
    fi
  fi
done
exit "$status"
