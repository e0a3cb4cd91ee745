#!/usr/bin/env bash
# Writes docs/report.png, the README's picture of the report page: the
# browser test's own screenshot of the sample month's page (light setting).
# Needs a build (scripts/setup.sh) and chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
MTALLY_KEEP_SCREENSHOT=$PWD/docs/report.png \
  "$build_dir/bin/e2e_report_page_test" --gtest_filter='ReportPageInBrowser.TheScreenshot*'
echo "Wrote docs/report.png"
