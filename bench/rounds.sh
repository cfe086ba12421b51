# Shared by the comparison scripts (bench/engine-compare.sh,
# bench/expr-compare.sh), which source it: the summaries of their rounds.

# "median min max count" of a list of numbers, "-" (a failed run) skipped;
# "- - - 0" for none.
summary() {
  echo "$@" | tr ' ' '\n' | grep -v '^-\?$' | sort -g | awk '
    { v[++n] = $1 }
    END { if (n == 0) { print "- - - 0"; exit }
          m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
          printf "%.4f %.4f %.4f %d\n", m, v[1], v[n], n }'
}

# The per-round ratios of two lists of times, one per round ("-" for a
# failed run), where both ran in that round.
round_ratios() {  # list list
  local -a a b
  read -r -a a <<<"$1"
  read -r -a b <<<"$2"
  local i out=""
  for ((i = 0; i < ${#a[@]} && i < ${#b[@]}; i++)); do
    if [ "${a[$i]}" != "-" ] && [ "${b[$i]}" != "-" ]; then
      out="$out $(awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN { printf "%.4f", x / y }')"
    fi
  done
  echo "$out"
}
