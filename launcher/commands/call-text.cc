#include "launcher/commands/call-text.h"

#include "core/json-events.h"
#include "core/json-text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace quarvel::launcher {
namespace {

using json = nlohmann::json;

constexpr std::uint8_t kTooDeepSubtype = 0x51;

json too_deep_mark() { return json::binary(json::binary_t::container_type{}, kTooDeepSubtype); }

// Builds the tree from parser events and passes over every container that
// would open beyond the bound, noting whose argument it belongs to.
class CallBuilder : public core::JsonValueEvents<CallBuilder> {
 public:
  explicit CallBuilder(std::size_t max_nesting) : max_nesting_(max_nesting) {}

  core::JsonTreeBuilder tree;
  std::set<std::string> deep_arguments;  // members of "args" that nest too deep
  bool deep_args = false;                // "args" is not an object and nests too deep
  bool deep_elsewhere = false;           // outside "args"

  bool key(string_t& name) {
    if (skipping_ > 0) return true;
    if (tree.depth() == 1) top_key_ = name;
    if (tree.depth() == 2) argument_ = name;
    tree.key(std::move(name));
    return true;
  }

 private:
  friend core::JsonValueEvents<CallBuilder>;

  bool value(json v) {
    if (skipping_ == 0) tree.value(std::move(v));
    return true;
  }

  bool open(json container) {
    if (skipping_ > 0) {
      ++skipping_;
    } else if (tree.depth() >= max_nesting_) {
      note_too_deep();
      skipping_ = 1;
    } else {
      tree.open(std::move(container));
    }
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      tree.close();
    }
    return true;
  }

  // The container about to open would sit at depth tree.depth() + 1.
  void note_too_deep() {
    const bool under_args = tree.depth() > 0 && tree.open_container(0).is_object() && top_key_ == "args";
    if (!under_args) {
      deep_elsewhere = true;
    } else if (tree.depth() >= 2 && tree.open_container(1).is_object()) {
      deep_arguments.insert(argument_);
    } else {
      deep_args = true;
    }
  }

  std::size_t max_nesting_;
  std::size_t skipping_ = 0;  // nesting inside a container passed over
  std::string top_key_;       // the call's member being read
  std::string argument_;      // the member of "args" being read
};

}  // namespace

json parse_call_text(std::string_view text, std::size_t max_nesting) {
  if (core::holds_nul(text)) return json(json::value_t::discarded);
  CallBuilder builder(max_nesting);
  if (!json::sax_parse(text.begin(), text.end(), &builder) || builder.deep_elsewhere) {
    return json(json::value_t::discarded);
  }
  json call = std::move(builder.tree.root);
  if (builder.deep_args || (!builder.deep_arguments.empty() && !call["args"].is_object())) {
    call["args"] = too_deep_mark();
  } else {
    for (const auto& name : builder.deep_arguments) call["args"][name] = too_deep_mark();
  }
  return call;
}

bool is_too_deep(const json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kTooDeepSubtype;
}

}  // namespace quarvel::launcher
