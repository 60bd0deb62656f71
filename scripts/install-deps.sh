#!/bin/sh
# Installs the Debian packages that building and testing need, when missing.
set -eu

PACKAGES="build-essential cmake pkg-config libcairo2-dev libfreetype-dev fonts-liberation2 \
googletest libgtest-dev locales nlohmann-json3-dev rapidjson-dev libssl-dev poppler-utils librsvg2-bin \
clang libclang-rt-14-dev python3 \
libcli11-dev chromium python3-websocket \
libsqlite3-dev libpq-dev postgresql postgresql-common"
[ $# -gt 0 ] && PACKAGES="$PACKAGES $*"

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing="$missing $package"
  fi
done

if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing:$missing"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
