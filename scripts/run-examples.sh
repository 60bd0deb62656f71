#!/bin/sh
# Installs what is missing, builds, and runs both programs on copies of the
# example folders in build/examples/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

rm -rf build/examples
mkdir -p build/examples
cp -r examples/* build/examples/

status=0
run() {
  program="$1"
  folder="build/examples/$2"
  echo "== $program $folder"
  if "build/bin/$program" --dir "$folder" > "$folder/listing.txt"; then
    echo "   report saved: $(ls "$folder"/*.bmp)"
  else
    echo "   exit status $? (see the messages above)"
    status=1
  fi
}
run ballmap ballmap
run platewatch platewatch-pair
run platewatch platewatch-chain
exit $status
