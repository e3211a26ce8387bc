// The JSON text of one command call as a shell receives it: an object whose
// member "args" holds the named arguments. The arguments stay text until a
// command reads them, so that a large one (a release's manifest) can be read
// straight from its text without a tree of values; everything else is parsed
// with its nesting bounded, so that no later copy, comparison or output of a
// parsed value runs out of stack.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarvel::launcher {

// Containers may nest this deep, the call's own object counting as the first.
inline constexpr std::size_t kMaxCallNesting = 512;

// A call whose arguments are left as text.
struct CallText {
  // The call's other members, parsed; discarded when the text is refused.
  nlohmann::json head = nlohmann::json(nlohmann::json::value_t::discarded);
  // The text of "args" (inside the given text), when the call has one.
  std::optional<std::string_view> args;
};

// Splits `text` into its head and the text of "args". The call is refused
// when the text is not a JSON object (a NUL byte included) or a member other
// than "args" nests deeper than the bound.
[[nodiscard]] CallText split_call_text(std::string_view text, std::size_t max_nesting = kMaxCallNesting);

// Reads the JSON text of a call's "args" (known to be JSON). An argument that
// nests deeper than the bound becomes a too-deep mark, as does the whole
// value when it is not an object and nests too deep. Members named `skip`
// are left out.
[[nodiscard]] nlohmann::json parse_args_text(std::string_view args, std::size_t max_nesting = kMaxCallNesting,
                                             std::string_view skip = {});

// Whether the JSON text `text` (known to be JSON) nests at most
// `max_nesting` deep; found without parsing it.
[[nodiscard]] bool nests_within(std::string_view text, std::size_t max_nesting);

// Whether `value` is the mark of an argument nested too deep. No JSON text
// parses to it.
[[nodiscard]] bool is_too_deep(const nlohmann::json& value);

// The reader's description of such an argument.
inline constexpr std::string_view kTooDeepDescription = "recursion limit exceeded";

}  // namespace quarvel::launcher
