#!/usr/bin/env bash
# The run script and the programs agree on where the virtual drive's link is: the path that
# `scripts/run --help` prints is the one `fnstand-cli ports` lists once something is there, for
# a session with a runtime folder and for one without.
#   run_link_test.sh SOURCE_DIR FNSTAND_CLI
set -euo pipefail
src=$1 cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {
  local what=$1
  shift
  local link
  link=$(env "$@" bash "$src/scripts/run" --help | sed -n 's/^The virtual drive.s link: //p')
  [ -n "$link" ] || { echo "FAIL $what: --help names no link"; exit 1; }
  case $link in "$work"/*) ;; *) echo "FAIL $what: $link is outside $work"; exit 1 ;; esac
  if env "$@" FNSTAND_PORTS= "$cli" ports | grep -qxF "$link"; then
    echo "FAIL $what: $link listed before it exists"
    exit 1
  fi
  mkdir -p "$(dirname "$link")"
  ln -s /dev/null "$link"
  env "$@" FNSTAND_PORTS= "$cli" ports | grep -qxF "$link" || {
    echo "FAIL $what: fnstand-cli ports does not list $link"
    exit 1
  }
  rm -f "$link"
  echo "ok $what: $link"
}

check "runtime folder" XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
check "data folder" -u XDG_RUNTIME_DIR FNSTAND_DATA_DIR="$work/data" HOME="$work/home"
check "home" -u XDG_RUNTIME_DIR -u FNSTAND_DATA_DIR -u XDG_DATA_HOME HOME="$work/home"
