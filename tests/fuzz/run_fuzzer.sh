#!/usr/bin/env bash
# Runs one fuzz harness as a test: its seeds first, then a fixed number of new inputs from a fixed
# random seed, so a run is the same each time. New inputs go to a corpus folder that starts empty;
# a failing input is kept beside it with the command that replays it.
#
#   run_fuzzer.sh <harness> <runs> <work folder> <seed folder>...
set -euo pipefail

harness=$1 runs=$2 work=$3
shift 3

rm -rf "$work/corpus" "$work/artifacts"
mkdir -p "$work/corpus" "$work/artifacts"

# Harnesses of parsers that read by path write every input to a file: on a memory file system
# that costs no disk time.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# -close_fd_mask=1 silences the parsers' own messages on standard output; the sanitizers and
# libFuzzer report on standard error.
status=0
"$harness" -seed=1 -runs="$runs" -timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=512 -close_fd_mask=1 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$@" || status=$?

if [ "$status" -ne 0 ]; then
  echo "" >&2
  echo "fuzz: $(basename "$harness") failed (exit status $status)." >&2
  for input in "$work"/artifacts/*; do
    [ -e "$input" ] || continue
    echo "fuzz: failing input: $input" >&2
    echo "fuzz: replay it with: $harness $input" >&2
  done
  exit 1
fi
