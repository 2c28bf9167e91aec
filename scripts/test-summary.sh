#!/usr/bin/env bash
# The last lines of make test: one line per build, from the JUnit file ctest
# wrote there (BUILD/ctest-results.xml): passed, failed (by name) and skipped
# (with the reason the test gave).
#
#   scripts/test-summary.sh NAME:BUILD ...
set -uo pipefail
cd "$(dirname "$0")/.."
echo
echo "make test summary"
for spec in "$@"; do
  IFS=: read -r name build <<<"$spec"
  results=$build/ctest-results.xml
  if [ ! -f "$results" ]; then
    echo "  $name ($build): no results: the build or ctest did not get to the end"
    continue
  fi
  # status="run" passed (or a failure element follows), "fail" failed,
  # "notrun"/"disabled" skipped; gtest writes the reason on the line after
  # "...: Skipped".
  awk -v name="$name" -v build="$build" '
    function finish() {
      if (test == "") return
      if (status == "fail" || failed) { nfail++; failures = failures " " test }
      else if (status == "notrun" || status == "disabled") { nskip++; reasons[reason == "" ? "no reason given" : reason]++ }
      else npass++
      test = ""
    }
    /<testcase / {
      finish()
      match($0, /name="[^"]*"/); test = substr($0, RSTART + 6, RLENGTH - 7)
      match($0, /status="[^"]*"/); status = substr($0, RSTART + 8, RLENGTH - 9)
      failed = 0; reason = ""; want = 0
      next
    }
    /<failure/ { failed = 1 }
    want { reason = $0; sub(/^[ \t]+/, "", reason); want = 0 }
    /: Skipped$/ { want = 1 }
    END {
      finish()
      line = sprintf("  %s (%s): %d passed, %d failed, %d skipped", name, build, npass, nfail, nskip)
      sep = ": "
      for (r in reasons) { line = line sep reasons[r] " because " r; sep = "; " }
      print line
      if (nfail) print "    failed:" failures
    }' "$results"
done
