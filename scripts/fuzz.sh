#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS
# (default 30), one after the other on one core. Usage:
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 600 ballmap_run
# New inputs collect in build-fuzz/corpus/<target>/ (the seeds of
# tests/fuzz/corpus/<target>/ are read too); a failing input is saved as
# build-fuzz/artifacts/<target>-crash-... and fails the script.
set -eu
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-30}"
[ $# -gt 0 ] && shift
TARGETS="${*:-number_text var_file nominal_spheres measured_positions nominal_distances \
measured_distances ballmap_run platewatch_run}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBALLPLATE_FUZZ=ON -DBALLPLATE_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "${JOBS:-$(nproc)}"

mkdir -p build-fuzz/artifacts
status=0
for target in $TARGETS; do
  mkdir -p "build-fuzz/corpus/$target"
  echo "== fuzz_$target for ${SECONDS_EACH}s"
  # The runs' own stderr (the failure sheets' causes) is closed; the
  # fuzzer's and the sanitizers' reports still come through into the log.
  log="build-fuzz/fuzz_$target.log"
  if "build-fuzz/bin/fuzz_$target" "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" \
      -dict=tests/fuzz/evaluation.dict -max_total_time="$SECONDS_EACH" -timeout=10 \
      -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/$target-" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$log" |
      sed 's/^/   /'
  else
    tail -n 60 "$log"
    echo "   fuzz_$target FAILED (the whole log: $log; the input: build-fuzz/artifacts/)"
    status=1
  fi
done
exit $status
