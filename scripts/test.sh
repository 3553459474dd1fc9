#!/usr/bin/env bash
# Sets up what is missing, then builds and runs every test: once in the normal
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# threaded pieces under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j"$jobs")

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVORLENT_SANITIZE=ON -DVORLENT_R_PACKAGE=OFF >/dev/null
cmake --build "$root/build-sanitize" -j"$jobs"
(cd "$root/build-sanitize" && ctest --output-on-failure -j"$jobs" -L cxx)

# The threaded pieces (pipes, the R process and its guardian, the input cache, the
# stand-in engine's workers, the command's signal watcher and its killed runs) once
# more under ThreadSanitizer.
threaded=(rtool_named_pipe_test rtool_process_manager_test rtool_record_spill_cache_test
          rtool_quicklz_buffered_test platform_os_services_test platform_guarded_process_test platform_fifo_test
          host_engine_test host_downstream_test plugin_stream_input_to_r_test
          plugin_output_consumers_test plugin_read_string_test plugin_run_stand_in_test
          plugin_plugin_entry_test cli_run_signals_test cli_run_killed_test
          cli_output_commit_test)
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DVORLENT_TSAN=ON -DVORLENT_R_PACKAGE=OFF >/dev/null
cmake --build "$root/build-tsan" -j"$jobs" --target "${threaded[@]}"
(cd "$root/build-tsan" && ctest --output-on-failure -j"$jobs" \
  -R '^(NamedPipe|Fifo|ServerReadsOrWrites/FifoTurns|ProcessManager|RecordSpillCache|QuickLzBuffered|ConcurrentQueue|Event|Descriptor|HostEngine|Downstream|StreamToR|OutputConsumers|ReadString|RunStandIn|EarlyStart|PluginEntry|EverySignal/RunSignals|EveryPhase/FirstSignal|EveryStream/ClosedStream|OutputCommit|GuardedProcess|WhileTheProgramIs/OwnerDeath|RunKilled|WhileR/RunKilledAt)\.')

# A bounded fuzz run of every reader of outside input (every <folder>/fuzz/<name>_fuzz.cpp).
if [ -x "$root/scripts/fuzz.sh" ]; then
  "$root/scripts/fuzz.sh"
fi
