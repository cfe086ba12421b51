# The argument checks the fuzzing scripts share (sourced, not run).

# fuzz_arguments SCRIPT MAX-ARGS ARGS...: --help or -h prints the script's
# header comment and exits 0; any other option, or more than MAX-ARGS
# arguments, prints it on standard error and exits 2.
fuzz_arguments() {
  local script=$1 most=$2
  shift 2
  local usage
  usage=$(sed -n '2,/^set /{/^#/{s/^# \{0,1\}//;p}}' "$script")
  for a in "$@"; do
    case "$a" in
      -h|--help) echo "$usage"; exit 0 ;;
      -*) echo "$(basename "$script"): unknown option $a" >&2; echo "$usage" >&2; exit 2 ;;
    esac
  done
  if [ $# -gt "$most" ]; then
    echo "$(basename "$script"): too many arguments" >&2
    echo "$usage" >&2
    exit 2
  fi
}

# fuzz_check_count VALUE NAME: exits 2 unless VALUE is a positive whole number.
fuzz_check_count() {
  if ! [[ $1 =~ ^[1-9][0-9]{0,11}$ ]]; then
    echo "$2 must be a positive whole number, not '$1'" >&2
    exit 2
  fi
}

# fuzz_check_build DIR: exits 2 unless DIR holds a built velbrin-lua.
fuzz_check_build() {
  if [ ! -x "$1/bin/velbrin-lua" ]; then
    echo "no $1/bin/velbrin-lua: build that folder first (or name another)" >&2
    exit 2
  fi
}
