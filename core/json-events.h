// Shared by the readers that take the JSON library's parser events instead of
// its tree: the base of a handler, one that takes every value whole, and a
// tree builder.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::core {

// Base of an event handler: the types of the values the parser hands over,
// and a parse error that ends the parse (without an exception).
struct JsonEventBase {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }
};

// Base of a handler that takes every value whole: scalars go to
// Derived::value, containers to Derived::open (with an empty container) and
// Derived::close; each answers whether the parse goes on. Binary values stop it.
template <class Derived>
class JsonValueEvents : public JsonEventBase {
 public:
  bool null() { return self().value(nlohmann::json(nullptr)); }
  bool boolean(bool v) { return self().value(nlohmann::json(v)); }
  bool number_integer(number_integer_t v) { return self().value(nlohmann::json(v)); }
  bool number_unsigned(number_unsigned_t v) { return self().value(nlohmann::json(v)); }
  bool number_float(number_float_t v, const string_t& /*raw*/) { return self().value(nlohmann::json(v)); }
  bool string(string_t& v) { return self().value(nlohmann::json(std::move(v))); }
  bool binary(binary_t& /*value*/) { return false; }
  bool start_object(std::size_t /*size*/) { return self().open(nlohmann::json::object()); }
  bool start_array(std::size_t /*size*/) { return self().open(nlohmann::json::array()); }
  bool end_object() { return self().close(); }
  bool end_array() { return self().close(); }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

// Builds a tree from parser events as the parser's own builder does: a
// repeated key keeps its last value.
class JsonTreeBuilder {
 public:
  nlohmann::json root;

  // The containers not closed yet.
  [[nodiscard]] std::size_t depth() const { return open_.size(); }
  // The open container at `level` (0: the outermost).
  [[nodiscard]] const nlohmann::json& open_container(std::size_t level) const { return *open_[level]; }

  void key(std::string key) { key_ = std::move(key); }
  void value(nlohmann::json value) { place(std::move(value)); }
  void open(nlohmann::json container) { open_.push_back(place(std::move(container))); }
  void close() { open_.pop_back(); }

 private:
  nlohmann::json* place(nlohmann::json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    nlohmann::json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    nlohmann::json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  std::vector<nlohmann::json*> open_;  // outermost first
  std::string key_;                    // the key of the member whose value comes next
};

// A handler that builds the whole tree, as the parser's own builder does.
class JsonTreeEvents : public JsonValueEvents<JsonTreeEvents> {
 public:
  JsonTreeBuilder tree;

  bool key(string_t& name) {
    tree.key(std::move(name));
    return true;
  }

 private:
  friend JsonValueEvents<JsonTreeEvents>;
  bool value(nlohmann::json v) {
    tree.value(std::move(v));
    return true;
  }
  bool open(nlohmann::json container) {
    tree.open(std::move(container));
    return true;
  }
  bool close() {
    tree.close();
    return true;
  }
};

}  // namespace quarvel::core
