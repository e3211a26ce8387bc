// Internal faults: conditions the host cannot continue from (a folder the
// system cannot name, a lock broken by an earlier fault). They stop the
// program with one line on standard error and status 101.
#pragma once

#include <string_view>

namespace quarvel::launcher {

inline constexpr int kInternalFaultStatus = 101;

[[noreturn]] void internal_fault(std::string_view message);

}  // namespace quarvel::launcher
