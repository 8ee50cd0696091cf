#!/usr/bin/env bash
# Runs the agent against the development broker on this machine: installs what is missing,
# builds both and the stand-ins, writes the agent's configuration into dev-run/, starts the
# broker on a free port of 127.0.0.1 and the agent beside it, and leaves the broker's prompt to
# the person.
# Ctrl+C, Ctrl+D or `quit` stops both.
# VEK_JOBS sets the number of parallel build jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VEK_JOBS:-$(nproc)}

run="$root/dev-run"
mkdir -p "$run/log" "$run/init" "$run/autorun" "$run/tags" "$run/data" "$run/config" "$run/vek-state"

bash scripts/setup.sh
# The configuration step's notes are kept out of the way unless it fails.
if ! cmake --preset default >"$run/configure.txt" 2>&1; then
  cat "$run/configure.txt" >&2
  exit 1
fi
cmake --build --preset default -j "$jobs" --target vek-agent dev-broker stand-ins

# A TOML basic string.
toml_string() {
  local text=${1//\\/\\\\}
  printf '"%s"' "${text//\"/\\\"}"
}

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$run/agent.conf" <<EOF
# Written by scripts/run-dev.sh at each start.
version = "1"

[agent]
broker_host = "127.0.0.1"
broker_port = $port
ca_file = $(toml_string "$run/broker/ca.pem")
tls_strict = true
vek_root = $(toml_string "$root/build/tools/stand-ins/vek")
init_folder = $(toml_string "$run/init")
autorun_folder = $(toml_string "$run/autorun")
tags_folder = $(toml_string "$run/tags")
broker_update_interval = 15

[log]
level = "debug"
directory = $(toml_string "$run/log")
EOF

broker_pid=
agent_pid=
stop() {
  trap - INT TERM HUP EXIT
  # An interrupt asks each of them for a clean stop; Ctrl+C has often sent it already.
  for pid in $agent_pid $broker_pid; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in $agent_pid $broker_pid; do wait "$pid" 2>/dev/null || true; done
  printf '\nStopped. The log of the agent is %s, its console output %s.\n' "$run/log/agent.log" "$run/agent.out"
}
trap 'stop; exit 130' INT TERM HUP
trap stop EXIT

# The broker reads the person's terminal; it runs in the background only so that the agent
# can start once the broker listens.
"$root/build/tools/dev-broker" --folder "$run/broker" --port "$port" 0<&0 &
broker_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$broker_pid" 2>/dev/null || exit 1
  sleep 0.1
done

# The stand-ins for powershell, cmd and schtasks.exe come first on the agent's PATH; its
# folders of state are those of dev-run/.
PATH="$root/build/tools/stand-ins:$PATH" XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config" \
  VEK_STANDIN_STATE="$run/vek-state" \
  "$root/build/vek-agent" exec --config "$run/agent.conf" </dev/null >"$run/agent.out" 2>&1 &
agent_pid=$!

wait "$broker_pid" || true
