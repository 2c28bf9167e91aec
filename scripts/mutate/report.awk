# The report of scripts/mutate.sh: per file the mutants, killed, survived,
# equivalent and uncompiled, then each finding as a one-line diff. Input:
# the sorted results (status, file, mutation, line text, line, before, after).
# Exits 1 when a survivor is not on the equivalents list.
BEGIN {
  while ((getline row < equivalents) > 0) {
    if (row ~ /^#/ || row == "") continue
    split(row, col, "\t")
    listed[col[1] "\t" col[2] "\t" col[3]] = col[4]
  }
}
{
  status = $1; file = $2; key = $2 "\t" $3 "\t" $4
  if (!(file in seen)) { seen[file] = 1; names[++n] = file }
  if (status == "uncompiled") { uncompiled[file]++; next }
  mutants[file]++
  if (status == "killed" || status == "timeout") {
    killed[file]++
    if (status == "timeout") timeouts[file]++
    if (key in listed) stale[++nstale] = file ":" $5 ": " $3 ": listed as equivalent, but killed"
  } else if (key in listed) {
    equivalent[file]++
  } else {
    survived[file]++
    findings[++nfind] = file ":" $5 ": " $6 "  =>  " $7 "   (" $3 ")"
  }
}
END {
  printf "\n%-28s %8s %8s %9s %10s %10s\n", "file", "mutants", "killed", "survived", "equivalent", "uncompiled"
  for (i = 1; i <= n; i++) {
    f = names[i]
    k = killed[f] + 0
    label = timeouts[f] ? k " (" timeouts[f] "t)" : k ""
    printf "%-28s %8d %8s %9d %10d %10d\n", f, mutants[f], label, survived[f], equivalent[f], uncompiled[f]
    tm += mutants[f]; tk += k; ts += survived[f]; te += equivalent[f]; tu += uncompiled[f]
  }
  printf "%-28s %8d %8d %9d %10d %10d\n", "total", tm, tk, ts, te, tu
  printf "\n%d of %d mutants (seed %d), %d workers, %dm%02ds; (Nt): killed by a timeout\n", picked, total, seed, jobs, elapsed / 60, elapsed % 60
  if (nfind) {
    printf "\nsurvivors not on the equivalents list:\n"
    for (i = 1; i <= nfind; i++) print "  " findings[i]
  } else {
    printf "\nno survivor outside the equivalents list\n"
  }
  for (i = 1; i <= nstale; i++) print "  " stale[i]
  exit nfind ? 1 : 0
}
