# What every scenario script sources first:
# - fail MESSAGE: the message (and what the script's scenario_report prints,
#   when it defines one) on standard error, and the end of the whole scenario
#   from any depth: the main shell, a $(...), a pipeline or a background job;
# - tshark and btmon that fail the scenario when they cannot do what was
#   asked (a filter or field they reject, a file they cannot read);
# - an exit path that stops every process the scenario started, then runs
#   what the script added with scenario_at_exit.
SCENARIO_PID=$$
# The scenario's standard error, whatever a call's own redirections are.
exec {SCENARIO_ERR}>&2
SCENARIO_AT_EXIT=()

# The processes below PID, parents before their children, into SCENARIO_TREE.
scenario_tree() {
  local t k kids
  for t in /proc/"$1"/task/*; do
    kids=()
    read -r -a kids 2> /dev/null < "$t/children"
    for k in "${kids[@]}"; do
      SCENARIO_TREE+=("$k")
      scenario_tree "$k"
    done
  done
}

# True while PID runs (a zombie has ended).
scenario_running() {
  local stat
  read -r stat 2> /dev/null < "/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

SCENARIO_BTVIRT_RUN=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../tools/btvirt-run")
# btvirt through tools/btvirt-run (which says why), its preload library from
# the bridge's build unless BTVIRT_RUN_BUILD names another. Started in the
# background, it replaces its subshell, so $! is btvirt:
#   scenario_btvirt -s > LOG 2>&1 &
scenario_btvirt() {
  local build=${BTVIRT_RUN_BUILD:-}
  [ -n "$build" ] || [ -z "${BRIDGE:-}" ] || build=$(realpath -m "$(dirname "$BRIDGE")/../..")
  BTVIRT_RUN_BUILD=$build exec "$SCENARIO_BTVIRT_RUN" "$@"
}

# Stops btvirt; fails when it had ended by itself (it crashed, and what
# failed on the phones followed from that).
#   scenario_stop_btvirt PID
scenario_stop_btvirt() {
  local status
  if ! scenario_running "$1"; then
    wait "$1"
    status=$?
    fail "btvirt ended by itself (status $status) while the phones ran"
  fi
  kill "$1" 2> /dev/null
}

# Ends every process the scenario started but the caller: SIGTERM, then
# SIGKILL for what still runs after 5 s.
scenario_stop() {
  local p i left
  SCENARIO_TREE=()
  scenario_tree "$SCENARIO_PID"
  local mine=()
  for p in "${SCENARIO_TREE[@]}"; do [ "$p" = "$BASHPID" ] || mine+=("$p"); done
  [ ${#mine[@]} -gt 0 ] || return 0
  kill -TERM "${mine[@]}" 2> /dev/null
  for ((i = 0; i < 50; i++)); do
    left=()
    for p in "${mine[@]}"; do scenario_running "$p" && left+=("$p"); done
    [ ${#left[@]} -gt 0 ] || return 0
    sleep 0.1
  done
  kill -KILL "${left[@]}" 2> /dev/null
  return 0
}

scenario_exit() {
  local status=$? c
  trap - EXIT
  scenario_stop
  for c in "${SCENARIO_AT_EXIT[@]}"; do eval "$c"; done
  exit "$status"
}
trap scenario_exit EXIT
trap 'exit 1' TERM INT

# For the hooks a runner calls, which report by their status: true once
# TEXT is in LOG N times (within 10 s), else a FAIL line and false.
#   scenario_wait_logged LOG TEXT N
scenario_wait_logged() {
  for _ in $(seq 200); do
    [ "$(grep -cF "$2" "$1")" -ge "$3" ] && return 0
    sleep 0.05
  done
  echo "FAIL: \"$2\" not logged $3 times"
  return 1
}

# Runs COMMAND (shell text) at the scenario's exit, after its processes ended.
scenario_at_exit() {
  SCENARIO_AT_EXIT+=("$1")
}

fail() {
  {
    echo "FAIL: $*"
    if declare -F scenario_report > /dev/null; then scenario_report; fi
  } 2>&"$SCENARIO_ERR" >&2
  # The main shell first: it takes the signal once what it waits for ends,
  # and would go on otherwise.
  if [ "$BASHPID" != "$SCENARIO_PID" ]; then
    kill -TERM "$SCENARIO_PID" 2> /dev/null
    scenario_stop
  fi
  exit 1
}

# tshark's output is kept until it ends, so that a reader that stops early
# (head) cannot make it fail.
tshark() {
  local out err status msg
  out=$(mktemp "${TMPDIR:-/tmp}/tshark.out.XXXXXX")
  err=$(mktemp "${TMPDIR:-/tmp}/tshark.err.XXXXXX")
  command tshark "$@" > "$out" 2> "$err"
  status=$?
  msg=$(grep -v '^Running as user' "$err")
  rm -f "$err"
  if [ "$status" != 0 ] || [ -n "$msg" ]; then
    rm -f "$out"
    fail "tshark $* (exit $status): $msg"
  fi
  cat "$out" 2> /dev/null
  rm -f "$out"
  return 0
}

# btmon reads a file it cannot open, or one that is no capture, as an empty
# one and exits 0: a file must be there and decode into at least one record.
btmon() {
  local a prev="" file="" out status
  for a; do
    [ "$prev" = -r ] && file=$a
    prev=$a
  done
  if [ -n "$file" ]; then
    [ -f "$file" ] && [ -r "$file" ] && [ -s "$file" ] || fail "btmon: no capture $file"
  fi
  out=$(mktemp "${TMPDIR:-/tmp}/btmon.out.XXXXXX")
  command btmon "$@" > "$out" 2>&1
  status=$?
  cat "$out" 2> /dev/null
  if [ "$status" != 0 ] || { [ -n "$file" ] && ! grep -q '^[<>@=] ' "$out"; }; then
    rm -f "$out"
    fail "btmon $* (exit $status) decodes nothing"
  fi
  rm -f "$out"
  return 0
}
