#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# and builds the programs into build/ (or the directory given as $1).
# apt-get waits up to 10 minutes for a package manager lock that another
# apt-get or an automatic update holds. Whatever fails, the last line says
# which step it was.
set -uo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "setup.sh: $1 failed${2:+: $2}" >&2
  exit 1
}

needed=(cmake g++ make libgtest-dev faketime strace libsqlite3-dev nlohmann-json3-dev tidy python3-html5lib chromium
  poppler-utils)
# What a build of its own needs besides, e.g. clang for .ci/run's clang build.
# shellcheck disable=SC2206
needed+=(${MTALLY_EXTRA_PACKAGES:-})
missing=()
for package in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || fail "installing ${missing[*]}" "not root and no sudo"
    sudo="sudo"
  fi
  lock_wait=(-o DPkg::Lock::Timeout=600)
  # The package lists have a lock of their own, which older apt does not
  # wait for: try again while it is held.
  for attempt in $(seq 1 60); do
    if update_output=$($sudo apt-get "${lock_wait[@]}" update -qq 2>&1); then
      break
    fi
    if [ "$attempt" -lt 60 ] && grep -q "Could not get lock" <<<"$update_output"; then
      [ "$attempt" -eq 1 ] && echo "Waiting for another package manager to let go of its lock..."
      sleep 10
      continue
    fi
    echo "$update_output" >&2
    fail "updating the package lists (apt-get update)"
  done
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock_wait[@]}" install -y -qq "${missing[@]}" ||
    fail "installing ${missing[*]} (apt-get install)"
fi

build_dir=${1:-build}
shift || true
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null || fail "configuring the build (cmake -S . -B $build_dir)"
cmake --build "$build_dir" -j"$(nproc)" || fail "the build (cmake --build $build_dir)"
