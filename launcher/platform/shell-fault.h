// Ends the process on an internal fault: one line on standard error, status 101.
#pragma once

#include <string_view>

namespace quarvel::platform {

[[noreturn]] void shell_fault(std::string_view message);

}  // namespace quarvel::platform
