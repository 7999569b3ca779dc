#!/usr/bin/env bash
# The bash completion of fnstand-cli against this build's program: commands, global and
# per-command options, press's button names and the port list.
#   completion_test.sh SOURCE_DIR FNSTAND_CLI
set -uo pipefail
src=$1 cli=$2
# shellcheck source=/dev/null
source "$src/packaging/fnstand-cli.bash"
export FNSTAND_PORTS=/tmp/fnstand-completion-port
failed=0

# complete WORD... : COMPREPLY for the last word, as TAB after it would give.
complete_words() {
  COMP_WORDS=("$cli" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _fnstand_cli
}
# expect "what" WANTED UNWANTED -- WORD... : every wanted word offered, no unwanted one.
expect() {
  local what=$1 wanted=$2 unwanted=$3
  shift 4
  complete_words "$@"
  local w
  for w in $wanted; do
    printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$w" || {
      echo "FAIL $what: $w not offered (got: ${COMPREPLY[*]})"
      failed=1
    }
  done
  for w in $unwanted; do
    if printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$w"; then
      echo "FAIL $what: $w offered"
      failed=1
    fi
  done
}

expect "commands" "ports press keys-update read-message mark" "--port" -- ""
expect "commands by prefix" "read-message raw regreport" "ports" -- r
expect "global options" "--port --quiet --settings --set --yes --no --file" "--list" -- --
expect "after a global option" "press query" "" -- --quiet ""
expect "a command's options" "--compact --width" "--port" -- doc --
expect "press --list" "--list" "" -- --quiet press --l
expect "buttons by name" "Button30hClick ButtonConnectClick ButtonDisconnectClick" "ports" -- press Button
expect "buttons after a value" "ButtonDisconnectClick" "" -- --port /dev/null --set EditPort=7902 press ButtonDis
expect "ports" "/tmp/fnstand-completion-port USB" "" -- --port ""
expect "x-report kinds" "full short unsent op" "" -- xreport ""
[ "$failed" = 0 ] && echo "ok"
exit "$failed"
