// The order of a run in memory: from the number of each record's key, the
// keys alone are sorted and one counting pass over the records in input
// order puts each record at the next place of its key, so records with
// equal keys keep their input order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "input.h"
#include "keys.h"
#include "workers.h"

namespace lsort {

// The numbers of all the groups' keys in the order of their keys; the
// groups keep that order for the next run.
const std::vector<std::uint32_t>& keysInOrder(KeyGroups& groups, const PackedKeys& packed, Workers* workers = nullptr);

// The records' places in sorted order, from the key number of each record
// (`groupOf`, in input order). The groups keep the order of their keys
// for the next run.
void orderByGroups(KeyGroups& groups, const PackedKeys& packed, const std::uint32_t* groupOf, std::size_t count,
                   std::uint32_t* order);

// The same order as orderByGroups, the counting and the placing split
// over the workers.
void orderByGroupsSideBySide(KeyGroups& groups, const PackedKeys& packed, const std::uint32_t* groupOf,
                             std::size_t count, std::uint32_t* order, Workers& workers);

// Numbers the keys of records [from, to) of a mapped window with every
// worker looking up its part in the table as it stands, then the keys not
// yet in it one after another, so that the numbers are one thread's;
// returns where the run's records end: `to`, or the record whose new key
// would spend the budget. `unknown` has room for `perPart` records a
// worker, and to - from is at most that many a worker. Only for keys read
// as they lie (`packed.direct`).
std::size_t numberKeysSideBySide(const PackedKeys& packed, std::size_t recordLength, const MappedWindow& window,
                                 std::size_t from, std::size_t to, KeyGroups& groups, std::uint32_t* groupOf,
                                 std::uint32_t* unknown, std::size_t perPart, Workers& workers,
                                 const std::function<bool(std::size_t)>& spent);

}  // namespace lsort
