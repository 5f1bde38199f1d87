# Sourced by the client benchmark scripts: a scratch folder and the list of
# processes to stop, both cleaned up however the script ends.
#   bench_scratch NAME   sets $scratch; append background pids to pids+=()
bench_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/gomoku-$1-XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
