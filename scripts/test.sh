#!/usr/bin/env bash
# Builds everything and runs the whole test suite with ctest: one line per
# test program, every failed test with its output in full, and the totals
# on the last line ("N passed, N failed, N skipped"). Exits non-zero when a
# test fails. The build's output goes to BUILD_DIR/setup.log, the whole
# output of ctest to BUILD_DIR/Testing/ctest-output.txt.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
mkdir -p "$build_dir/Testing"
setup_log=$build_dir/setup.log
echo "Building into $build_dir (the build's output goes to $setup_log)..."
if ! bash scripts/setup.sh "$build_dir" "$@" >"$setup_log" 2>&1; then
  tail -30 "$setup_log"
  failed=$(grep '^setup.sh: ' "$setup_log" | tail -1)
  echo "${failed:-setup.sh failed}"
  echo "0 passed, 1 failed, 0 skipped"
  exit 1
fi

listing=$build_dir/Testing/ctest-listing.txt
run_log=$build_dir/Testing/ctest-output.txt
if ! ctest --test-dir "$build_dir" -N -V >"$listing" 2>&1; then
  cat "$listing"
  echo "0 passed, 1 failed, 0 skipped"
  exit 1
fi
echo "Running the tests, by test program:"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" >"$run_log" 2>&1
status=$?
awk -v run_log="$run_log" -v ctest_status="$status" -f scripts/ctest_summary.awk "$listing" "$run_log"
