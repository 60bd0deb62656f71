#!/bin/sh
# For those who use the programs and do not run the tests: installs only what
# building needs (no GoogleTest, fuzzing compiler, browser or PostgreSQL
# server) and builds the programs into build/ (programs in build/bin).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build-only
scripts/build.sh --no-tests
