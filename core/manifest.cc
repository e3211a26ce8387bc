/*
 * Reads a release manifest from JSON, either in object form (fields by key) or in array form
 * (fields by position), with errors that name the value found and what was expected, and builds
 * the exact bytes its Ed25519 signature covers. Text first goes through a fast event pass:
 * ManifestEvents reads each entry of the top-level "files" list straight into a FileEntry, the
 * rest becomes a small tree, and read_struct then checks that tree against kManifestShape. When
 * that pass fails or stops unsure, the JSON library parses the text whole and it is read from that
 * tree, so errors are reported the way tree reading reports them.
 */
#include "core/manifest.h"

#include "core/base64url.h"
#include "core/ed25519.h"
#include "core/json-events.h"
#include "core/json-scan.h"
#include "core/json-text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::core {
namespace {

using nlohmann::json;

// A reading failure: the message naming what was found and what was expected.
using Problem = std::optional<std::string>;
template <class T>
using Read = expected<T, std::string>;

// Gives the shortest text std::to_chars makes for an integer or a double; 64 bytes hold any of
// them.
std::string number_text(auto value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// How a value that does not fit is named in an error.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + number_text(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + number_text(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: {
      std::string text = number_text(value.get<double>());
      // The shortest text of a double may lack a point, as 3.0 gives "3", so ".0" is added;
      // exponent forms, inf and nan are left as they are.
      if (text.find_first_of(".ein") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case json::value_t::string: {
      std::string text = "string ";
      append_json_string(text, value.get_ref<const std::string&>());
      return text;
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    // Binary and discarded values are named just "value".
    case json::value_t::binary:
    case json::value_t::discarded: break;
  }
  return "value";
}

std::string invalid_type(const json& value, std::string_view expectation) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expectation);
}

std::string invalid_length(std::size_t length, std::string_view expectation) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expectation);
}

Read<std::string> read_text(const json& value) {
  if (!value.is_string()) return unexpected(invalid_type(value, "a string"));
  return value.get_ref<const std::string&>();
}

Read<std::uint64_t> read_u64(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // A negative integer has the right type but is out of range, so -1 reads as "invalid value:
    // integer `-1`, expected u64".
    if (number < 0) return unexpected("invalid value: " + describe(value) + ", expected u64");
    return static_cast<std::uint64_t>(number);
  }
  return unexpected(invalid_type(value, "u64"));
}

Read<std::int64_t> read_i64(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Above 9223372036854775807 an unsigned value has no i64 form and is refused as an invalid
    // value.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return unexpected("invalid value: " + describe(value) + ", expected i64");
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return unexpected(invalid_type(value, "i64"));
}

template <auto ReadElement>
auto read_sequence(const json& value) -> Read<std::vector<typename decltype(ReadElement(value))::value_type>> {
  if (!value.is_array()) return unexpected(invalid_type(value, "a sequence"));
  std::vector<typename decltype(ReadElement(value))::value_type> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    auto item = ReadElement(element);
    if (!item) return unexpected(std::move(item).error());
    items.push_back(std::move(*item));
  }
  return items;
}

Read<std::optional<std::string>> read_optional_text(const json& value) {
  // null stands for an absent text; any other value must be a string.
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_text(value);
  if (!text) return unexpected(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

// --- Structs read by key (object form) or by position (array form) ---------

// What a field that is not there becomes.
enum class WhenAbsent {
  Missing,             // an error in both forms
  DefaultAnywhere,     // its default in both forms
  DefaultInObjectOnly  // its default when the key is absent; an error when the array is short
};

template <class S>
struct Field {
  std::string_view name;
  // Reads one field's value into the struct being built and returns the problem, if there is one.
  Problem (*read)(const json&, S&);
  WhenAbsent when_absent = WhenAbsent::Missing;
};

template <auto Member, auto Reader>
Problem into(const json& value, auto& target) {
  auto read = Reader(value);
  if (!read) return std::move(read).error();
  target.*Member = std::move(*read);
  return std::nullopt;
}

template <class S, std::size_t N>
struct Shape {
  std::string_view name;  // "Manifest"
  std::array<Field<S>, N> fields;
};

template <class S, std::size_t N>
Read<S> read_struct(const json& value, const Shape<S, N>& shape) {
  // Fields that are not read keep the value-initialized defaults of S; the defaulted fields end up
  // with these.
  S result{};
  if (value.is_object()) {
    std::array<bool, N> seen{};
    // Keys come in ascending byte order; the first bad value met is reported.
    for (const auto& [key, member] : value.items()) {
      // A key that matches no field is passed over without error.
      for (std::size_t i = 0; i < N; ++i) {
        if (shape.fields[i].name != key) continue;
        if (auto problem = shape.fields[i].read(member, result)) return unexpected(std::move(*problem));
        seen[i] = true;
        break;
      }
    }
    // Absent Missing fields are reported only after all keys are read, so a bad value under any
    // key wins over a missing field.
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && shape.fields[i].when_absent == WhenAbsent::Missing) {
        return unexpected("missing field `" + std::string(shape.fields[i].name) + "`");
      }
    }
    return result;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      // A short array may end only where fields defaulted in both forms remain. A five-element
      // manifest array passes "args" at index 5, then fails at "total_size" with "invalid length
      // 6, expected struct Manifest with 10 elements".
      if (i >= value.size()) {
        if (shape.fields[i].when_absent == WhenAbsent::DefaultAnywhere) continue;
        return unexpected(
            invalid_length(i, "struct " + std::string(shape.name) + " with " + std::to_string(N) + " elements"));
      }
      if (auto problem = shape.fields[i].read(value[i], result)) return unexpected(std::move(*problem));
    }
    // Extra elements are reported only after every field has read well.
    if (value.size() > N) return unexpected(invalid_length(value.size(), "fewer elements in array"));
    return result;
  }
  return unexpected(invalid_type(value, "struct " + std::string(shape.name)));
}

// The order of the fields here is their position in the array form.
const Shape<FileEntry, 3> kFileEntryShape{"FileEntry",
                                          {{{"path", &into<&FileEntry::path, read_text>},
                                            {"size", &into<&FileEntry::size, read_u64>},
                                            {"sha256", &into<&FileEntry::sha256, read_text>}}}};

const Shape<Cdn, 3> kCdnShape{"Cdn",
                              {{{"base", &into<&Cdn::base, read_text>},
                                {"query", &into<&Cdn::query, read_text>},
                                {"expires", &into<&Cdn::expires, read_i64>}}}};

Read<FileEntry> read_file_entry(const json& value) { return read_struct(value, kFileEntryShape); }

Read<std::optional<Cdn>> parse_cdn(const json& value) {
  // null means no CDN; any other value must read as a Cdn struct.
  if (value.is_null()) return std::optional<Cdn>();
  auto cdn = read_struct(value, kCdnShape);
  if (!cdn) return unexpected(std::move(cdn).error());
  return std::optional<Cdn>(std::move(*cdn));
}

// signature and cdn may be absent as keys but may not be missing from a short array, while args
// may be missing in both forms.
const Shape<Manifest, 10> kManifestShape{
    "Manifest",
    {{{"game", &into<&Manifest::game, read_text>},
      {"branch", &into<&Manifest::branch, read_text>},
      {"build_id", &into<&Manifest::build_id, read_text>},
      {"version", &into<&Manifest::version, read_text>},
      {"executable", &into<&Manifest::executable, read_text>},
      {"args", &into<&Manifest::args, read_sequence<read_text>>, WhenAbsent::DefaultAnywhere},
      {"total_size", &into<&Manifest::total_size, read_u64>},
      {"files", &into<&Manifest::files, read_sequence<read_file_entry>>},
      {"signature", &into<&Manifest::signature, read_optional_text>, WhenAbsent::DefaultInObjectOnly},
      {"cdn", &into<&Manifest::cdn, parse_cdn>, WhenAbsent::DefaultInObjectOnly}}}};

// One file entry read straight from parser events, in object or array form.
// Anything beyond the plain shape (a nested value, a repeated or missing
// member, a value of another type) makes it unsure: only the whole tree then
// tells the right outcome.
class EntryEvents {
 public:
  // Resets for each entry of the list; `object` chooses between values named by the key before
  // them and values taken by position.
  void start(bool object) {
    entry_ = FileEntry{};
    object_ = object;
    seen_ = 0;
    position_ = 0;
    pending_ = Field::None;
  }
  bool key(std::string_view key) {
    // Any key other than these three makes its value Other, which scalar events accept and drop.
    pending_ = key == "path"     ? Field::Path
               : key == "size"   ? Field::Size
               : key == "sha256" ? Field::Sha256
                                 : Field::Other;
    return true;
  }
  // Copied, not moved: the parser's buffer has room to spare, and it keeps
  // that buffer for the next value.
  bool text(const std::string& value) {
    const Field field = next();
    if (field == Field::Path) return take(field, [&] { entry_.path = value; });
    if (field == Field::Sha256) return take(field, [&] { entry_.sha256 = value; });
    // A string under "size", or a fourth array element, is no plain entry and stops the pass.
    return field == Field::Other;
  }
  bool size(std::uint64_t value) {
    const Field field = next();
    if (field == Field::Size) return take(field, [&] { entry_.size = value; });
    return field == Field::Other;
  }
  // Null, booleans, floats and negative integers are accepted only under an unknown key.
  bool other() { return next() == Field::Other; }
  // The entry once its container ends; nothing when unsure.
  std::optional<FileEntry> finish() {
    // All three bits set means path, size and sha256 each came exactly once.
    if (seen_ != 0b111) return std::nullopt;
    return std::move(entry_);
  }

 private:
  enum class Field { None, Path, Size, Sha256, Other, TooMany };

  Field next() {
    // In object form the pending key is used up, so each key names one value; in array form the
    // fourth and later elements are TooMany.
    if (object_) return std::exchange(pending_, Field::None);
    switch (position_++) {
      case 0: return Field::Path;
      case 1: return Field::Size;
      case 2: return Field::Sha256;
      default: return Field::TooMany;
    }
  }
  template <class Set>
  bool take(Field field, const Set& set) {
    // Path, Size and Sha256 map to bits 0, 1 and 2. A field met twice stops the pass, because the
    // tree keeps the last value and must decide.
    const unsigned bit = 1u << (static_cast<unsigned>(field) - 1);
    if ((seen_ & bit) != 0) return false;
    seen_ |= bit;
    set();
    return true;
  }

  FileEntry entry_;
  bool object_ = true;
  unsigned seen_ = 0;
  unsigned position_ = 0;
  Field pending_ = Field::None;
};

// Parser events of a manifest text: the entries of the top-level "files" list
// are read one at a time into FileEntry values; everything else becomes a
// tree, with an empty list standing for the files. Stops (unsure) at a file
// entry that does not read plainly or a repeated "files" key, where only the
// whole tree tells the right outcome.
class ManifestEvents : public JsonEventBase {
 public:
  JsonTreeBuilder top;
  std::vector<FileEntry> files;
  // Set once a top-level "files" key is met, whatever its value.
  bool files_seen = false;

  bool null() {
    return where_ == Where::Tree ? tree_value(json(nullptr)) : entry_scalar([&] { return entry_.other(); });
  }
  bool boolean(bool v) {
    return where_ == Where::Tree ? tree_value(json(v)) : entry_scalar([&] { return entry_.other(); });
  }
  bool number_integer(number_integer_t v) {
    if (where_ == Where::Tree) return tree_value(json(v));
    // A negative size is no plain entry; under another name it is passed over.
    return entry_scalar([&] { return v >= 0 ? entry_.size(static_cast<std::uint64_t>(v)) : entry_.other(); });
  }
  bool number_unsigned(number_unsigned_t v) {
    return where_ == Where::Tree ? tree_value(json(v)) : entry_scalar([&] { return entry_.size(v); });
  }
  bool number_float(number_float_t v, const string_t& /*raw*/) {
    return where_ == Where::Tree ? tree_value(json(v)) : entry_scalar([&] { return entry_.other(); });
  }
  bool string(string_t& v) {
    return where_ == Where::Tree ? tree_value(json(std::move(v))) : entry_scalar([&] { return entry_.text(v); });
  }
  bool binary(binary_t& /*value*/) { return false; }
  bool start_object(std::size_t /*size*/) { return open(true); }
  bool start_array(std::size_t /*size*/) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    if (where_ == Where::InEntry) return entry_.key(key);
    // Only a key directly inside a top-level object counts; a "files" key deeper in the tree stays
    // an ordinary member.
    files_next_ = top.depth() == 1 && top.root.is_object() && key == "files";
    if (files_next_) {
      // A second "files" stops the pass, so the tree, where the last one wins, decides.
      if (files_seen) return false;
      files_seen = true;
    }
    top.key(std::move(key));
    return true;
  }

 private:
  enum class Where { Tree, InList, InEntry };

  bool tree_value(json v) {
    // A scalar after "files" stays in the tree, where read_struct reports its type.
    files_next_ = false;
    top.value(std::move(v));
    return true;
  }

  // A scalar inside the list must be inside an entry.
  template <class Take>
  bool entry_scalar(const Take& take) {
    // A scalar directly in the files list, as in [1], stops the pass.
    return where_ == Where::InEntry && take();
  }

  bool open(bool object) {
    switch (where_) {
      case Where::Tree:
        // Only an array after "files" becomes the list read entry by entry; the tree keeps an
        // empty array in its place.
        if (files_next_ && !object) where_ = Where::InList;
        files_next_ = false;
        top.open(object ? json::object() : json::array());
        return true;
      case Where::InList:
        where_ = Where::InEntry;
        entry_.start(object);
        return true;
      case Where::InEntry: return false;  // nested values: unsure
    }
    return false;
  }

  bool close() {
    switch (where_) {
      case Where::Tree: top.close(); return true;
      case Where::InList:
        where_ = Where::Tree;
        // Closing the list also closes the empty array that stands for it in the tree.
        top.close();
        return true;
      case Where::InEntry: {
        where_ = Where::InList;
        auto entry = entry_.finish();
        // An entry with a field missing or repeated stops the pass; a plain one is appended in
        // list order.
        if (!entry) return false;
        files.push_back(std::move(*entry));
        return true;
      }
    }
    return false;
  }

  EntryEvents entry_;
  Where where_ = Where::Tree;
  bool files_next_ = false;  // the value that follows is the top-level "files"
};

}  // namespace

std::string_view signature_error_message(SignatureError error) {
  switch (error) {
    case SignatureError::NotSigned: return "manifest is not signed";
    case SignatureError::Malformed: return "malformed signature or key";
    case SignatureError::Mismatch: return "manifest signature does not match — files may have been tampered with";
  }
  return "unknown signature error";
}

expected<Manifest, std::string> parse_manifest(const nlohmann::json& value) {
  // An exception the library raises while reading becomes the error message.
  try {
    return read_struct(value, kManifestShape);
  } catch (const nlohmann::json::exception& error) {
    return unexpected(std::string(error.what()));
  }
}

expected<Manifest, std::string> parse_manifest_text(std::string_view text) {
  // A NUL is refused before any parsing, with the offset of the first one, such as 3 for "abc"
  // followed by a NUL.
  if (holds_nul(text)) return unexpected("parse error: a NUL byte at offset " + std::to_string(text.find('\0')));
  try {
    ManifestEvents events;
    if (scan_json(text, events)) {
      // Here the tree holds an empty list for "files", so this read checks only the other fields.
      auto manifest = read_struct(events.top.root, kManifestShape);
      if (manifest) {
        // When the root is an array, the files were read from the tree and stay as they are.
        if (events.files_seen) manifest->files = std::move(events.files);
        return manifest;
      }
    }
  } catch (const json::exception&) {
    // Told below, from the whole tree.
  }
  // A fault somewhere: the whole tree gives the first one exactly as it is
  // reported when read from a tree.
  try {
    // Invalid text throws the library's parse error, and its what() text becomes the message.
    return parse_manifest(json::parse(text));
  } catch (const json::exception& error) {
    return unexpected(std::string(error.what()));
  }
}

std::string canonical_manifest_bytes(const Manifest& manifest) {
  // Sized up front: for a release of many files the text is large, and
  // growing it by doubling would hold up to twice that.
  std::size_t size = 64 + manifest.build_id.size() + manifest.executable.size() + manifest.game.size() +
                     manifest.version.size();
  for (const auto& arg : manifest.args) size += arg.size() + 3;
  for (const auto& file : manifest.files) size += file.path.size() + file.sha256.size() + 52;
  std::string out;
  out.reserve(size);
  // Keys are written in ascending byte order with no white space. build_id goes under the key
  // "build", and branch, total_size, signature and cdn are not part of these bytes.
  out += "{\"args\":[";
  for (std::size_t i = 0; i < manifest.args.size(); ++i) {
    if (i != 0) out.push_back(',');
    append_json_string(out, manifest.args[i]);
  }
  out += "],\"build\":";
  append_json_string(out, manifest.build_id);
  out += ",\"executable\":";
  append_json_string(out, manifest.executable);
  out += ",\"files\":[";
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const FileEntry& file = manifest.files[i];
    if (i != 0) out.push_back(',');
    out += "{\"path\":";
    append_json_string(out, file.path);
    out += ",\"sha256\":";
    append_json_string(out, file.sha256);
    out += ",\"size\":";
    out += number_text(file.size);
    out.push_back('}');
  }
  out += "],\"game\":";
  append_json_string(out, manifest.game);
  out += ",\"version\":";
  append_json_string(out, manifest.version);
  out.push_back('}');
  return out;
}

expected<PublicKey, SignatureError> parse_public_key(std::string_view text) {
  const auto bytes = decode_base64url(text);
  // The key must decode to exactly 32 bytes and be a point on the curve; otherwise the result is
  // Malformed.
  if (!bytes || bytes->size() != 32) return unexpected(SignatureError::Malformed);
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  if (!is_ed25519_point(key.bytes)) return unexpected(SignatureError::Malformed);
  return key;
}

expected<void, SignatureError> verify_manifest(const Manifest& manifest, const PublicKey& key) {
  // Checks run in order: no signature gives NotSigned, one that is not 64 bytes of base64url gives
  // Malformed, and a failed check gives Mismatch.
  if (!manifest.signature) return unexpected(SignatureError::NotSigned);
  const auto signature = decode_base64url(*manifest.signature);
  if (!signature || signature->size() != 64) return unexpected(SignatureError::Malformed);
  const std::string message = canonical_manifest_bytes(manifest);
  if (!ed25519_verify(key.bytes, message, std::span<const std::uint8_t, 64>(signature->data(), 64))) {
    return unexpected(SignatureError::Mismatch);
  }
  return {};
}

}  // namespace quarvel::core
