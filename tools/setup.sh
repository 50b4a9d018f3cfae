#!/usr/bin/env bash
# Installs every Debian package the project needs (quietly, and only what is
# missing), then configures and builds. Safe to run again at any time.
#   tools/setup.sh [--sanitize address|thread] [--build-dir DIR] [--no-build] [--bench-tools] [--werror]
# --bench-tools also installs the tools the benchmarks compare with (no test needs them).
# --werror builds with warnings as errors (WK_WERROR=ON), as tools/test.sh and CI do.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SANITIZE=""
BUILD_DIR=""
DO_BUILD=1
BENCH_TOOLS=0
WERROR=OFF
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) SANITIZE="$2"; shift 2 ;;
    --build-dir) BUILD_DIR="$2"; shift 2 ;;
    --no-build) DO_BUILD=0; shift ;;
    --bench-tools) BENCH_TOOLS=1; shift ;;
    --werror) WERROR=ON; shift ;;
    *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$BUILD_DIR" ]; then
  BUILD_DIR="$ROOT/build${SANITIZE:+-$SANITIZE}"
fi

PACKAGES=(
  # build and tests
  cmake ninja-build g++ pkg-config libgtest-dev
  # transport, TLS, GSS-API
  libcurl4-openssl-dev libssl-dev libkrb5-dev gss-ntlmssp
  # the window
  qt6-base-dev fonts-dejavu-core
  # real peers for the tests
  nginx-light python3 python3-pyftpdlib tinyproxy openssl curl
  # servers that want Negotiate or NTLM
  apache2 libapache2-mod-auth-gssapi python3-gssapi
  # benchmarks (zlib only there) and fuzzing
  zlib1g-dev clang libclang-rt-14-dev
  # the static checks of src/ (tools/run_clang_tidy.sh)
  clang-tidy
)
# The downloaders bench/wkget measures wkget against, and GNU time for their figures.
BENCH_PACKAGES=(aria2 axel time)
[ "$BENCH_TOOLS" -eq 1 ] && PACKAGES+=("${BENCH_PACKAGES[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # Debian's nginx package starts a system service on install; the tests run their
  # own, so keep the packaged one from starting (policy-rc.d answers "not now").
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ "$DO_BUILD" -eq 1 ] || exit 0
# Benchmarks are measured in the plain build only.
BENCH=ON
[ -n "$SANITIZE" ] && BENCH=OFF
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DWK_SANITIZE="$SANITIZE" -DWK_BENCH="$BENCH" -DWK_WERROR="$WERROR" >/dev/null
cmake --build "$BUILD_DIR" -- -k 0 | grep -vE '^\[[0-9]+/[0-9]+\] (Building|Linking)' || true
cmake --build "$BUILD_DIR" >/dev/null
