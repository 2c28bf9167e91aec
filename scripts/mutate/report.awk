# The report of scripts/mutate.sh: per file the mutants, killed (by the host
# tests, by a timeout, or only by the sanitizer build), survived, equivalent
# and uncompiled; the score; the test builds that ran; the equivalent
# survivors; then each finding as a one-line diff, and each stale entry of
# the equivalents list. Input: the sorted results (status, file, mutation,
# line text, line, before, after, scope); `all`, every mutant of the files
# (mutgen list). A status "killed:P" is a kill by platform P's tests.
# Exits 1 when a survivor is not on the equivalents list or an entry is stale.
BEGIN {
  while ((getline row < all) > 0) {
    split(row, col, "\t")
    exists[col[1] "\t" col[8] "\t" col[6]] = 1
    mutated[col[1]] = 1
  }
  while ((getline row < equivalents) > 0) {
    if (row ~ /^#/ || row == "") continue
    split(row, col, "\t")
    key = col[1] "\t" col[2] "\t" col[3]
    listed[key] = col[4]
    if (col[1] in mutated && !(key in exists))
      stale[++nstale] = col[1] ": " col[2] ": " col[3] ": stale: no mutant of the tree has this key"
  }
}
{
  status = $1; file = $2; key = $2 "\t" $8 "\t" $3
  by = ""
  if (status ~ /:/) { by = status; sub(/^[^:]*:/, "", by); sub(/:.*/, "", status); byplatform[by]++ }
  if (!(file in seen)) { seen[file] = 1; names[++n] = file }
  if (status == "uncompiled") { uncompiled[file]++; next }
  mutants[file]++
  if (status == "killed" || status == "timeout" || status == "sanitizer") {
    killed[file]++
    if (status == "timeout") timeouts[file]++
    if (status == "sanitizer") sanitized[file]++
    if (key in listed) stale[++nstale] = file ":" $5 ": " $8 ": " $3 ": listed as equivalent, but killed" (status == "sanitizer" ? " by the sanitizer build" : "") (by != "" ? " by the " by " tests" : "")
  } else if (key in listed) {
    equivalent[file]++
    equivalents_seen[++neq] = file ":" $5 ": " $6 "  (" $3 "): " listed[key]
  } else {
    survived[file]++
    findings[++nfind] = file ":" $5 ": " $6 "  =>  " $7 "   (" $3 ")"
  }
}
END {
  printf "\n%-34s %8s %12s %9s %10s %10s\n", "file", "mutants", "killed", "survived", "equivalent", "uncompiled"
  for (i = 1; i <= n; i++) {
    f = names[i]
    k = killed[f] + 0
    label = k ""
    if (timeouts[f] || sanitized[f]) {
      label = k " ("
      if (timeouts[f]) label = label timeouts[f] "t"
      if (timeouts[f] && sanitized[f]) label = label " "
      if (sanitized[f]) label = label sanitized[f] "s"
      label = label ")"
    }
    printf "%-34s %8d %12s %9d %10d %10d\n", f, mutants[f], label, survived[f], equivalent[f], uncompiled[f]
    tm += mutants[f]; tk += k; tt += timeouts[f]; tsan += sanitized[f]
    ts += survived[f]; te += equivalent[f]; tu += uncompiled[f]
  }
  printf "%-34s %8d %12s %9d %10d %10d\n", "total", tm, tk " (" tt "t " tsan "s)", ts, te, tu
  printf "\n%d of %d mutants (seed %d), %d workers, %dm%02ds; (Nt): killed by a timeout, (Ns): killed only by the sanitizer build\n", picked, total, seed, jobs, elapsed / 60, elapsed % 60
  printf "%d did not compile and are not counted as mutants\n", tu
  if (tm - te > 0) printf "score: %d of %d non-equivalent mutants killed (%.1f%%)\n", tk, tm - te, 100 * tk / (tm - te)
  printf "test builds: host (%s); every host survivor again under ASan/UBSan (the same binaries), then on each other platform (test_platform_<name>)\n", tests
  printf "platforms: %s", platforms
  for (p in byplatform) printf "; %d killed only by the %s tests", byplatform[p], p
  printf "\n"
  if (neq) {
    printf "\nsurviving equivalents (scripts/mutate/equivalents.tsv):\n"
    for (i = 1; i <= neq; i++) print "  " equivalents_seen[i]
  }
  if (nfind) {
    printf "\nsurvivors not on the equivalents list:\n"
    for (i = 1; i <= nfind; i++) print "  " findings[i]
  } else {
    printf "\nno survivor outside the equivalents list\n"
  }
  if (nstale) printf "\nstale entries of the equivalents list:\n"
  for (i = 1; i <= nstale; i++) print "  " stale[i]
  exit (nfind || nstale) ? 1 : 0
}
