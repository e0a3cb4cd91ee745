// Reading DL3.TST into tallies.
#include "report_tally.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "calendar.h"
#include "century.h"
#include "failure.h"
#include "report_text.h"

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

// The day index of a record's date field in the period, when the pass
// keeps days: -1 when the field is no date or no day of the period.
constexpr std::int32_t kUnknownDay = -2;
constexpr std::size_t kDateKeys = 100 * 13 * 32;

std::int32_t dayIndexOfField(TallyPass& pass, const unsigned char* date) {
  for (int i = 0; i < 6; ++i) {
    if (!isDigit(date[i])) return -1;
  }
  const int yy = (date[0] - '0') * 10 + (date[1] - '0');
  const int mm = (date[2] - '0') * 10 + (date[3] - '0');
  const int dd = (date[4] - '0') * 10 + (date[5] - '0');
  if (mm < 1 || mm > 12 || dd < 1 || dd > 31) return -1;
  const std::size_t key = static_cast<std::size_t>(yy) * 13 * 32 + static_cast<std::size_t>(mm) * 32 +
                          static_cast<std::size_t>(dd);
  std::int32_t& cached = pass.dayOfDate[key];
  if (cached == kUnknownDay) {
    // The year's century under the window: 19YY while it is unset.
    const int year = centuryOf(yy) * 100 + yy;
    std::int32_t index = -1;
    if (dd <= monthDays(mm, year)) {
      char text[11];
      text[0] = static_cast<char>(date[2]);
      text[1] = static_cast<char>(date[3]);
      text[2] = '-';
      text[3] = static_cast<char>(date[4]);
      text[4] = static_cast<char>(date[5]);
      text[5] = '-';
      text[6] = static_cast<char>('0' + year / 1000);
      text[7] = static_cast<char>('0' + year / 100 % 10);
      text[8] = static_cast<char>(date[0]);
      text[9] = static_cast<char>(date[1]);
      text[10] = 0;
      const std::int64_t day = dayNumberOf(std::string_view(text, 10));
      const std::int64_t at = day - pass.firstDay;
      if (at >= 0 && at < static_cast<std::int64_t>(pass.tally.dayTraffic.size())) index = static_cast<std::int32_t>(at);
    }
    cached = index;
  }
  return cached;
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

void closeGroup(TallyPass& pass) {
  if (!pass.inGroup) return;
  ReportTally& tally = pass.tally;
  AreaName name;
  std::memcpy(name.data(), pass.groupKey, kAreaSize);
  const auto [found, added] = pass.areaIndex.try_emplace(name, static_cast<std::uint32_t>(tally.areas.size()));
  if (added) {
    AreaTotals area;
    area.name = name;
    tally.areas.push_back(area);
  }
  AreaTotals& area = tally.areas[found->second];
  area.links += 1;
  area.traffic += pass.groupTraffic;
  area.dups += pass.groupDups;
  AddressTotals& address = tally.addresses.back();
  address.areas += 1;
  address.traffic += pass.groupTraffic;
  address.dups += pass.groupDups;
  if (pass.keepLinks) {
    tally.links.push_back({static_cast<std::uint32_t>(tally.addresses.size() - 1), found->second,
                           pass.groupTraffic, pass.groupDups});
  }
  tally.traffic += pass.groupTraffic;
  tally.dups += pass.groupDups;
  pass.groupTraffic = 0;
  pass.groupDups = 0;
}

// A record whose area or address differs from the group's.
void startGroup(TallyPass& pass, const unsigned char* record) {
  const unsigned char* key = record + kOffsetArea;
  constexpr std::size_t kKeySize = sizeof pass.groupKey;
  if (pass.inGroup && compareKeys(key, pass.groupKey) < 0) {
    const std::int64_t number = pass.tally.records + 1;
    throw ExtractOutOfOrder{number, "DL3.TST is not sorted: record " + numberText(number) + " (" + keyText(key) +
                                        ") comes after record " + numberText(number - 1) + " (" +
                                        keyText(pass.groupKey) +
                                        "); it must be sorted by address and area, as mtally has LSORT do"};
  }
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

std::size_t AreaNameHash::operator()(const AreaName& name) const {
  std::uint64_t low, high;
  std::memcpy(&low, name.data(), 8);
  std::memcpy(&high, name.data() + 8, 8);
  return static_cast<std::size_t>((low * 0x9E3779B97F4A7C15ull) ^ (high + (high >> 29)) * 0xBF58476D1CE4E5B9ull);
}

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
    pass.dayOfDate.assign(kDateKeys, kUnknownDay);
  }
  return pass;
}

void tallyRecords(TallyPass& pass, const unsigned char* records, std::size_t count) {
  constexpr std::size_t kKeySize = sizeof pass.groupKey;
  ReportTally& tally = pass.tally;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* record = records + i * kLogRecordSize;
    if (!pass.inGroup || std::memcmp(record + kOffsetArea, pass.groupKey, kKeySize) != 0) startGroup(pass, record);
    const std::int16_t traffic = recordInt16(record, kOffsetTrafficCount);
    const std::int16_t dups = recordInt16(record, kOffsetDupCount);
    pass.groupTraffic += traffic;
    pass.groupDups += dups;
    tally.records += 1;
    if (pass.keepDays) {
      const std::int32_t day = dayIndexOfField(pass, record + kOffsetDate);
      if (day >= 0) {
        tally.dayTraffic[static_cast<std::size_t>(day)] += traffic;
        tally.dayDups[static_cast<std::size_t>(day)] += dups;
      } else {
        tally.unplacedRecords += 1;
        tally.unplacedTraffic += traffic;
        tally.unplacedDups += dups;
      }
    }
  }
}

ReportTally finishTally(TallyPass& pass) {
  closeGroup(pass);
  pass.inGroup = false;
  return std::move(pass.tally);
}

ReportTally tallyExtract(int fd, const std::string& name, const PeriodFrame& period, bool keepLinks,
                         bool keepDays) {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  TallyPass pass = startTally(period, keepLinks, keepDays);
  constexpr std::size_t kChunk = std::size_t{kLogRecordSize} * 6400;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
  std::size_t held = 0;  // bytes of a record begun in the last read
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get() + held, kChunk - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("reading " + name);
    }
    if (got == 0) break;
    const std::size_t fill = held + static_cast<std::size_t>(got);
    const std::size_t whole = fill / kLogRecordSize;
    tallyRecords(pass, buffer.get(), whole);
    held = fill - whole * kLogRecordSize;
    std::memmove(buffer.get(), buffer.get() + whole * kLogRecordSize, held);
  }
  ReportTally tally = finishTally(pass);
  tally.partialBytes = static_cast<std::int64_t>(held);
  return tally;
}
