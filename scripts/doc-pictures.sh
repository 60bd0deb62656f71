#!/bin/sh
# Makes the pictures of the README from the example folders: each program's
# report, and platewatch's annotated page, as PNG at 96 dpi in
# docs/pictures/. Usage: scripts/doc-pictures.sh [BUILD_DIR] (default build).
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
out=docs/pictures
# The examples run in a folder of a fixed name, which the annotated page
# shows in its header.
work=/tmp/ballplate-examples
rm -rf "$work"
mkdir -p "$work" "$out"
cp -r examples/* "$work/"
# The pages as a lab in a point locale sees them.
export LC_ALL=C

"$build/bin/ballmap" --dir "$work/ballmap" --png "$out/ballmap.png"
"$build/bin/platewatch" --dir "$work/platewatch-pair" --png "$out/platewatch-pair.png" > /dev/null
"$build/bin/platewatch" --dir "$work/platewatch-pair" --annotate --machine CMM-1 --plate P-25 \
  --measured-at 2026-03-01T08:30:00Z --png "$out/platewatch-annotated.png" > /dev/null
"$build/bin/ballmap" --dir "$work/ballmap" --annotate --machine CMM-1 --plate P-25 \
  --measured-at 2026-03-01T08:30:00Z --png "$out/ballmap-annotated.png"
rm -rf "$work"
ls -l "$out"
