# bash completion for fnstand-cli: its commands and options as its --help lists them, the
# buttons of `press` as `press --list` names them, and the ports of `fnstand-cli ports`. Asks
# the program being completed, so a build tree's fnstand-cli completes its own commands.
#   source packaging/fnstand-cli.bash      (the Debian package installs it for every shell)

# The --help text of the fnstand-cli on the command line.
_fnstand_cli_help() {
  "$1" --help 2>/dev/null
}

# The lines of one section of --help ("commands:" or "options:").
_fnstand_cli_section() {
  sed -n "/^$2:\$/,/^\$/p" <<<"$1" | sed '1d;/^$/d'
}

_fnstand_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]}
  command -v "$program" >/dev/null 2>&1 || return 0
  local help
  help=$(_fnstand_cli_help "$program")
  local commands options
  commands=$(_fnstand_cli_section "$help" commands | awk '{print $1}')
  options=$(_fnstand_cli_section "$help" options | grep -oE -- '--[a-z-]+' | sort -u)

  # The subcommand: the first word that is no global option or its value.
  local command="" i=1 word
  while [ "$i" -lt "$COMP_CWORD" ]; do
    word=${COMP_WORDS[i]}
    case $word in
      --port | --settings | --set | --file) i=$((i + 1)) ;;
      --port=*) ;;
      -*) ;;
      *)
        command=$word
        break
        ;;
    esac
    i=$((i + 1))
  done

  case $prev in
    --port)
      local ports
      ports=$("$program" ports 2>/dev/null)
      local IFS=$'\n'
      COMPREPLY=($(compgen -W "$ports" -- "$cur") $(compgen -f -- "$cur"))
      return 0
      ;;
    --settings | --file | --script)
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0
      ;;
    --set) return 0 ;;
  esac

  if [ -z "$command" ]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return 0
  fi

  # The command's own options, from its usage line.
  local usage own
  usage=$(_fnstand_cli_section "$help" commands | awk -v c="$command" '$1 == c')
  own=$(grep -oE -- '--[a-z-]+' <<<"$usage" | sort -u)
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$own" -- "$cur"))
    return 0
  fi
  case $command in
    press)
      local buttons
      buttons=$("$program" press --list 2>/dev/null | cut -f1)
      COMPREPLY=($(compgen -W "$buttons" -- "$cur"))
      ;;
    trace)
      [ "$prev" = --as ] && return 0
      COMPREPLY=($(compgen -f -- "$cur"))
      ;;
    xreport)
      COMPREPLY=($(compgen -W "full short unsent op" -- "$cur"))
      ;;
    ping)
      COMPREPLY=($(compgen -W "ism ofd" -- "$cur"))
      ;;
  esac
  return 0
}

complete -F _fnstand_cli fnstand-cli
