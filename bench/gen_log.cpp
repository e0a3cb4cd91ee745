// dl3gen: writes a mailer directory to try the programs on: a traffic log
// HUBMAIL.DL3 (of the 1990s unless --start names a year of another
// century) and a matching hubmail.aut.
//
//   dl3gen [options] DIR          a log (and hubmail.aut) in DIR
//   dl3gen --text RECORDS LINES   each 41-byte record of RECORDS as a text line
//
// The log looks like one a hub's mailer keeps: one record a day for each
// address and area that carried traffic, days in date order, records of a
// day in no particular order; some records with duplicates, some with no
// traffic, points written in both forms (two blanks and zero), area names of
// every length with leftover bytes of earlier names after area_len. The same
// options and seed always give the same bytes.
//
// --damage RATE hurts the log the way a crash or a bad disk does: each byte
// is inserted, dropped or flipped with probability RATE, and after a record
// a run of stray bytes follows with probability --stray-runs (RATE / 10 by
// default). --stray BYTES writes a log of stray bytes holding no record
// start at all (no 0x06 followed by "9").
//
// Files are created, never overwritten: an existing HUBMAIL.DL3 or
// hubmail.aut stops the run with error 58, so a real log is safe from it.
//
// The text form (--text) is the records as lines for a text sort, the sort
// keys first: "zone|net|node|point|area|date|text4|dup_count|traffic_count".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "files.h"
#include "gen_log_options.h"
#include "log_record.h"

namespace {

// ---- random numbers: splitmix64, small, fast and the same everywhere ----

struct Rng {
  std::uint64_t state = 0;
};

std::uint64_t nextRandom(Rng& rng) {
  std::uint64_t z = (rng.state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A number from 0 to n - 1 (n > 0).
std::uint64_t randomBelow(Rng& rng, std::uint64_t n) {
  return nextRandom(rng) % n;  // the bias is below 2^-40 for the n used here
}

// A number from 0 (included) to 1 (excluded).
double randomUnit(Rng& rng) { return static_cast<double>(nextRandom(rng) >> 11) * 0x1.0p-53; }

unsigned char randomByte(Rng& rng) { return static_cast<unsigned char>(nextRandom(rng) >> 56); }

// Events of probability p per trial come after this many trials without one
// (geometric): drawing the gaps keeps rare damage cheap on 100 MB.
std::int64_t trialsUntilEvent(Rng& rng, double p) {
  if (p <= 0.0) return INT64_MAX;
  if (p >= 1.0) return 0;
  const double u = 1.0 - randomUnit(rng);  // in (0, 1]
  const double gap = std::floor(std::log(u) / std::log1p(-p));
  return gap > 1e17 ? INT64_MAX : static_cast<std::int64_t>(gap);
}

// ---- what the log is made of ----

struct Address {
  std::int16_t zone = 0, net = 0, node = 0;
  std::int16_t point = 0;  // 8224 is point 0 written as two blanks
};

// An address that receives an area: one record a day when it carries traffic.
struct Link {
  int address = 0;
  int area = 0;
};

struct LogPlan {
  std::vector<std::string> areaNames;
  std::vector<Address> addresses;
  std::vector<Link> links;
};

// clang-format off
constexpr std::string_view kEchoNames[] = {
    "FIDONEWS",    "NET_DEV",     "C_ECHO",           "PASCAL",     "SYSOP",      "UNIX",
    "LINUX",       "OS2",         "AMIGA",            "ATARI_ST",   "MODEMS",     "HAM_RADIO",
    "SCIFI",       "MSDOS",       "COMM",             "HST_MODEMS", "ECHOLIST",   "NODELIST_DISCUSS",
    "WINDOWS",     "CPP",         "ASM",            "BBS_ADS",    "GENEALOGY",  "ASTRONOMY",
    "WEATHER",     "MUSIC",       "MOVIES",           "BOOKS",      "CHESS",      "GAMES",
    "JOKES",       "POLITICS",    "PHOTO",            "AUTOS",      "AVIATION",   "TREK",
    "SHAREWARE",   "DBASE",       "CLIPPER",          "QUICKBASIC", "TURBO_C",    "NETMAIL_HELP",
    "Z2_ELIST",    "R25_SYSOP",   "N250_LOCAL",       "ADA",        "IO",         "Q",
    "COOKING",     "GARDENING",   "INTERNATIONAL_CH", "PUBLIC_KEYS", "MEDIA",     "WRITING",
};
// clang-format on

// Area names: the echoes above, then regional copies of them (Z2_UNIX,
// NL_UNIX, ...), then numbered ones; each cut to the 16 bytes of the field.
std::vector<std::string> makeAreaNames(int count) {
  constexpr std::string_view kRegions[] = {"Z2_", "R25_", "N250_", "UK_", "NL_", "DE.", "SE_", "ALT_", "LOCAL_"};
  constexpr int kKnown = static_cast<int>(std::size(kEchoNames));
  constexpr int kRegional = kKnown * (1 + static_cast<int>(std::size(kRegions)));
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name;
    if (i >= kKnown && i < kRegional) name.append(kRegions[i / kKnown - 1]);
    name.append(kEchoNames[i % kKnown]);
    if (i >= kRegional) name.append(".").append(std::to_string(i / kRegional));
    names.push_back(name.substr(0, kAreaSize));
  }
  return names;
}

// Mostly nodes of the system's own net, some of other nets and zones, and a
// tenth of points; point 0 is mostly written as two blanks.
std::vector<Address> makeAddresses(const GeneratorOptions& options, Rng& rng) {
  std::vector<Address> addresses;
  for (int i = 0; i < options.addresses; ++i) {
    Address address;
    const std::uint64_t kind = randomBelow(rng, 100);
    address.zone = static_cast<std::int16_t>(options.zone);
    address.net = static_cast<std::int16_t>(options.net);
    if (kind >= 70 && kind < 85) address.net = static_cast<std::int16_t>(200 + randomBelow(rng, 100));
    if (kind >= 85 && kind < 90) {
      address.zone = static_cast<std::int16_t>(1 + randomBelow(rng, 6));
      address.net = static_cast<std::int16_t>(100 + randomBelow(rng, 900));
    }
    address.node = static_cast<std::int16_t>(1 + randomBelow(rng, 999));
    if (kind >= 90) {
      address.point = static_cast<std::int16_t>(1 + randomBelow(rng, 30));
    } else {
      address.point = randomBelow(rng, 10) < 7 ? std::int16_t{0x2020} : std::int16_t{0};
    }
    addresses.push_back(address);
  }
  return addresses;
}

// Each address receives a handful to a few dozen areas; the first few areas
// (FIDONEWS, NET_DEV, ...) go to many more addresses than the rest.
std::vector<Link> makeLinks(const GeneratorOptions& options, Rng& rng) {
  std::vector<Link> links;
  std::vector<int> areas(static_cast<std::size_t>(options.areas));
  for (int i = 0; i < options.areas; ++i) areas[static_cast<std::size_t>(i)] = i;
  for (int a = 0; a < options.addresses; ++a) {
    const int wanted = std::min(options.areas, 3 + static_cast<int>(randomBelow(rng, 60)));
    for (int k = 0; k < wanted; ++k) {
      // Squaring a uniform number favours the low-numbered areas.
      const double u = randomUnit(rng);
      const auto pick = static_cast<std::size_t>(k + static_cast<int>(u * u * (options.areas - k)));
      std::swap(areas[static_cast<std::size_t>(k)], areas[pick]);
      links.push_back(Link{a, areas[static_cast<std::size_t>(k)]});
    }
  }
  return links;
}

LogPlan makePlan(const GeneratorOptions& options, Rng& rng) {
  LogPlan plan;
  plan.areaNames = makeAreaNames(options.areas);
  plan.addresses = makeAddresses(options, rng);
  plan.links = makeLinks(options, rng);
  return plan;
}

// ---- writing records ----

// What the mailer's buffers hold between records: fields shorter than their
// capacity leave earlier bytes behind them.
struct RecordBuffers {
  std::array<unsigned char, kText4Size> text4{};
  std::array<unsigned char, kAreaSize> area{};
};

// Puts a text at the start of a field and gives its length within the field.
template <std::size_t N>
std::uint8_t putText(std::array<unsigned char, N>& field, std::string_view text) {
  const std::size_t n = std::min(text.size(), N);
  std::copy_n(text.begin(), n, field.begin());
  return static_cast<std::uint8_t>(n);
}

RecordBytes makeRecord(const GeneratorOptions& options, const LogPlan& plan, const Link& link,
                       const std::array<unsigned char, kDateSize>& date, RecordBuffers& buffers, Rng& rng) {
  constexpr std::string_view kText4[] = {"ECHO", "ECHO", "ECHO", "IN", "OUT", ""};
  LogRecord record;
  record.date_len = kDateSize;
  record.date = date;
  const std::string_view text4 = kText4[randomBelow(rng, std::size(kText4))];
  record.text4_len = putText(buffers.text4, text4);
  record.text4 = buffers.text4;

  // Now and then the buffer holds garbage rather than an earlier name.
  if (randomBelow(rng, 50) == 0) {
    for (unsigned char& byte : buffers.area) byte = randomByte(rng);
  }
  const std::string& name = plan.areaNames[static_cast<std::size_t>(link.area)];
  record.area_len = putText(buffers.area, name);
  record.area = buffers.area;

  const Address& address = plan.addresses[static_cast<std::size_t>(link.address)];
  record.zone = address.zone;
  record.net = address.net;
  record.node = address.node;
  record.point = address.point;

  if (randomUnit(rng) < options.zeroShare) {
    record.traffic_count = 0;
    record.dup_count = 0;
  } else {
    // Mostly a few messages a day, now and then a flood.
    std::uint64_t traffic = 1 + randomBelow(rng, 40);
    if (randomBelow(rng, 100) == 0) traffic += randomBelow(rng, 3000);
    record.traffic_count = static_cast<std::int16_t>(traffic);
    record.dup_count = randomUnit(rng) < options.dupShare
                           ? static_cast<std::int16_t>(1 + randomBelow(rng, std::min<std::uint64_t>(traffic, 12)))
                           : std::int16_t{0};
  }
  return serializeLogRecord(record);
}

// The bytes of the log go out through this: as they are, or damaged.
struct LogSink {
  ByteStream stream;
  std::vector<unsigned char> chunk;
  std::int64_t bytesWritten = 0;
  // Damage
  double damage = 0.0;
  double strayRuns = 0.0;
  Rng rng;
  std::int64_t bytesToNextHit = INT64_MAX;
  std::int64_t recordsToNextRun = INT64_MAX;
  std::int64_t hits = 0;
  std::int64_t runs = 0;
};

constexpr std::size_t kChunkSize = 1 << 20;

void flushSink(LogSink& sink) {
  writeBytes(sink.stream, sink.chunk.data(), sink.chunk.size());
  sink.bytesWritten += static_cast<std::int64_t>(sink.chunk.size());
  sink.chunk.clear();
}

void putByte(LogSink& sink, unsigned char byte) {
  sink.chunk.push_back(byte);
  if (sink.chunk.size() >= kChunkSize) flushSink(sink);
}

void putStrayRun(LogSink& sink) {
  const auto length = 1 + randomBelow(sink.rng, 400);
  for (std::uint64_t i = 0; i < length; ++i) putByte(sink, randomByte(sink.rng));
  ++sink.runs;
}

void putRecord(LogSink& sink, const RecordBytes& bytes) {
  if (sink.damage <= 0.0 && sink.strayRuns <= 0.0) {
    sink.chunk.insert(sink.chunk.end(), bytes.begin(), bytes.end());
    if (sink.chunk.size() >= kChunkSize) flushSink(sink);
    return;
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto left = static_cast<std::int64_t>(bytes.size() - i);
    if (sink.bytesToNextHit >= left) {
      for (; i < bytes.size(); ++i) putByte(sink, bytes[i]);
      sink.bytesToNextHit -= left;
      break;
    }
    for (std::int64_t k = 0; k < sink.bytesToNextHit; ++k, ++i) putByte(sink, bytes[i]);
    switch (randomBelow(sink.rng, 3)) {
      case 0:  // a byte too many
        putByte(sink, randomByte(sink.rng));
        putByte(sink, bytes[i]);
        break;
      case 1:  // a byte lost
        break;
      default:  // a bit turned over
        putByte(sink, static_cast<unsigned char>(bytes[i] ^ (1u << randomBelow(sink.rng, 8))));
        break;
    }
    ++i;
    ++sink.hits;
    sink.bytesToNextHit = trialsUntilEvent(sink.rng, sink.damage);
  }
  if (sink.recordsToNextRun == 0) {
    putStrayRun(sink);
    sink.recordsToNextRun = trialsUntilEvent(sink.rng, sink.strayRuns);
  } else if (sink.recordsToNextRun != INT64_MAX) {
    --sink.recordsToNextRun;
  }
}

std::array<unsigned char, kDateSize> compactDate(std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  const int yy = static_cast<int>(date.year()) % 100;
  const auto mm = static_cast<unsigned>(date.month());
  const auto dd = static_cast<unsigned>(date.day());
  return {static_cast<unsigned char>('0' + yy / 10), static_cast<unsigned char>('0' + yy % 10),
          static_cast<unsigned char>('0' + mm / 10), static_cast<unsigned char>('0' + mm % 10),
          static_cast<unsigned char>('0' + dd / 10), static_cast<unsigned char>('0' + dd % 10)};
}

std::int64_t writeLog(const GeneratorOptions& options, LogSink& sink) {
  Rng rng{options.seed};
  const LogPlan plan = makePlan(options, rng);
  RecordBuffers buffers;
  for (unsigned char& byte : buffers.area) byte = randomByte(rng);

  // The links of a day are a fresh random pick from all of them: the first
  // `count` places of a partial shuffle that goes on from day to day.
  std::vector<std::size_t> order(plan.links.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;

  const std::chrono::sys_days first{std::chrono::year{options.startYear} /
                                    std::chrono::month{static_cast<unsigned>(options.startMonth)} /
                                    std::chrono::day{static_cast<unsigned>(options.startDay)}};
  std::int64_t written = 0;
  for (int d = 0; d < options.days; ++d) {
    const auto date = compactDate(first + std::chrono::days{d});
    const std::int64_t count = options.records * (d + 1) / options.days - options.records * d / options.days;
    for (std::int64_t k = 0; k < count; ++k) {
      const std::size_t place = static_cast<std::size_t>(k) % order.size();
      std::swap(order[place], order[place + randomBelow(rng, order.size() - place)]);
      putRecord(sink, makeRecord(options, plan, plan.links[order[place]], date, buffers, rng));
      ++written;
    }
  }
  return written;
}

// Bytes with no record start in them: no 0x06 is followed by "9".
void writeStrayLog(const GeneratorOptions& options, LogSink& sink) {
  Rng rng{options.seed};
  unsigned char previous = 0;
  for (std::int64_t i = 0; i < options.strayBytes; ++i) {
    unsigned char byte = randomByte(rng);
    if (previous == 0x06 && byte == '9') byte = '8';
    putByte(sink, byte);
    previous = byte;
  }
}

void writeMailerConfiguration(const GeneratorOptions& options) {
  const std::string text =
      "; hubmail.aut written by dl3gen\r\n"
      "Sysop  Ann Example\r\n"
      "System Example Hub\r\n"
      "Place  Example City\r\n"
      "Zone  " +
      std::to_string(options.zone) +
      "\r\n"
      "Net   " +
      std::to_string(options.net) +
      "\r\n"
      "Node  " +
      std::to_string(options.node) +
      "\r\n"
      "End\r\n";
  ByteStream aut = createByteStream(options.directory + "/hubmail.aut");
  writeBytes(aut, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  closeByteStream(aut);
}

void generate(const GeneratorOptions& options) {
  if (options.writeAut) writeMailerConfiguration(options);
  const std::string logName = options.directory + "/HUBMAIL.DL3";
  LogSink sink;
  sink.stream = createByteStream(logName);
  sink.chunk.reserve(kChunkSize + 2 * kLogRecordSize + 512);
  sink.damage = options.damage;
  sink.strayRuns = options.strayRuns;
  sink.rng = Rng{options.seed ^ 0xDA3A6EULL};
  sink.bytesToNextHit = trialsUntilEvent(sink.rng, sink.damage);
  sink.recordsToNextRun = trialsUntilEvent(sink.rng, sink.strayRuns);
  std::int64_t records = 0;
  if (options.strayBytes >= 0) {
    writeStrayLog(options, sink);
  } else {
    records = writeLog(options, sink);
  }
  flushSink(sink);
  closeByteStream(sink.stream);
  std::printf("dl3gen: %s: %lld records, %lld bytes", logName.c_str(), static_cast<long long>(records),
              static_cast<long long>(sink.bytesWritten));
  if (sink.hits > 0 || sink.runs > 0) {
    std::printf(", %lld bytes damaged, %lld runs of stray bytes", static_cast<long long>(sink.hits),
                static_cast<long long>(sink.runs));
  }
  std::printf("\n");
}

// ---- text form ----

void appendNumber(std::string& line, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line.append(digits, result.ptr);
}

unsigned char printable(unsigned char byte) { return byte < 0x20 || byte == '|' || byte >= 0x7F ? '?' : byte; }

void appendPrintable(std::string& line, const unsigned char* bytes, int n) {
  for (int i = 0; i < n; ++i) line.push_back(static_cast<char>(printable(bytes[i])));
}

// The area text padded to 16 with blanks; bytes a text line cannot carry
// become "?".
void appendArea(std::string& line, const unsigned char* record) {
  const int length = std::min<int>(record[kOffsetAreaLen], kAreaSize);
  const unsigned char* area = record + kOffsetArea;
  int i = 0;
  for (; i < length; ++i) {
    line.push_back(static_cast<char>(printable(area[i])));
  }
  line.append(static_cast<std::size_t>(kAreaSize - i), ' ');
}

void writeTextForm(const GeneratorOptions& options) {
  int in;
  do {
    in = ::open(options.textInput.c_str(), O_RDONLY | O_CLOEXEC);
  } while (in < 0 && errno == EINTR);
  if (in < 0) throwErrno("opening " + options.textInput);
  ByteStream out = createByteStream(options.textOutput);

  std::vector<unsigned char> buffer(kLogRecordSize * 16384);
  std::size_t fill = 0;
  std::string lines;
  std::int64_t records = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data() + fill, buffer.size() - fill);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("reading " + options.textInput);
    }
    fill += static_cast<std::size_t>(got);
    const std::size_t whole = fill / kLogRecordSize * kLogRecordSize;
    for (std::size_t at = 0; at < whole; at += kLogRecordSize) {
      const unsigned char* r = buffer.data() + at;
      for (int offset : {kOffsetZone, kOffsetNet, kOffsetNode, kOffsetPoint}) {
        appendNumber(lines, recordInt16(r, offset));
        lines.push_back('|');
      }
      appendArea(lines, r);
      lines.push_back('|');
      appendPrintable(lines, r + kOffsetDate, kDateSize);
      lines.push_back('|');
      appendPrintable(lines, r + kOffsetText4, kText4Size);
      lines.push_back('|');
      appendNumber(lines, recordInt16(r, kOffsetDupCount));
      lines.push_back('|');
      appendNumber(lines, recordInt16(r, kOffsetTrafficCount));
      lines.push_back('\n');
      ++records;
    }
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(whole), buffer.begin() + static_cast<std::ptrdiff_t>(fill),
              buffer.begin());
    fill -= whole;
    writeBytes(out, reinterpret_cast<const unsigned char*>(lines.data()), lines.size());
    lines.clear();
    if (got == 0) break;
  }
  ::close(in);
  closeByteStream(out);
  if (fill != 0) {
    std::fprintf(stderr, "dl3gen: %s: %zu bytes after the last whole record left out\n", options.textInput.c_str(),
                 fill);
  }
  std::printf("dl3gen: %s: %lld lines\n", options.textOutput.c_str(), static_cast<long long>(records));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const GeneratorOptions options = parseArguments(argc, argv);
    if (!options.textInput.empty()) {
      writeTextForm(options);
    } else {
      generate(options);
    }
  } catch (const UsageError& error) {
    std::fprintf(stderr, "dl3gen: %s\n%s", error.message.c_str(), kUsage);
    return 2;
  } catch (const RunError& error) {
    std::fprintf(stderr, "dl3gen: %s\n", errorReportText(error).c_str());
    return error.number;
  }
  return 0;
}
