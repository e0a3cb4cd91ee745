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
// and never changed; the output is written beside its final name and
// renamed into place only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class KeyType { Integer, Characters };

struct SortKey {
  std::size_t position = 1;  // first byte, from 1
  std::size_t length = 1;
  KeyType type = KeyType::Characters;
  bool descending = false;
};

struct SortJob {
  std::string inputName;
  std::string outputName;
  std::size_t recordLength = 0;
  std::vector<SortKey> keys;
};

// A command or an input that LSORT refuses; `message` says why, in one
// line.
struct SortRefusal {
  std::string message;
};

// The usage line shown after every failure.
std::string usageText();

// Reads the arguments after the program name; throws SortRefusal.
SortJob parseSortArguments(const std::vector<std::string>& arguments);

// The order of the records: positions (from 0) of the input records in
// sorted order, equal keys in input order. `records` holds `count` records
// of the job's length.
std::vector<std::uint32_t> sortedOrder(const SortJob& job, const unsigned char* records, std::size_t count);

// Sorts the job's input into its output. An input that is no whole number
// of records, or an output that names the input, throws SortRefusal; a
// missing or unreadable input or an output that cannot be written throws
// RunError (common/failure.h). Either way no partial output is left
// behind, and an existing output stays as it was.
void runSort(const SortJob& job);
