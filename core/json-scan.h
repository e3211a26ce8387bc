// A quick reader of JSON text for the large texts the engine reads (a
// release's manifest, the install record, a call carrying a manifest). It
// hands the same events to the same handlers as the JSON library's event
// parser (nlohmann::json::sax_parse, strict), and takes or refuses exactly the
// texts that parser does, at several times its speed: strings are copied in
// runs between quotes and escapes instead of a byte at a time.
//
// The input is a source of pieces: `p` and `end` bound the bytes at hand, and
// more() makes the next piece current (false at the end of the text).
#pragma once

#include "core/json-events.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::core {

// A text held whole.
struct JsonTextInput {
  explicit JsonTextInput(std::string_view text) : p(text.data()), end(text.data() + text.size()) {}
  const char* p;
  const char* end;
  static bool more() { return false; }
};

// Takes every event and keeps nothing: with it, scan_json tells whether a text
// is JSON.
struct JsonNoEvents : JsonEventBase {
  static bool null() { return true; }
  static bool boolean(bool /*v*/) { return true; }
  static bool number_integer(number_integer_t /*v*/) { return true; }
  static bool number_unsigned(number_unsigned_t /*v*/) { return true; }
  static bool number_float(number_float_t /*v*/, const string_t& /*raw*/) { return true; }
  static bool string(string_t& /*v*/) { return true; }
  static bool key(string_t& /*v*/) { return true; }
  static bool start_object(std::size_t /*size*/) { return true; }
  static bool end_object() { return true; }
  static bool start_array(std::size_t /*size*/) { return true; }
  static bool end_array() { return true; }
};

namespace json_scan_detail {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::string_view text);

// Appends code point `cp` as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// The number `text` (JSON's grammar) as the C locale reads it, whatever the
// program's locale; false when it is beyond a double's range.
bool read_double(const std::string& text, double& out);

template <class Input, class Handler>
class Scanner {
 public:
  Scanner(Input& in, Handler& handler) : in_(in), handler_(handler) {}

  bool run() {
    // The library passes over a byte-order mark at the very start.
    if (peek() == '\xEF' && !take_literal("\xEF\xBB\xBF")) return false;
    if (!value()) return false;
    while (!stack_.empty()) {
      if (!step()) return false;
    }
    skip_space();
    return at_end();
  }

 private:
  enum class Open : char { Object, Array };

  // ---- input ----------------------------------------------------------------
  bool at_end() {
    while (in_.p == in_.end) {
      if (!in_.more()) return true;
    }
    return false;
  }
  // The next byte, or 0 at the end (a NUL byte in the text is never valid
  // where peek() is used, so the two need not be told apart).
  char peek() { return at_end() ? '\0' : *in_.p; }
  void skip_space() {
    while (!at_end()) {
      const char c = *in_.p;
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++in_.p;
    }
  }
  bool take_literal(std::string_view word) {
    for (const char c : word) {
      if (at_end() || *in_.p != c) return false;
      ++in_.p;
    }
    return true;
  }

  // ---- grammar --------------------------------------------------------------
  // One value. A container is only opened here (with its first key read):
  // step() reads on, so that nesting needs no recursion.
  bool value() {
    skip_space();
    switch (peek()) {
      case '{':
        ++in_.p;
        if (!handler_.start_object(std::numeric_limits<std::size_t>::max())) return false;
        skip_space();
        if (peek() == '}') {
          ++in_.p;
          return handler_.end_object();
        }
        stack_.push_back(Open::Object);
        value_next_ = true;
        return member_key();
      case '[':
        ++in_.p;
        if (!handler_.start_array(std::numeric_limits<std::size_t>::max())) return false;
        skip_space();
        if (peek() == ']') {
          ++in_.p;
          return handler_.end_array();
        }
        stack_.push_back(Open::Array);
        value_next_ = true;
        return true;
      case '"': ++in_.p; return string_token() && handler_.string(token_);
      case 't': return take_literal("true") && handler_.boolean(true);
      case 'f': return take_literal("false") && handler_.boolean(false);
      case 'n': return take_literal("null") && handler_.null();
      default: return number();
    }
  }

  // "key" and the colon, after `{` or a comma in an object.
  bool member_key() {
    skip_space();
    if (peek() != '"') return false;
    ++in_.p;
    if (!string_token() || !handler_.key(token_)) return false;
    skip_space();
    if (peek() != ':') return false;
    ++in_.p;
    return true;
  }

  // Inside the innermost open container: the value that is due, or what
  // follows the last one (a comma or the container's end).
  bool step() {
    if (value_next_) {
      value_next_ = false;
      return value();
    }
    skip_space();
    const char c = peek();
    const bool object = stack_.back() == Open::Object;
    if (c == ',') {
      ++in_.p;
      value_next_ = true;
      return !object || member_key();
    }
    if (c != (object ? '}' : ']')) return false;
    ++in_.p;
    stack_.pop_back();
    return object ? handler_.end_object() : handler_.end_array();
  }

  // ---- strings --------------------------------------------------------------
  // The string after its opening quote, into token_.
  bool string_token() {
    token_.clear();
    for (;;) {
      if (at_end()) return false;
      const char* start = in_.p;
      const char* stop = start;
      while (stop != in_.end && *stop != '"' && *stop != '\\' && static_cast<unsigned char>(*stop) >= 0x20) ++stop;
      token_.append(start, stop);
      in_.p = stop;
      if (stop == in_.end) continue;
      const char c = *in_.p++;
      if (c == '"') return is_utf8(token_);
      if (c != '\\') return false;  // a control character
      if (!escape()) return false;
    }
  }

  bool escape() {
    if (at_end()) return false;
    const char c = *in_.p++;
    switch (c) {
      case '"': token_.push_back('"'); return true;
      case '\\': token_.push_back('\\'); return true;
      case '/': token_.push_back('/'); return true;
      case 'b': token_.push_back('\b'); return true;
      case 'f': token_.push_back('\f'); return true;
      case 'n': token_.push_back('\n'); return true;
      case 'r': token_.push_back('\r'); return true;
      case 't': token_.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!take_literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(token_, cp);
    return true;
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return false;
      const char c = *in_.p++;
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
      out = out * 16 + digit;
    }
    return true;
  }

  // ---- numbers --------------------------------------------------------------
  bool number() {
    token_.clear();
    const auto digits = [this] {
      std::size_t count = 0;
      while (!at_end() && *in_.p >= '0' && *in_.p <= '9') {
        token_.push_back(*in_.p++);
        ++count;
      }
      return count;
    };
    const bool negative = peek() == '-';
    if (negative) token_.push_back(*in_.p++);
    if (peek() == '0') {
      token_.push_back(*in_.p++);
    } else if (digits() == 0) {
      return false;
    }
    bool integer = true;
    if (peek() == '.') {
      token_.push_back(*in_.p++);
      if (digits() == 0) return false;
      integer = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      token_.push_back(*in_.p++);
      if (peek() == '+' || peek() == '-') token_.push_back(*in_.p++);
      if (digits() == 0) return false;
      integer = false;
    }
    if (integer) {
      errno = 0;
      if (negative) {
        const long long v = std::strtoll(token_.c_str(), nullptr, 10);
        if (errno == 0) return handler_.number_integer(static_cast<typename Handler::number_integer_t>(v));
      } else {
        const unsigned long long v = std::strtoull(token_.c_str(), nullptr, 10);
        if (errno == 0) return handler_.number_unsigned(static_cast<typename Handler::number_unsigned_t>(v));
      }
      // Beyond 64 bits: a floating-point number, as the library reads it.
    }
    double v = 0;
    return read_double(token_, v) && handler_.number_float(v, token_);
  }

  Input& in_;
  Handler& handler_;
  std::vector<Open> stack_;
  bool value_next_ = false;  // a value is due inside the innermost container
  std::string token_;
};

}  // namespace json_scan_detail

// Reads `in` to its end, handing every event to `handler`; true when the text
// is one JSON value (white space around it) and the handler took every event.
template <class Input, class Handler>
bool scan_json(Input& in, Handler& handler) {
  return json_scan_detail::Scanner<Input, Handler>(in, handler).run();
}

template <class Handler>
bool scan_json(std::string_view text, Handler& handler) {
  JsonTextInput in(text);
  return scan_json(in, handler);
}

}  // namespace quarvel::core
