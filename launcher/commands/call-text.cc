/*
 * Splits a call's JSON text into a parsed head and the raw text of "args", and parses argument
 * texts on demand. Every parse goes through BoundedBuilder, which refuses to open a container past
 * the given depth. The bound drops by one for each enclosing object: call members get
 * max_nesting-1 and args members get max_nesting-2. An argument nested too deep becomes a binary
 * value with a private subtype.
 */
#include "launcher/commands/call-text.h"

#include "core/json-events.h"
#include "core/json-scan.h"
#include "launcher/base/json-read.h"

#include <cstdint>
#include <string>
#include <utility>

namespace quarvel::launcher {
namespace {

using json = nlohmann::json;

constexpr std::uint8_t kTooDeepSubtype = 0x51;

// n - k, or 0.
std::size_t less(std::size_t n, std::size_t k) { return n > k ? n - k : 0; }

json too_deep_mark() { return json::binary(json::binary_t::container_type{}, kTooDeepSubtype); }

// Builds the tree from parser events and stops at the first container that
// would open beyond the bound.
class BoundedBuilder : public core::JsonValueEvents<BoundedBuilder> {
 public:
  explicit BoundedBuilder(std::size_t max_nesting) : max_nesting_(max_nesting) {}

  core::JsonTreeBuilder tree;
  bool too_deep = false;

  bool key(string_t& name) {
    tree.key(std::move(name));
    return true;
  }

 private:
  friend core::JsonValueEvents<BoundedBuilder>;

  bool value(json v) {
    tree.value(std::move(v));
    return true;
  }
  bool open(json container) {
    // Checked before the container opens, so the refusal sets too_deep and returning false stops
    // the scan.
    if (tree.depth() >= max_nesting_) {
      too_deep = true;
      return false;
    }
    tree.open(std::move(container));
    return true;
  }
  bool close() {
    tree.close();
    return true;
  }

  std::size_t max_nesting_;
};

// The value of `text`, nested at most `max_nesting` deep; nothing when it
// nests deeper or is not JSON.
std::optional<json> parse_bounded(std::string_view text, std::size_t max_nesting) {
  BoundedBuilder builder(max_nesting);
  if (!core::scan_json(text, builder)) return std::nullopt;
  return std::move(builder.tree.root);
}

}  // namespace

CallText split_call_text(std::string_view text, std::size_t max_nesting) {
  CallText call;
  core::JsonNoEvents any;
  // The whole text must scan as JSON before object_member_texts splits it; any failure leaves head
  // discarded and args empty.
  if (!core::scan_json(text, any)) return call;
  const auto members = object_member_texts(text);
  if (!members) return call;
  json head = json::object();
  for (const auto& member : *members) {
    if (member.name == "args") {
      call.args = member.value;
      continue;
    }
    // Members sit one level inside the call's object, so with the default 512 a member may nest
    // 511 deep.
    auto value = parse_bounded(member.value, less(max_nesting, 1));
    if (!value) return call;
    head[member.name] = std::move(*value);
  }
  call.head = std::move(head);
  return call;
}

json parse_args_text(std::string_view args, std::size_t max_nesting, std::string_view skip) {
  const auto read = [](std::string_view text, std::size_t bound) {
    auto value = parse_bounded(text, bound);
    return value ? std::move(*value) : too_deep_mark();
  };
  const auto members = object_member_texts(args);
  // Non-object args are read whole, with one level used by the call's object; an object's members
  // lose two, one for the call and one for args.
  if (!members) return read(args, less(max_nesting, 1));
  json parsed = json::object();
  for (const auto& member : *members) {
    if (!skip.empty() && member.name == skip) continue;
    parsed[member.name] = read(member.value, less(max_nesting, 2));
  }
  return parsed;
}

bool nests_within(std::string_view text, std::size_t max_nesting) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      // Only brackets outside strings count, and a backslash skips the next byte so an escaped
      // quote does not end the string.
      if (++depth > max_nesting) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

bool is_too_deep(const json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kTooDeepSubtype;
}

}  // namespace quarvel::launcher
