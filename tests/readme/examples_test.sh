#!/usr/bin/env bash
# The command-line examples of the README run as written, top to bottom, against a virtual drive
# and test servers of their own: every indented command line of its "The command line" section
# (continuation lines joined), with the README's make run ports and /tmp paths moved into a
# scratch folder so that parallel runs and a make run of the user's own never meet.
#   examples_test.sh SOURCE_DIR FNSTAND_CLI FNSIM
set -euo pipefail
src=$1 cli=$2 fnsim=$3
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in ${pids[@]+"${pids[@]}"}; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in ${pids[@]+"${pids[@]}"}; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The examples name build/cli/fnstand-cli, build/sim/fnsim and files of the source tree.
mkdir -p "$work/run/build" "$work/tmp" "$work/home"
ln -s "$(dirname "$cli")" "$work/run/build/cli"
ln -s "$(dirname "$fnsim")" "$work/run/build/sim"
ln -s "$src/tests" "$work/run/tests"
ln -s "$src/contrib" "$work/run/contrib"

# start VAR NAME ARGS...: starts fnsim ARGS... and puts the first line it prints (the port or
# the pty) into VAR, waiting at most 10 s for it.
start() {
  local var=$1 name=$2
  shift 2
  : >"$work/$name.out"
  "$fnsim" "$@" >"$work/$name.out" 2>"$work/$name.log" &
  pids+=($!)
  local line="" _
  for _ in $(seq 100); do
    IFS= read -r line <"$work/$name.out" && [ -n "$line" ] && break
    line=""
    sleep 0.1
  done
  [ -n "$line" ] || { echo "FAIL fnsim $name did not start:"; cat "$work/$name.log"; exit 1; }
  printf -v "$var" '%s' "$line"
}
start ofd ofd ofd --port 0
start ism ism ism --port 0
start okp okp okp --port 0
start pty drive drive --state "$work/drive.state" --link "$work/fn-link"

awk '
  /^## The command line/ { on = 1; next }
  /^## / { on = 0 }
  !on || !/^    +[^ ]/ { next }
  {
    text = $0
    sub(/^ +/, "", text)
    sub(/ +$/, "", text)
    cur = (cur == "") ? text : cur " " text
    if (cur ~ /\\$/) { sub(/ *\\$/, "", cur); next }
    print cur
    cur = ""
  }
' "$src/README.md" >"$work/examples"
count=$(wc -l <"$work/examples")
[ "$count" -ge 30 ] || { echo "FAIL only $count examples found in the README"; exit 1; }

{
  echo "cd '$work/run'"
  echo "export HOME='$work/home' FN='$work/fn-link' FNSTAND_PORTS="
  # What an example left running in the background stops with the run.
  echo 'trap '"'"'kill $(jobs -p) 2>/dev/null || true'"'"' EXIT'
  n=0
  while IFS= read -r example; do
    n=$((n + 1))
    case $example in
      tshark\ *) command -v tshark >/dev/null || continue ;;
    esac
    example=${example//\/tmp\//$work/tmp/}
    example=${example//127.0.0.1:7902/127.0.0.1:$ofd}
    example=${example//127.0.0.1:21701/127.0.0.1:$ism}
    example=${example//127.0.0.1:26101/127.0.0.1:$okp}
    printf 'echo %q\n' "example $n: $example"
    if [[ $example == *' &' ]]; then
      # A drive or board of the example's own: on once it prints its pty.
      printf '%s\n' "${example% &} >'$work/bg$n.out' 2>'$work/bg$n.log' &"
      printf 'for _ in $(seq 100); do [ -s %q ] && break; sleep 0.1; done\n' "$work/bg$n.out"
    else
      printf '{ %s\n} >%q 2>%q || { echo "FAIL example %d exits $?:"; tail -5 %q; exit 1; }\n' \
        "$example" "$work/out$n" "$work/err$n" "$n" "$work/err$n"
    fi
  done <"$work/examples"
} >"$work/examples.sh"
bash "$work/examples.sh"
echo "ok: $count examples"
