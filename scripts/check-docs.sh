#!/usr/bin/env bash
# Checks that the documentation lost no command or option when the long
# README became a short one with the reference in docs/: lists every command
# and option an older README.md mentions and confirms each appears in the
# current README.md or docs/*.md.
#
#   scripts/check-docs.sh [REVISION]
#   scripts/check-docs.sh --help        this text
#
# REVISION holds the older README.md (default: the commit before docs/ was
# added). Commands are the code spans that start with a program or script
# (`./run.sh`, `bin/...`, `build/bin/...`, `scripts/...`, `bench/...`,
# `ctest ...`, `cmake ...`, `velbrin-...`, `VELBRIN_...=...`); options are the
# `--name` and `-x` words inside any code span; variables are the
# `VELBRIN_...` names. Each command span must appear whole (spaces and line
# breaks counted as one space), each option and variable at least once.
# Also checks that every link between README.md and docs/ leads to a file
# and heading that exist. Prints each with "ok" or "MISSING", then every
# miss again, and every broken link; exits 1 when anything is missing,
# 2 when the older README cannot be read.
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/.."
status=0

rev="${1:-}"
if [ -z "$rev" ]; then
  first=$(git log --diff-filter=A --format=%H -- docs/benchmarks.md | tail -1)
  if [ -n "$first" ]; then rev="$first~"; else rev=HEAD; fi
fi
old=$(mktemp)
trap 'rm -f "$old"' EXIT
git show "$rev:README.md" >"$old" 2>/dev/null || { echo "check-docs.sh: no README.md at $rev" >&2; exit 2; }

new_files=(README.md)
for f in docs/*.md; do [ -f "$f" ] && new_files+=("$f"); done

perl -e '
  use strict; use warnings;
  my ($oldPath, @newPaths) = @ARGV;
  sub slurp { local $/; open(my $f, "<", $_[0]) or die "$_[0]: $!"; my $t = <$f>; close $f; $t }
  sub squeeze { my $t = shift; $t =~ s/\s+/ /g; $t =~ s/^ | $//g; $t }
  # Code spans and the lines of fenced blocks, each with its whitespace
  # squeezed.
  sub spans {
    my $t = shift; my @s;
    while ($t =~ /^```[^\n]*\n(.*?)^```/msg) { push @s, map { squeeze($_) } grep { /\S/ } split /\n/, $1 }
    (my $rest = $t) =~ s/^```.*?^```//msg;
    while ($rest =~ /`([^`]+)`/g) { push @s, squeeze($1) }
    return @s;
  }
  my $old = slurp($oldPath);
  my $new = join("\n", map { slurp($_) } @newPaths);
  my $newSqueezed = squeeze($new);
  my @newSpans = spans($new);
  my %newSpan = map { $_ => 1 } @newSpans;
  my (%command, %option, %variable);
  for my $s (spans($old)) {
    my $text = $s; $text =~ s/\s*#.*$//;   # a comment in a fenced block
    next unless length $text;
    if ($text =~ m{^(?:\./|build/|bin/|scripts/|bench/|ctest\b|cmake\b|velbrin-|VELBRIN_\w+=|taskset\b)}) {
      $command{$text} = 1;
    }
    while ($s =~ /(?:^|[\s\[(|=])(--?[A-Za-z][\w-]*)/g) { $option{$1} = 1 }
    while ($s =~ /\b(VELBRIN_[A-Z_]+)\b/g) { $variable{$1} = 1 }
  }
  # Commands the system no longer has, each with what took its place.
  my %retired = (
    "velbrin-lua --resources resources tests/fuzz/documents.lua DIR" =>
      "the patch-file corpus is now written by fuzz-patch-file --write-seeds DIR",
    "build/bin/velbrin-render [--seconds S] [--rate R] [--channels C] [--input in.wav] patch.lua out.wav" =>
      "it showed the length as optional; docs/engine.md gives the forms with --seconds and with --input",
    "scripts/long-measurements.sh" =>
      "its one measurement, the pitch shifter over two minutes, takes seconds and runs under ctest",
  );
  my @missing;
  for my $c (sort keys %command) {
    if ($retired{$c}) { print "retired  command  $c ($retired{$c})\n"; delete $command{$c}; next }
    next if $newSpan{$c} || index($newSqueezed, "`$c`") >= 0 || index($newSqueezed, $c) >= 0;
    push @missing, "command: $c";
  }
  my $newCode = join(" ", @newSpans);
  for my $o (sort keys %option) {
    next if $newCode =~ /(?:^|[\s\[(|=])\Q$o\E(?![\w-])/;
    push @missing, "option: $o";
  }
  for my $v (sort keys %variable) {
    next if $newCode =~ /\b\Q$v\E\b/;
    push @missing, "variable: $v";
  }
  my %gone = map { $_ => 1 } @missing;
  my $mark = sub { $gone{"$_[0]: $_[1]"} ? "MISSING" : "ok" };
  printf "%-8s command  %s\n", $mark->("command", $_), $_ for sort keys %command;
  printf "%-8s option   %s\n", $mark->("option", $_), $_ for sort keys %option;
  printf "%-8s variable %s\n", $mark->("variable", $_), $_ for sort keys %variable;
  printf "Checked %d commands, %d options and %d variables of the older README against %s.\n",
    scalar(keys %command), scalar(keys %option), scalar(keys %variable), join(", ", @newPaths);
  if (@missing) { print "Missing:\n"; print "  $_\n" for @missing; exit 1 }
  print "Every one is there.\n";
' "$old" "${new_files[@]}" || status=$?

# Every link between these files leads to a file that exists and, with a
# "#part", to one of its headings (GitHub's form: lower case, spaces as
# hyphens, other punctuation dropped).
perl -e '
  use strict; use warnings;
  my $bad = 0;
  for my $file (@ARGV) {
    open(my $f, "<", $file) or die; local $/; my $text = <$f>; close $f;
    (my $dir = $file) =~ s{[^/]*$}{};
    while ($text =~ /\]\(([^)\s]+)\)/g) {
      my $link = $1;
      next if $link =~ m{^[a-z]+://};
      my ($path, $part) = split /#/, $link, 2;
      my $target = length $path ? $dir . $path : $file;
      if (!-e $target) { print "broken link in $file: $link\n"; $bad = 1; next }
      next unless defined $part && $target =~ /\.md$/;
      open(my $t, "<", $target) or die; my @heads = do { local $/ = "\n"; grep { /^#+ / } <$t> }; close $t;
      my %slug;
      for (@heads) { chomp; s/^#+ //; my $s = lc; $s =~ s/[^\w\- ]//g; $s =~ s/ /-/g; $slug{$s} = 1 }
      if (!$slug{$part}) { print "broken link in $file: $link (no such heading)\n"; $bad = 1 }
    }
  }
  print "Every link leads somewhere.\n" unless $bad;
  exit $bad;
' "${new_files[@]}" || status=1
exit "${status:-0}"
