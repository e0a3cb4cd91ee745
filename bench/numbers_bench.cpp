// Time per call of the number form and the masks, the two conversions the
// progress lines make for every record and every byte of a log.
//
//   numbers_bench [calls]   (default 10000000 per measurement)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "percent.h"
#include "text_number.h"

namespace {

template <typename Body>
double nanosecondsPerCall(long calls, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) body(i);
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(stop - start).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 10000000;
  // The log length of a 100 MB log; positions run through it as logmend's
  // scan does.
  const long double logLength = 100000000.0L;
  std::size_t sink = 0;

  // The calls alone, on percentages computed beforehand.
  std::vector<long double> percentages(4096);
  for (std::size_t i = 0; i < percentages.size(); ++i) {
    percentages[i] = static_cast<long double>((i * 24407) % 100000000) / logLength * 100;
  }
  const double alone = nanosecondsPerCall(
      calls, [&](long i) { sink += formatWithMask(percentages[static_cast<std::size_t>(i) & 4095], "###.##").size(); });
  const double percent2 = nanosecondsPerCall(calls, [&](long i) {
    const long double position = static_cast<long double>((i * 7919) % 100000000);
    sink += formatWithMask(position / logLength * 100, "###.##").size();
  });
  const double percent1 = nanosecondsPerCall(calls, [&](long i) {
    const long double n = static_cast<long double>(i % 2439025);
    sink += formatWithMask(n / 2439024 * 100, "###.#").size();
  });
  const double record = nanosecondsPerCall(
      calls, [&](long i) { sink += formatWithMask(static_cast<long double>(i % 2439025 + 1), "######").size(); });
  const double form = nanosecondsPerCall(calls, [&](long i) { sink += numberForm((i * 7919) % 100000000).size(); });
  // The exact shares in integers: each text laid out anew, and through the
  // cache as logmend's scan asks for them, position after position.
  const double exact2 = nanosecondsPerCall(
      calls, [&](long i) { sink += percentText((i * 7919) % 100000000, 100000000, "###.##").size(); });
  PercentText cache;
  const double cached2 = nanosecondsPerCall(
      calls, [&](long i) { sink += percentTextAt(cache, i % 100000000, 100000000, "###.##").size(); });

  std::printf("formatWithMask(\"###.##\") %.1f ns/call (values computed beforehand)\n", alone);
  std::printf("formatWithMask(\"###.##\") %.1f ns/call (with position / length * 100)\n", percent2);
  std::printf("formatWithMask(\"###.#\")  %.1f ns/call (with n / span * 100)\n", percent1);
  std::printf("formatWithMask(\"######\") %.1f ns/call\n", record);
  std::printf("numberForm                %.1f ns/call\n", form);
  std::printf("percentText(\"###.##\")    %.1f ns/call (exact, laid out anew)\n", exact2);
  std::printf("percentTextAt(\"###.##\")  %.1f ns/call (exact, cached, ascending positions)\n", cached2);
  std::printf("(%ld calls each; checksum %zu)\n", calls, sink);
  return 0;
}
