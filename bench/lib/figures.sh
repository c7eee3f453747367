# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The benchmarks' figures, one writer for all: each bench sources this,
# calls figures_begin once before it enters its namespaces, and then
# `figure` for each figure it measured.  A bench's figures go to
# build/bench/figures/BENCH.tsv (begun anew at each run: a bench that
# stops halfway leaves only what it reached); bench/table.sh makes the
# table docs/benchmarks.md quotes from all of them.
#
# The file: a first line "#<TAB>BENCH<TAB>DATE<TAB>COMMIT<TAB>ARGUMENTS",
# then a line a figure, tab-separated:
#   FIGURE GOAL FLOOR MEASURED RATIO SPREAD HELD
# each a short text ("-" for none): the goal as the design states it,
# the floor's own figure, the measured one with its unit, the ratio to
# the floor, the spread of the rounds the figure is the median (or
# lowest) of, and whether the goal held (yes, no or -).

# figures_begin BENCH [ARGUMENTS...]: begins the bench's file and exports
# its path (FIGURES_FILE), so that the bench's run inside its namespaces
# writes there too.
figures_begin() {
  local root commit
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  mkdir -p "$root/build/bench/figures"
  FIGURES_FILE=$root/build/bench/figures/$1.tsv
  export FIGURES_FILE
  commit=$(git -C "$root" rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
  # (Changes to the pages alone change nothing measured.)
  [[ -n $(git -C "$root" status --porcelain --untracked-files=no -- . ':!docs' ':!*.md' 2>/dev/null) ]] &&
    commit+="+changes"
  printf '#\t%s\t%s\t%s\t%s\n' "$1" "$(date -u +%Y-%m-%dT%H:%MZ)" "$commit" "${*:2}" >"$FIGURES_FILE"
}

# figure FIGURE GOAL FLOOR MEASURED RATIO SPREAD [HELD]
figure() {
  [[ -n ${FIGURES_FILE-} ]] || { echo "figure: figures_begin was not called" >&2; return 1; }
  local field line=
  for field in "$1" "$2" "$3" "$4" "$5" "$6" "${7:--}"; do
    field=${field//$'\t'/ }
    line+=${line:+$'\t'}${field//$'\n'/ }
  done
  printf '%s\n' "$line" >>"$FIGURES_FILE"
}

# figure_ratio A B: A / B as the table writes ratios ("1.17x").
figure_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2fx\n", a / b }'; }

# figure_spread FORMAT NUMBER...: the lowest and highest of the rounds,
# printed with FORMAT ("%.3f s" gives "0.058–0.061 s"); "one round"
# for one.
figure_spread() {
  local format=$1
  shift
  (($# > 0)) || { echo -; return; }
  printf '%s\n' "$@" | sort -g | awk -v f="$format" '
    NR == 1 { lo = $1 } { hi = $1 }
    END { a = sprintf(f, lo); b = sprintf(f, hi)
          if (NR == 1) print "one round"; else { sub(/[^-0-9.,].*$/, "", a); print a "–" b } }'
}

# figure_held CONDITION: "yes" when the awk condition holds, else "no".
figure_held() { awk "BEGIN { print ($*) ? \"yes\" : \"no\" }"; }
