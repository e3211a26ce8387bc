/*
 * Describes JSON values for mismatch messages and splits an object text into its member texts
 * without parsing the values. describe_json_value feeds invalid_type. object_member_texts scans
 * the object with string_end and value_end, parsing only the names with nlohmann::json. It leaves
 * each value as a view into the caller's text, so that text must outlive the result.
 */
#include "launcher/base/json-read.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quarvel::launcher {

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    // discarded, the value nlohmann's parse returns on failure when exceptions are off, is
    // described as null.
    case Type::discarded: return "null";
    case Type::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Type::number_integer:
    case Type::number_unsigned: return "integer `" + value.dump() + "`";
    case Type::number_float: {
      std::string text = value.dump();
      // A float whose dump has no '.', 'e' or 'E' gets ".0", so it never reads like an integer.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case Type::string: return "string " + value.dump();
    case Type::object: return "map";
    case Type::array:
    case Type::binary: return "sequence";
  }
  return "null";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string compact_json(const nlohmann::json& value) {
  // An indent of -1 gives compact output, and ensure_ascii false keeps non-ASCII text as UTF-8.
  // The replace handler puts U+FFFD in place of ill-formed bytes.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_json_space(text[at])) ++at;
  return at;
}

// Just past the string that starts at `at` (a '"'), or npos.
std::size_t string_end(std::string_view text, std::size_t at) {
  // A backslash skips the next character, so an escaped quote does not end the string. Escapes are
  // not checked here.
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Just past the value that starts at `at`, or npos. Only its extent is found:
// brackets are counted outside strings, scalars run to the next delimiter.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == '"') return string_end(text, at);
  if (text[at] != '{' && text[at] != '[') {
    std::size_t end = at;
    // A scalar runs up to white space, a comma or a closing bracket, so "12}" ends before the '}'.
    // An empty scalar gives npos, and the scalar's spelling is not checked.
    while (end < text.size() && !is_json_space(text[end]) && text[end] != ',' && text[end] != '}' && text[end] != ']') {
      ++end;
    }
    return end == at ? std::string_view::npos : end;
  }
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        // Strings are skipped whole, so brackets inside them are not counted. i is stepped back
        // one because the loop's ++i then lands just past the string.
        i = string_end(text, i);
        if (i == std::string_view::npos) return i;
        --i;
        break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        // Any closing bracket lowers the depth whatever its opener was, since only the extent is
        // wanted here.
        if (--depth == 0) return i + 1;
        break;
      default: break;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::vector<JsonMemberText>> object_member_texts(std::string_view text) {
  std::vector<JsonMemberText> members;
  std::size_t at = skip_space(text, 0);
  // White space is allowed before the opening brace; anything but white space after the closing
  // brace rejects the text.
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  at = skip_space(text, at + 1);
  if (at < text.size() && text[at] == '}') {
    if (skip_space(text, at + 1) != text.size()) return std::nullopt;
    return members;
  }
  for (;;) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t name_end = string_end(text, at);
    if (name_end == std::string_view::npos) return std::nullopt;
    // The name is parsed for real, so its escapes are decoded and a bad escape rejects the whole
    // text.
    const auto name = nlohmann::json::parse(text.substr(at, name_end - at), nullptr, false);
    if (!name.is_string()) return std::nullopt;
    at = skip_space(text, name_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    const std::size_t start = skip_space(text, at + 1);
    const std::size_t end = value_end(text, start);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = text.substr(start, end - start);
    const auto& name_text = name.get_ref<const std::string&>();
    // Repeats are found by a linear search for each member. A repeated name keeps its first
    // position but takes the last value.
    auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.name == name_text; });
    if (same != members.end()) {
      same->value = value;
    } else {
      members.push_back({name_text, value});
    }
    at = skip_space(text, end);
    if (at < text.size() && text[at] == ',') {
      // After a comma the loop requires a name, so a trailing comma before '}' rejects the text.
      at = skip_space(text, at + 1);
      continue;
    }
    if (at < text.size() && text[at] == '}' && skip_space(text, at + 1) == text.size()) return members;
    return std::nullopt;
  }
}

}  // namespace quarvel::launcher
