// A change between two figures as the trend report and the report modules
// show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A percentage with no decimal, rounded half away from zero ("+12%",
// "-40%", "0%"); "new" when the earlier figure is 0 and the later is not,
// "-" when both are 0.
std::string changeText(std::int64_t earlier, std::int64_t later);
// The same percentage as a number; nothing when the earlier figure is 0.
std::optional<std::int64_t> changePercent(std::int64_t earlier, std::int64_t later);
