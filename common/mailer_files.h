// The fixed names of the mailer directory's files, as every program of the
// system knows them. New files get these names; an existing one is looked
// up through mailerFileName (mailer_dir.h), which also finds it in another
// case of the letters.
#pragma once

// The mailer's traffic log, 41-byte records (log_record.h).
inline constexpr const char* kLogName = "HUBMAIL.DL3";
// The mailer's configuration; lines 5 to 7 hold zone, net and node.
inline constexpr const char* kConfigurationName = "hubmail.aut";
// mtally's extract of the period, and logmend's repaired copy of the log
// before it takes the log's name.
inline constexpr const char* kExtractName = "DL3.TMP";
// The extract as LSORT leaves it sorted, which the report modules read.
inline constexpr const char* kSortedExtractName = "DL3.TST";
// The log as it was before logmend's last repair.
inline constexpr const char* kBackupName = "DL3.BAK";
