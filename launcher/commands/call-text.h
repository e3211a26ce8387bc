// The JSON text of one command call as a shell receives it: an object whose
// member "args" holds the named arguments. Its nesting is bounded, so that no
// later copy, comparison or output of the parsed value runs out of stack.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string_view>

namespace quarvel::launcher {

// Containers may nest this deep, the call's own object counting as the first.
inline constexpr std::size_t kMaxCallNesting = 512;

// Parses `text` as a call. A container nested deeper than `max_nesting` is
// not built: when it lies inside an argument (a member of "args"), that whole
// argument becomes a too-deep mark (and "args" itself does when it is not an
// object); anywhere else the whole call is refused. The result is discarded
// when the text is not JSON (a NUL byte included) or the call is refused.
[[nodiscard]] nlohmann::json parse_call_text(std::string_view text, std::size_t max_nesting = kMaxCallNesting);

// Whether `value` is the mark of an argument nested too deep. No JSON text
// parses to it.
[[nodiscard]] bool is_too_deep(const nlohmann::json& value);

// The reader's description of such an argument.
inline constexpr std::string_view kTooDeepDescription = "recursion limit exceeded";

}  // namespace quarvel::launcher
