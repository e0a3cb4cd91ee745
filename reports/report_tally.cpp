// Reading DL3.TST into tallies.
#include "report_tally.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

#include "calendar.h"
#include "century.h"
#include "failure.h"
#include "report_text.h"
#include "report_threads.h"

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int digitsValue(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value * 10 + (text[at + i] - '0');
  return value;
}

int monthDays(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 ? isLeapYear(year) : 0);
}

std::uint64_t load64(const unsigned char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The days of the month of a date field in the period, for the two day
// digits DD as the number d0 * 10 + d1 (each digit its byte less '0', so
// that a byte below '0' makes the number vast): as TallyPass::MonthSlot.
struct MonthPlace {
  std::uint32_t yearMonth = 0;  // the four bytes YYMM as one number
  TallyPass::MonthSlot slot;
};

MonthPlace placeMonth(const TallyPass& pass, std::uint32_t yearMonth) {
  MonthPlace place;
  place.yearMonth = yearMonth;
  // Four digits at once: a byte below '0' borrows, one above '9' carries
  // into its top bit, and one above 0x7F has it already.
  if (((yearMonth | (yearMonth + 0x46464646u) | (yearMonth - 0x30303030u)) & 0x80808080u) != 0) return place;
  const unsigned y0 = (yearMonth & 0xFF) - '0', y1 = ((yearMonth >> 8) & 0xFF) - '0',
                 m0 = ((yearMonth >> 16) & 0xFF) - '0', m1 = (yearMonth >> 24) - '0';
  const unsigned yy = y0 * 10 + y1, mm = m0 * 10 + m1;
  if (mm - 1 < 12) place.slot = pass.months[yy * 13 + mm];
  return place;
}

// The sort order of LSORT for mtally's keys: zone, net, node, point as
// signed numbers, then the area's bytes.
int compareKeys(const unsigned char* a, const unsigned char* b) {
  for (int offset = kAreaSize; offset < kAreaSize + 8; offset += 2) {
    const std::int16_t x = recordInt16(a, offset);
    const std::int16_t y = recordInt16(b, offset);
    if (x != y) return x < y ? -1 : 1;
  }
  return std::memcmp(a, b, kAreaSize);
}

std::string keyText(const unsigned char* key) {
  std::string text = addressText(recordInt16(key, kAreaSize), recordInt16(key, kAreaSize + 2),
                                 recordInt16(key, kAreaSize + 4), recordInt16(key, kAreaSize + 6));
  text.push_back(' ');
  appendAreaName(text, key);
  return text;
}

bool sameName(const AreaName& name, const unsigned char* area) {
  return load64(name.data()) == load64(area) && load64(name.data() + 8) == load64(area + 8);
}

// The first slot to try for an area among `slots` (a power of two): the
// top bits of a mix of all 16 bytes, since names often differ only in
// their last letters.
std::size_t firstSlot(const unsigned char* area, std::size_t slots) {
  std::uint64_t h = load64(area) * 0x9E3779B97F4A7C15ull;
  h ^= load64(area + 8) + (h >> 29);
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  h *= 0x94D049BB133111EBull;
  return static_cast<std::size_t>(h >> (64 - __builtin_ctzll(slots)));
}

void growAreaSlots(TallyPass& pass) {
  std::vector<TallyPass::AreaSlot> old = std::move(pass.areaSlots);
  pass.areaSlots.assign(old.empty() ? 1024 : 2 * old.size(), TallyPass::AreaSlot{});
  const std::size_t mask = pass.areaSlots.size() - 1;
  for (const TallyPass::AreaSlot& slot : old) {
    if (slot.index == 0) continue;
    std::size_t at = firstSlot(slot.name.data(), pass.areaSlots.size());
    while (pass.areaSlots[at].index != 0) at = (at + 1) & mask;
    pass.areaSlots[at] = slot;
  }
}

// The index in tally.areas of the area of the 16 bytes `area`, added in
// the order first met.
std::uint32_t areaIndexOf(TallyPass& pass, const unsigned char* area) {
  ReportTally& tally = pass.tally;
  if (2 * (tally.areas.size() + 1) > pass.areaSlots.size()) growAreaSlots(pass);
  AreaName name;
  std::memcpy(name.data(), area, kAreaSize);
  const std::size_t mask = pass.areaSlots.size() - 1;
  for (std::size_t at = firstSlot(area, pass.areaSlots.size());; at = (at + 1) & mask) {
    TallyPass::AreaSlot& slot = pass.areaSlots[at];
    if (slot.index == 0) {
      slot.name = name;
      slot.index = static_cast<std::uint32_t>(tally.areas.size()) + 1;
      AreaTotals totals;
      totals.name = name;
      tally.areas.push_back(totals);
      return slot.index - 1;
    }
    if (sameName(slot.name, area)) return slot.index - 1;
  }
}

void closeGroup(TallyPass& pass) {
  if (!pass.inGroup) return;
  ReportTally& tally = pass.tally;
  const std::uint32_t areaIndex = areaIndexOf(pass, pass.groupKey);
  AreaTotals& area = tally.areas[areaIndex];
  area.links += 1;
  area.traffic += pass.groupTraffic;
  area.dups += pass.groupDups;
  AddressTotals& address = tally.addresses.back();
  address.areas += 1;
  address.traffic += pass.groupTraffic;
  address.dups += pass.groupDups;
  if (pass.keepLinks) {
    tally.links.push_back(
        {static_cast<std::uint32_t>(tally.addresses.size() - 1), areaIndex, pass.groupTraffic, pass.groupDups});
  }
  tally.traffic += pass.groupTraffic;
  tally.dups += pass.groupDups;
  pass.groupTraffic = 0;
  pass.groupDups = 0;
}

// Record `number` (from 1), whose key is `key`, sorts before the record
// before it, whose key is `previous`.
ExtractOutOfOrder outOfOrder(std::int64_t number, const unsigned char* key, const unsigned char* previous) {
  return ExtractOutOfOrder{number, "DL3.TST is not sorted: record " + numberText(number) + " (" + keyText(key) +
                                       ") comes after record " + numberText(number - 1) + " (" + keyText(previous) +
                                       "); it must be sorted by address and area, as mtally has LSORT do"};
}

// A record whose area or address differs from the group's; `number` is
// its number in the extract, from 1.
void startGroup(TallyPass& pass, const unsigned char* record, std::int64_t number) {
  const unsigned char* key = record + kOffsetArea;
  constexpr std::size_t kKeySize = sizeof pass.groupKey;
  if (pass.inGroup && compareKeys(key, pass.groupKey) < 0) throw outOfOrder(number, key, pass.groupKey);
  const bool newAddress = !pass.inGroup || std::memcmp(key + kAreaSize, pass.groupKey + kAreaSize, 8) != 0;
  closeGroup(pass);
  if (newAddress) {
    AddressTotals address;
    address.zone = recordInt16(record, kOffsetZone);
    address.net = recordInt16(record, kOffsetNet);
    address.node = recordInt16(record, kOffsetNode);
    address.point = recordInt16(record, kOffsetPoint);
    pass.tally.addresses.push_back(address);
  }
  std::memcpy(pass.groupKey, key, kKeySize);
  pass.inGroup = true;
}

}  // namespace

std::int32_t dateTextDayNumber(std::string_view date) {
  if (date.size() != 10 || date[2] != '-' || date[5] != '-') return -1;
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (!isDigit(static_cast<unsigned char>(date[i]))) return -1;
  }
  const int month = digitsValue(date, 0, 2);
  const int day = digitsValue(date, 3, 2);
  const int year = digitsValue(date, 6, 4);
  if (year < 1901 || year > 2099 || month < 1 || month > 12 || day < 1 || day > monthDays(month, year)) return -1;
  return dayNumberOf(date);
}

PeriodFrame periodFrame(std::string_view firstDate, std::string_view lastDate) {
  PeriodFrame frame;
  const std::int32_t first = dateTextDayNumber(firstDate);
  const std::int32_t last = dateTextDayNumber(lastDate);
  if (first < 0) {
    frame.problem = PeriodProblem::StartNotADate;
  } else if (last < 0) {
    frame.problem = PeriodProblem::EndNotADate;
  } else if (last < first) {
    frame.problem = PeriodProblem::EndBeforeStart;
  } else {
    frame.firstDay = first;
    frame.lastDay = last;
  }
  return frame;
}

std::int64_t periodDays(std::string_view firstDate, std::string_view lastDate) {
  return periodFrame(firstDate, lastDate).days();
}

TallyPass startTally(const PeriodFrame& period, bool keepLinks, bool keepDays) {
  TallyPass pass;
  pass.keepLinks = keepLinks;
  pass.keepDays = keepDays && period.problem == PeriodProblem::None;
  if (pass.keepDays) {
    pass.firstDay = period.firstDay;
    pass.tally.dayTraffic.assign(static_cast<std::size_t>(period.days()), 0);
    pass.tally.dayDups.assign(static_cast<std::size_t>(period.days()), 0);
    pass.dayCounts.assign(2 * static_cast<std::size_t>(period.days()), 0);
    // The year's century is the window's: 19YY while it is unset.
    for (int yy = 0; yy < 100; ++yy) {
      const int year = centuryOf(yy) * 100 + yy;
      // The first of January read as a date once a year, the other months
      // counted on from it: reading 1,200 dates cost more than a part of
      // the tally.
      char newYear[16];
      std::snprintf(newYear, sizeof newYear, "01-01-%04d", year);
      std::int32_t first = dateTextDayNumber(newYear);
      for (int mm = 1; mm <= 12; first += first < 0 ? 0 : monthDays(mm, year), ++mm) {
        TallyPass::MonthSlot& slot = pass.months[static_cast<std::size_t>(yy * 13 + mm)];
        if (first < 0) continue;
        // Day DD is index start + DD - 1, within the period from index 0
        // to days - 1.
        const std::int64_t start = std::int64_t{first} - period.firstDay;
        const std::int64_t low = std::max<std::int64_t>(1, 1 - start);
        const std::int64_t high = std::min<std::int64_t>(monthDays(mm, year), period.days() - start);
        if (high < low) continue;
        slot.low = static_cast<std::uint64_t>(low);
        slot.span = static_cast<std::uint64_t>(high - low);
        slot.base = static_cast<std::uint64_t>(start - 1);
      }
    }
  }
  return pass;
}

namespace {

// The loop over the records, with the group's key and sums in locals: the
// record bytes may alias anything, so sums kept in `pass` would be stored
// and loaded again for every record.
template <bool kKeepDays>
void tallyLoop(TallyPass& pass, const unsigned char* records, std::size_t count) {
  ReportTally& tally = pass.tally;
  if (count == 0) return;
  std::int64_t groupTraffic = pass.groupTraffic, groupDups = pass.groupDups;
  // The first record of the pass starts its first group.
  if (!pass.inGroup) {
    startGroup(pass, records, tally.records + 1);
    groupTraffic = 0;
    groupDups = 0;
  }
  std::uint64_t key0 = load64(pass.groupKey), key1 = load64(pass.groupKey + 8), key2 = load64(pass.groupKey + 16);
  std::int64_t* const dayCounts = pass.dayCounts.data();
  MonthPlace month = placeMonth(pass, 0);
  const unsigned char* const end = records + count * kLogRecordSize;
  for (const unsigned char* record = records; record != end; record += kLogRecordSize) {
    const unsigned char* key = record + kOffsetArea;
    const std::uint64_t a0 = load64(key), a1 = load64(key + 8), a2 = load64(key + 16);
    if (((a0 ^ key0) | (a1 ^ key1) | (a2 ^ key2)) != 0) {
      pass.groupTraffic = groupTraffic;
      pass.groupDups = groupDups;
      startGroup(pass, record, tally.records + (record - records) / kLogRecordSize + 1);
      groupTraffic = 0;
      groupDups = 0;
      key0 = a0;
      key1 = a1;
      key2 = a2;
    }
    const std::int16_t traffic = recordInt16(record, kOffsetTrafficCount);
    const std::int16_t dups = recordInt16(record, kOffsetDupCount);
    groupTraffic += traffic;
    groupDups += dups;
    if constexpr (kKeepDays) {
      // The date field, bytes 1 to 6: its month is most often the one of
      // the record before (the records of a group follow the log's date
      // order), so only the day is read anew.
      const std::uint64_t field = load64(record) >> 8;
      const auto yearMonth = static_cast<std::uint32_t>(field);
      if (yearMonth != month.yearMonth) month = placeMonth(pass, yearMonth);
      const std::uint64_t d0 = ((field >> 32) & 0xFF) - '0';
      const std::uint64_t d1 = ((field >> 40) & 0xFF) - '0';
      const std::uint64_t dd = d0 * 10 + d1;
      if (d1 <= 9 && dd - month.slot.low <= month.slot.span) {
        std::int64_t* const day = dayCounts + 2 * (month.slot.base + dd);
        day[0] += traffic;
        day[1] += dups;
      } else {
        // Rare, so kept in the tally itself rather than in registers.
        tally.unplacedRecords += 1;
        tally.unplacedTraffic += traffic;
        tally.unplacedDups += dups;
      }
    }
  }
  pass.groupTraffic = groupTraffic;
  pass.groupDups = groupDups;
  tally.records += static_cast<std::int64_t>(count);
}

}  // namespace

void tallyRecords(TallyPass& pass, const unsigned char* records, std::size_t count) {
  if (pass.keepDays) {
    tallyLoop<true>(pass, records, count);
  } else {
    tallyLoop<false>(pass, records, count);
  }
}

ReportTally finishTally(TallyPass& pass) {
  closeGroup(pass);
  for (std::size_t day = 0; day < pass.tally.dayTraffic.size(); ++day) {
    pass.tally.dayTraffic[day] = pass.dayCounts[2 * day];
    pass.tally.dayDups[day] = pass.dayCounts[2 * day + 1];
  }
  pass.inGroup = false;
  return std::move(pass.tally);
}

namespace {

// Tallies the records of the extract from byte `from` to byte `to` (or
// its end; an extract that is no regular file, a pipe, is read from where
// it stands with `from` 0), read into one small buffer, which stays in the processor's
// cache: a mapped extract cost the system more in faults and unmapping
// than the copy (CPU time of DETAIL2 on an extract of 1M records, 15 runs
// each: 61 ms mapped, 40 ms read; SUMMARY2 27 against 17 ms). Gives the
// bytes after the last whole record.
std::size_t tallyRange(TallyPass& pass, int fd, const std::string& name, off_t from, off_t to, bool positioned) {
  constexpr std::size_t kChunk = std::size_t{kLogRecordSize} * 3200;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
  std::size_t held = 0;  // bytes of a record begun in the last read
  for (off_t at = from; at < to;) {
    const std::size_t room = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kChunk - held), to - at));
    const ssize_t got = positioned ? ::pread(fd, buffer.get() + held, room, at) : ::read(fd, buffer.get() + held, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("reading " + name);
    }
    if (got == 0) break;
    at += got;
    const std::size_t fill = held + static_cast<std::size_t>(got);
    const std::size_t whole = fill / kLogRecordSize;
    tallyRecords(pass, buffer.get(), whole);
    held = fill - whole * kLogRecordSize;
    std::memmove(buffer.get(), buffer.get() + whole * kLogRecordSize, held);
  }
  return held;
}

// Below this an extract is tallied in one pass: a thread's start and the
// join of two tallies cost more than half of so few records saves. Each
// part of a larger extract holds at least half as many records.
constexpr off_t kPartsFrom = 200000;
constexpr off_t kPartRecords = kPartsFrom / 2;
// No more parts than this: reading the page cache into the parts' buffers
// stops growing faster past four readers, and every part holds its own
// tallies of the areas, links and days until the join. Where the links are
// kept without the days (the detailed report alone, held to 8 MB) three
// parts: each part holds its own table of every area, some 0.2 MB on an
// extract of 5,000 areas and 60,000 links. Now that the links have their
// room reserved, DETAIL2 peaks there at 7.1 MB with three (6.9 MB and 1 ms
// slower with two). A report with its other formats, which keeps both,
// holds those files' bytes as well and takes four.
constexpr int kMostParts = 4;
constexpr int kMostPartsWithLinks = 3;

// The links to make room for among `records` records before they are met,
// for the detailed report alone: one every 16 records (the k extract has
// one every 17), at most 131,072. Reserved, the room is address space
// alone until links are written into it, and the links of a part, and at
// the join those of all parts, then need no larger copy of themselves,
// whose fresh pages cost DETAIL2 a millisecond on the k extract. A report
// with its other formats (four parts, and the files' bytes) took 1 MB
// more at its peak with the room, so it grows its links as they come.
std::size_t linkRoom(off_t records) {
  return static_cast<std::size_t>(std::min<off_t>(records / 16, off_t{1} << 17));
}

// A part after the first of an extract, tallied on a helper thread: the
// records from byte `from` to `to` (for the last part, the end).
struct TallyPart {
  TallyPass pass;
  int fd = -1;
  const std::string* name = nullptr;
  off_t from = 0, to = 0;
  std::int64_t firstRecord = 0;  // records before it
  std::size_t partial = 0;
  unsigned char lastKey[kAreaSize + 8] = {};  // the key of its last group
  ReportTally tally;
  std::exception_ptr failure;
};

void tallyPart(void* state) {
  TallyPart& part = *static_cast<TallyPart*>(state);
  try {
    part.partial = tallyRange(part.pass, part.fd, *part.name, part.from, part.to, true);
    std::memcpy(part.lastKey, part.pass.groupKey, sizeof part.lastKey);
    part.tally = finishTally(part.pass);
  } catch (...) {
    part.failure = std::current_exception();
  }
}

// Joins the tally of the records that follow `first`'s (whose last group
// is closed, its key `lastKey`; the first record that follows has the key
// `nextKey`) to it, as one pass over both would have counted them: a
// group or an address that goes on across the seam is one, and the areas
// are met first where the first part met them.
void joinFollowing(TallyPass& first, const unsigned char* lastKey, ReportTally&& second,
                   const unsigned char* nextKey) {
  ReportTally& tally = first.tally;
  const bool sameAddress = std::memcmp(nextKey + kAreaSize, lastKey + kAreaSize, 8) == 0;
  const bool sameGroup = sameAddress && std::memcmp(nextKey, lastKey, kAreaSize) == 0;
  const std::size_t addressBase = tally.addresses.size() - (sameAddress ? 1 : 0);
  for (std::size_t i = 0; i < second.addresses.size(); ++i) {
    const AddressTotals& address = second.addresses[i];
    if (i == 0 && sameAddress) {
      AddressTotals& joined = tally.addresses.back();
      joined.areas += address.areas - (sameGroup ? 1 : 0);
      joined.traffic += address.traffic;
      joined.dups += address.dups;
    } else {
      tally.addresses.push_back(address);
    }
  }
  std::vector<std::uint32_t> areaOf(second.areas.size());
  for (std::size_t i = 0; i < second.areas.size(); ++i) {
    areaOf[i] = areaIndexOf(first, second.areas[i].name.data());
    AreaTotals& area = tally.areas[areaOf[i]];
    area.links += second.areas[i].links;
    area.traffic += second.areas[i].traffic;
    area.dups += second.areas[i].dups;
  }
  // The group across the seam is one link of its area, the second part's
  // first area.
  if (sameGroup) tally.areas[areaOf[0]].links -= 1;
  if (first.keepLinks) {
    for (std::size_t i = 0; i < second.links.size(); ++i) {
      const LinkTotals& link = second.links[i];
      if (i == 0 && sameGroup) {
        tally.links.back().traffic += link.traffic;
        tally.links.back().dups += link.dups;
      } else {
        tally.links.push_back({static_cast<std::uint32_t>(addressBase + link.address), areaOf[link.area], link.traffic,
                               link.dups});
      }
    }
  }
  tally.traffic += second.traffic;
  tally.dups += second.dups;
  tally.records = second.records;  // counted on from the first part's
  tally.unplacedRecords += second.unplacedRecords;
  tally.unplacedTraffic += second.unplacedTraffic;
  tally.unplacedDups += second.unplacedDups;
  for (std::size_t day = 0; day < second.dayTraffic.size(); ++day) {
    first.dayCounts[2 * day] += second.dayTraffic[day];
    first.dayCounts[2 * day + 1] += second.dayDups[day];
  }
}

}  // namespace

ReportTally tallyExtract(int fd, const std::string& name, const PeriodFrame& period, bool keepLinks, bool keepDays) {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  struct stat status {};
  const bool sized = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  TallyPass pass = startTally(period, keepLinks, keepDays);
  const off_t records = sized ? status.st_size / kLogRecordSize : 0;
  const off_t mostParts = keepLinks && !keepDays ? kMostPartsWithLinks : kMostParts;
  const int parts = records < kPartsFrom ? 1
                                         : static_cast<int>(std::min<off_t>(
                                               {off_t{helperProcessors()}, mostParts, records / kPartRecords}));
  if (parts < 2) {
    const std::size_t partial = tallyRange(pass, fd, name, 0, std::numeric_limits<off_t>::max(), false);
    ReportTally tally = finishTally(pass);
    tally.partialBytes = static_cast<std::int64_t>(partial);
    return tally;
  }
  // The parts at once, each from a record's start; the first key of each
  // tells whether the order holds across its seam. This thread tallies
  // the first part; a part whose thread could not start is tallied here
  // after it.
  const auto seamOf = [&](int part) { return records * part / parts; };
  std::vector<TallyPart> rest(static_cast<std::size_t>(parts - 1));
  std::vector<HelperThread> helpers(rest.size());
  std::vector<bool> started(rest.size(), false);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    TallyPart& part = rest[i];
    part.firstRecord = seamOf(static_cast<int>(i) + 1);
    // A copy of the first part's fresh pass: placing the months of the
    // century anew for every part held each part's start back by half a
    // millisecond.
    part.pass = pass;
    part.pass.tally.records = part.firstRecord;
    part.fd = fd;
    part.name = &name;
    part.from = part.firstRecord * kLogRecordSize;
    part.to = i + 1 < rest.size() ? seamOf(static_cast<int>(i) + 2) * kLogRecordSize
                                  : std::numeric_limits<off_t>::max();
    if (keepLinks && !keepDays) part.pass.tally.links.reserve(linkRoom(part.to == std::numeric_limits<off_t>::max()
                                                              ? records - part.firstRecord
                                                              : part.to / kLogRecordSize - part.firstRecord));
    started[i] = startHelperThread(helpers[i], tallyPart, &part);
  }
  if (keepLinks && !keepDays) pass.tally.links.reserve(linkRoom(records));
  std::exception_ptr failure;
  try {
    (void)tallyRange(pass, fd, name, 0, seamOf(1) * kLogRecordSize, true);
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (started[i]) {
      joinHelperThread(helpers[i]);
    } else if (!failure) {
      tallyPart(&rest[i]);
    }
  }
  // The first error of the extract is the one said: the first part's,
  // then one at its seam, then the second part's, and so on.
  if (failure) std::rethrow_exception(failure);
  unsigned char lastKey[kAreaSize + 8];
  std::memcpy(lastKey, pass.groupKey, sizeof lastKey);
  closeGroup(pass);
  pass.inGroup = false;
  if (keepLinks) {
    // Room for exactly the joined links: growing by doubling would hold
    // up to twice them for a moment.
    std::size_t links = pass.tally.links.size();
    for (const TallyPart& part : rest) links += part.tally.links.size();
    pass.tally.links.reserve(links);
  }
  std::size_t partial = 0;
  for (TallyPart& part : rest) {
    unsigned char record[kLogRecordSize];
    const bool seamRead = part.tally.records > part.firstRecord || part.failure != nullptr;
    if (seamRead && ::pread(fd, record, sizeof record, part.from) == static_cast<ssize_t>(sizeof record) &&
        compareKeys(record + kOffsetArea, lastKey) < 0) {
      throw outOfOrder(part.firstRecord + 1, record + kOffsetArea, lastKey);
    }
    if (part.failure) std::rethrow_exception(part.failure);
    // A part that found no record (the extract shrank under the pass)
    // joins nothing, and neither can those after it.
    if (part.tally.records <= part.firstRecord) break;
    partial = part.partial;
    joinFollowing(pass, lastKey, std::move(part.tally), record + kOffsetArea);
    std::memcpy(lastKey, part.lastKey, sizeof lastKey);
    part.tally = ReportTally{};
  }
  // The helper threads allocated in malloc arenas of their own, which keep
  // what the parts freed resident: given back before the layout, whose
  // memory comes on top of it.
  rest.clear();
  (void)::malloc_trim(0);
  ReportTally tally = finishTally(pass);
  tally.partialBytes = static_cast<std::int64_t>(partial);
  return tally;
}
