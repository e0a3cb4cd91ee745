// LSORT: sorts a file of fixed-length records by keys, the way mtally has
// DL3.TMP sorted into DL3.TST.
//
// Command: LSORT -H H d d INPUT OUTPUT F RECLEN {POSITION LENGTH TYPE DIRECTION} 0
//  - "-H H" and the two drive letters are accepted and have no effect;
//  - RECLEN is the record length in bytes;
//  - each key names its first byte (from 1) and its length; type I is a
//    signed little-endian two's-complement integer of 1, 2, 4 or 8 bytes,
//    type C bytes compared by unsigned value; direction A or D;
//  - the key list ends with "0".
// Records with equal keys keep their input order. The input is read once
// and never changed; the output is written as a nameless file beside its
// final name and takes that name only when it is complete (work_files.h).
//
// Memory: the sort holds at most a budget of its own memory (64 MiB
// unless the environment variable LSORT_MEMORY says otherwise: at least
// 1 MiB, at most what the machine has, lowered to fit RLIMIT_AS). A file
// is read through a window of the page cache's pages, bounded on its own
// (sort_room.h); its records cost the budget 8 bytes each, a pipe's their
// bytes too. An input that fits is sorted in memory; a larger one is
// sorted in runs that fit, each written to a nameless work file in the
// output's directory, and the runs are merged into the output in one
// pass, or in balanced passes when there are more runs than the budget or
// the open-file limit lets one merge read at once (merge.h). A run of few
// keys against its records keeps of all but the first record of a key
// only the bytes no key covers, which for mtally's extract halves what the
// runs write and read.
//
// Threads: a file of 16384 records or more whose keys lie within 32 bytes
// is sorted by up to eight threads, as many as the processors the process
// may run on unless LSORT_THREADS says otherwise: they number the keys,
// count and place the records and copy them into sorted order side by
// side; each writes its piece of a run to a work file of its own (where
// the pieces of all runs fit one merge), and a merge is cut into ranges
// of keys that they merge side by side, each writing its part at its
// place in the output and freeing the runs' merged pages as it goes (with
// two threads, one writes while the other merges). The output is the
// same, byte for byte, as one thread's.
//
// One thread puts each run of such a file together in one pass, where its
// first records have few keys and it spills into runs: every record goes
// to its key's chain as it comes, the input read through small windows
// (chained_runs.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arguments.h"

// The order of the records: positions (from 0) of the input records in
// sorted order, equal keys in input order. `records` holds `count` records
// of the job's length.
std::vector<std::uint32_t> sortedOrder(const SortJob& job, const unsigned char* records, std::size_t count);

// Sorts the job's input into its output. An input that is no whole number
// of records, or an output that names the input, throws SortRefusal; a
// missing or unreadable input or an output that cannot be written throws
// RunError (common/failure.h). Either way no partial output is left
// behind, and an existing output stays as it was. An output name that
// exists and is no regular file or directory (a device, a FIFO) is refused
// untouched. Work files are nameless and vanish with the process, kill -9
// included; where a file system has no nameless files, the output's work
// file is removed on every way out, SIGINT, SIGTERM, SIGHUP and SIGQUIT
// included (installSortSignalHandlers), and a killed run's by the next. With
// `showProgress` a sort that takes more than about a second shows a
// progress row at the cursor on standard output, erased at the end.
void runSort(const SortJob& job, bool showProgress = false);

// Removes the output's work file and the progress row on the signals that
// end the process, then ends it as the signal would.
void installSortSignalHandlers();
