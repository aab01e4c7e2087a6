#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (build-fuzz) and runs
# them side by side, each for a short bounded time on a copy of its seed
# corpus, so that the repository's corpus stays as it is.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# A crash, a leak or a hang fails the run; the input that caused it is left
# in build-fuzz/findings/TARGET/ and the end of the target's log is shown.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
all=(env_file options num_mask date_mask load_text native_pair flat_import net_recv net_pack terminal_input stmt_line)
all+=(dict_compile)
all+=(ctl_text)
all+=(net_serve)
all+=(module_file)
all+=(calc_expr)
all+=(native_journal)
all+=(suspend_file)
all+=(demo_module)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON >/dev/null
ninja -C build-fuzz fuzz-targets

# Options of one target.  A damaged jump in the demo's module can make the
# run loop for ever, as the module says, which is no fault: demo_module runs
# its inputs in child processes (fork mode) whose timeouts do not count;
# its crashes and leaks still do.
declare -A extra=([demo_module]="-fork=1 -ignore_timeouts=1")

# One run; the targets change into a work directory of their own, so every
# path given to them is absolute.
run_target() {
  local t=$1 work=$PWD/build-fuzz/fuzz-runs/$1 findings=$PWD/build-fuzz/findings/$1
  rm -rf "$work" "$findings"
  mkdir -p "$work/corpus" "$findings"
  cp tests/fuzz/corpus/"$t"/* "$work/corpus/"
  # Standard output and error of the engine are closed (close_fd_mask=3);
  # the fuzzer's and the sanitizers' reports still reach the log.  The
  # target's work directory is made under the run's own directory, so that
  # one left by a crash is removed with it.  The program is named by its
  # full path: in fork mode the fuzzer starts it again from the target's
  # work directory.
  TMPDIR="$work" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    "$PWD/build-fuzz/bin/${t}_fuzz" ${extra[$t]:-} -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$work/corpus" >"$work/log" 2>&1
}

declare -A pids
for t in "${targets[@]}"; do
  run_target "$t" &
  pids[$t]=$!
done
failed=()
for t in "${targets[@]}"; do
  log=build-fuzz/fuzz-runs/$t/log
  if wait "${pids[$t]}"; then
    echo "== fuzz $t (${seconds}s): $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs"
  else
    failed+=("$t")
    echo "== fuzz $t (${seconds}s): FAILED"
    tail -n 60 "$log"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]} (inputs in build-fuzz/findings/)" >&2
  exit 1
fi
