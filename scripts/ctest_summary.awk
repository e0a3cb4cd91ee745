# Sums up a ctest run by test program, for scripts/test.sh.
#
#   awk -v run_log=LOG -v ctest_status=N -f scripts/ctest_summary.awk LISTING LOG
#
# LISTING is `ctest -N -V` (which program each test runs), LOG the output of
# `ctest --output-on-failure`. Prints one line per test program, then every
# failed test with its output in full, and ends with the totals alone on
# the last line: "N passed, N failed, N skipped". Exits 1 when a test
# failed, had no result, or ctest itself failed (ctest_status not 0).

function programOf(command,    exe, slash) {
  exe = command
  sub(/ +".*$/, "", exe)  # the arguments, each in double quotes
  slash = exe
  while (match(slash, /\//)) slash = substr(slash, RSTART + 1)
  return slash
}

# The listing: "12: Test command: /path/bin/program "--gtest_filter=..." ..."
FNR == NR {
  if (match($0, /^[0-9]+: Test command: /)) {
    number = substr($0, 1, index($0, ":") - 1) + 0
    program[number] = programOf(substr($0, RLENGTH + 1))
    listed[number] = 1
    if (number > last) last = number
  }
  next
}

# Collecting the output of a failed test, up to the next line of ctest's own.
collecting != "" {
  if ($0 ~ /^ *Start +[0-9]+: / || $0 ~ /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || $0 ~ /^[0-9]+% tests passed/) {
    collecting = ""
  } else {
    output[collecting] = output[collecting] $0 "\n"
    next
  }
}

# A result: " 12/457 Test  #12: Suite.Name ........   Passed    0.01 sec"
match($0, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /) {
  head = substr($0, 1, RLENGTH)
  sub(/^.*#/, "", head)
  number = head + 0
  rest = substr($0, RLENGTH + 1)
  name = rest
  sub(/ \.*( |\*).*$/, "", name)
  testName[number] = name
  if (rest ~ /\.+ +Passed/) {
    result[number] = "passed"
  } else if (rest ~ /\*\*\*Skipped/ || rest ~ /\*\*\*Not Run \(Disabled\)/) {
    result[number] = "skipped"
  } else {
    result[number] = "failed"
    collecting = number
    output[number] = ""
  }
}

END {
  for (number in listed) {
    p = program[number]
    programs[p] = 1
    if (!(number in result)) {
      result[number] = "failed"
      output[number] = "(no result: ctest did not report this test)\n"
      testName[number] = "test #" number
    }
    count[p, result[number]]++
    total[result[number]]++
  }
  n = 0
  for (p in programs) names[++n] = p
  # Sorted by name: the plain insertion sort of awk.
  for (i = 2; i <= n; i++) {
    v = names[i]
    for (j = i - 1; j >= 1 && names[j] > v; j--) names[j + 1] = names[j]
    names[j + 1] = v
  }
  for (i = 1; i <= n; i++) {
    p = names[i]
    line = sprintf("%5d passed", count[p, "passed"] + 0)
    if (count[p, "failed"] > 0) line = line sprintf(", %d failed", count[p, "failed"])
    if (count[p, "skipped"] > 0) line = line sprintf(", %d skipped", count[p, "skipped"])
    printf "  %-36s %s\n", p, line
  }
  if (total["failed"] > 0) {
    print ""
    for (number = 1; number <= last; number++) {
      if (!(number in listed) || result[number] != "failed") continue
      print "==== FAILED: " testName[number] " (" program[number] ")"
      text = output[number]
      sub(/\n+$/, "\n", text)
      printf "%s", text
      print ""
    }
  }
  if (total["skipped"] > 0) {
    print "Skipped tests need what this machine or user lacks; they are not failures."
  }
  if (run_log != "") print "The whole output of ctest is in " run_log "."
  if (ctest_status != "" && ctest_status != 0 && total["failed"] == 0) {
    print "ctest itself ended with status " ctest_status "."
  }
  printf "%d passed, %d failed, %d skipped\n", total["passed"] + 0, total["failed"] + 0, total["skipped"] + 0
  if (total["failed"] > 0 || (ctest_status != "" && ctest_status != 0) || n == 0) exit 1
  exit 0
}
