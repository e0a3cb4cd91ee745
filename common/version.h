// The version every program of the system shows for --version.
#pragma once

inline constexpr const char* kSystemVersion = "1.1.0";
