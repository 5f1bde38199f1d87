#!/usr/bin/env bash
# Throughput of a cluster through HAProxy against 1..N nodes, each node pinned
# to its own two cores, HAProxy on two more, Redis on one, the load tool on the
# rest. Needs 2*N + 4 cores or more; run from the top of a release build.
#   bench/cluster/through_proxy.sh [max nodes, default 3] [matches at a time, default 200] [rounds, default 10]
set -euo pipefail
cd "$(dirname "$0")/../.."
max=${1:-3}; matches=${2:-200}; rounds=${3:-10}
cores=$(nproc)
(( cores >= 2 * max + 4 )) || { echo "through_proxy: $((2 * max + 4)) cores needed, $cores here"; exit 2; }
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
redis_port=$((19390 + RANDOM % 500)); proxy_port=$((redis_port + 1000))
proxy_cores="$((2 * max)),$((2 * max + 1))"; redis_core=$((2 * max + 2)); load_cores="$((2 * max + 3))-$((cores - 1))"
for n in $(seq "$max"); do
  taskset -c "$redis_core" redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no >"$work/redis.log" 2>&1 &
  redis=$!
  sleep 0.5
  nodes=(); pids=()
  for i in $(seq "$n"); do
    port=$((proxy_port + i))
    # Behind the proxy every player has the proxy's address: no per-address caps.
    taskset -c "$((2 * i - 2)),$((2 * i - 1))" build/server/gomoku-server --port "$port" --threads 2 \
      --redis "redis://127.0.0.1:$redis_port" --node-id "n$i" --web-root none --log-level warn \
      --max-connections-per-address 1000000 --rooms-per-address 1000000 >"$work/n$i.log" 2>&1 &
    pids+=($!); nodes+=("n$i=127.0.0.1:$port")
  done
  sleep 1
  scripts/haproxy-config --listen "127.0.0.1:$proxy_port" "${nodes[@]}" >"$work/haproxy.cfg"
  taskset -c "$proxy_cores" haproxy -f "$work/haproxy.cfg" -db >"$work/haproxy.log" 2>&1 &
  proxy=$!
  sleep 2
  echo "== $n node(s)"
  taskset -c "$load_cores" build/server/gomoku-load --url "ws://127.0.0.1:$proxy_port" --matches "$matches" \
    --rounds "$rounds" --threads 6 --timeout 60 | grep -E "completed|moves:|p99"
  kill "$proxy" "${pids[@]}" "$redis" 2>/dev/null || true
  wait "$proxy" "${pids[@]}" "$redis" 2>/dev/null || true
done
