#!/bin/sh
# Installs what building needs and is missing, builds the three programs
# (not the tests: scripts/test.sh builds and runs those), and runs them on
# copies of the example folders in build/examples/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build-only
scripts/build.sh --no-tests ballmap platewatch ballplate-trend

rm -rf build/examples
mkdir -p build/examples
cp -r examples/* build/examples/

status=0
run() {
  program="$1"
  folder="build/examples/$2"
  echo "== $program $folder"
  # Each check is also added to a history, which the trend program reads.
  if "build/bin/$program" --dir "$folder" --history build/examples/history.db \
      --machine EXAMPLE-CMM > "$folder/listing.txt"; then
    echo "   report saved: $(ls "$folder"/*.bmp)"
  else
    echo "   exit status $? (see the messages above)"
    status=1
  fi
}
run ballmap ballmap
run platewatch platewatch-pair
run platewatch platewatch-chain

# The trends of the three checks: signal lines on stdout (the pair example
# has a pair outside A + L/K, so one signal and exit status 1 are expected)
# and the page for a browser.
echo "== ballplate-trend build/examples/history.db"
trend=0
build/bin/ballplate-trend --history build/examples/history.db \
  --html build/examples/trends.html --png build/examples/trends.png || trend=$?
if [ "$trend" -le 1 ]; then
  echo "   trend page saved: build/examples/trends.html (exit status $trend)"
else
  echo "   exit status $trend (see the messages above)"
  status=1
fi
exit $status
