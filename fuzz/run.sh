#!/bin/bash
# Builds the libFuzzer targets (build-fuzz: clang, ASan+UBSan, -DSKRIB_FUZZ=ON)
# and runs every one of them, one after the other on one core, then prints a
# table: target | executions | findings | seconds.
#
# usage: bash fuzz/run.sh [--long] [--no-build] [TARGET...]
#   (default)   smoke run: 20,000 executions per target from its seeds
#               (fuzz/corpus/<target>/) with a fixed seed, in a fresh working
#               corpus: the same inputs every time, well under a minute in all
#   --long      10,000,000 executions per target with a random seed; what
#               the fuzzer learns is kept in build-fuzz/fuzz-work/long/<target>/
#               and used again by the next long run
#   --no-build  run the targets as they are built
#   TARGET...   only these targets (names as in fuzz/CMakeLists.txt)
# Environment: SKRIB_FUZZ_RUNS overrides the executions per target.
#
# A finding (a crash, a sanitizer report, a broken invariant, a time-out or
# a leak) keeps its input in build-fuzz/findings/<target>/ and the run's
# output in build-fuzz/fuzz-logs/<target>.log; the script then exits 1.
# Reproduce one with: build-fuzz/fuzz/bin/<target> <input>
# The table is also written to build-fuzz/fuzz-results.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=smoke
build_step=1
only=()
for arg in "$@"; do
  case $arg in
    --long) mode=long ;;
    --no-build) build_step= ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz/run.sh: unknown option $arg" >&2; exit 2 ;;
    *) only+=("$arg") ;;
  esac
done

build=$root/build-fuzz
if [ -n "$build_step" ]; then
  bash tools/deps.sh clang libclang-rt-14-dev
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSKRIB_FUZZ=ON \
    "${launcher[@]}" >/dev/null
  cmake --build "$build" --target fuzz_all -j"$(nproc)" >/dev/null
fi

list=$build/fuzz/targets.txt
[ -f "$list" ] || { echo "fuzz/run.sh: no $list (build first)" >&2; exit 2; }
mapfile -t targets < <(grep -v '^$' "$list")
if [ ${#only[@]} -gt 0 ]; then
  for t in "${only[@]}"; do
    grep -qx "$t" "$list" || { echo "fuzz/run.sh: no target $t" >&2; exit 2; }
  done
  targets=("${only[@]}")
fi

if [ "$mode" = long ]; then
  runs=${SKRIB_FUZZ_RUNS:-10000000}
  seed=()
else
  runs=${SKRIB_FUZZ_RUNS:-20000}
  seed=(-seed=1)
fi
# Sanitizer reports end the run with the input kept; LSan checks for leaks
# after each input that allocated. A small quarantine for freed memory (the
# targets' inputs never keep memory for long) saves page faults and RSS:
# about half the time per execution on a shared machine.
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:verify_asan_link_order=0:quarantine_size_mb=16"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

mkdir -p "$build/fuzz-logs"
table="| target | executions | findings | seconds |
|---|---:|---:|---:|"
failed=0
for t in "${targets[@]}"; do
  work=$build/fuzz-work/$mode/$t
  findings=$build/findings/$t
  log=$build/fuzz-logs/$t.log
  [ "$mode" = smoke ] && rm -rf "$work"
  mkdir -p "$work" "$findings"
  before=$(find "$findings" -type f | wc -l)
  start=$(date +%s)
  status=0
  # New inputs go into the working corpus (the first folder), never into
  # the seeds; the target's own output (diagnostic lines) is closed.
  "$build/fuzz/bin/$t" "$work" "$root/fuzz/corpus/$t" -runs="$runs" "${seed[@]}" \
    -print_final_stats=1 -close_fd_mask=1 -timeout=10 -artifact_prefix="$findings/" >"$log" 2>&1 || status=$?
  seconds=$(( $(date +%s) - start ))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(( $(find "$findings" -type f | wc -l) - before ))
  if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then
    found=1 # ended without leaving an input (see the log)
  fi
  if [ "$found" -gt 0 ]; then
    failed=1
    echo "fuzz/run.sh: $t: finding (exit $status), see $log and $findings/" >&2
    grep -m1 -E 'ERROR|runtime error|deadly signal' "$log" >&2 || true
  fi
  table+="
| $t | ${executions:-?} | $found | $seconds |"
done

echo "$table" | tee "$build/fuzz-results.md"
if [ "$failed" -ne 0 ]; then
  echo "fuzz/run.sh: findings" >&2
  exit 1
fi
