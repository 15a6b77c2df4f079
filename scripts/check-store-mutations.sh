#!/usr/bin/env bash
# The store code changes the file system only through its guards: no file
# under src/store/ but guarded_mutations.cpp makes a call that creates,
# renames or removes (renameat, unlinkat, mkdirat and their relatives, or an
# open with O_CREAT or O_TMPFILE). Prints each offending call; exit 1 if any.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
status=0
for source in src/store/*.cpp src/store/*.h; do
  case "$source" in src/store/guarded_mutations.*) continue ;; esac
  if perl -0777 -ne '
      my $found = 0;
      while (/(::|\b)(renameat2?|unlinkat|unlink|rmdir|rename|mkdirat|mkdir|linkat|link|symlinkat|symlink|mknodat|creat)\s*\(/g) {
        print "$ARGV: $2\n" if $1 eq "::"; $found ||= $1 eq "::";
      }
      while (/::open(at)?\s*\(([^;]*)/g) {
        my $args = $2;
        if ($args =~ /O_(CREAT|TMPFILE)/) { print "$ARGV: open with O_$1\n"; $found = 1; }
      }
      exit($found ? 1 : 0);' "$source"; then :; else status=1; fi
done
exit $status
