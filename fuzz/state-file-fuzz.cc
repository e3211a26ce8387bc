// The install record, state.json, from any bytes, read through the real file.
// Properties:
// - only strict JSON without a byte-order mark reads;
// - a record that reads is saved as exactly its text form, and that file
//   reads back as the same record (so saving again writes the same bytes);
// - the text form is the two-space pretty JSON of the record's members in
//   declared order, as the JSON library lays it out.
#include "core/json-text.h"
#include "core/state.h"
#include "fuzz/fuzz-support.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace {

using namespace quarvel;
using core::InstallState;
using fuzz::require;
namespace fs = std::filesystem;

// The record as the JSON library lays it out; nothing when an mtime does not
// fit in 64 bits (the library holds no wider integer).
std::optional<std::string> library_text(const InstallState& state) {
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& [path, file] : state.files) {
    if (file.mtime > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    files[path] = {{"size", file.size}, {"sha256", file.sha256}, {"mtime", static_cast<std::uint64_t>(file.mtime)}};
  }
  const nlohmann::ordered_json record = {
      {"game", state.game},       {"branch", state.branch},         {"build_id", state.build_id},
      {"version", state.version}, {"executable", state.executable}, {"args", state.args},
      {"files", files},           {"complete", state.complete}};
  return record.dump(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  static const fs::path read_dir = fuzz::scratch_dir() / "read";
  static const fs::path saved_dir = fuzz::scratch_dir() / "saved";
  static const bool made = fs::create_directories(read_dir / ".quarvel");
  (void)made;
  fuzz::write_file(read_dir / ".quarvel" / "state.json", text);

  const auto state = core::load_install_state(read_dir);
  if (!state) return 0;
  require(!text.starts_with("\xEF\xBB\xBF") && !core::holds_nul(text) && nlohmann::json::accept(text),
          "only strict JSON reads");

  const std::string form = core::install_state_text(*state);
  require(core::save_install_state(saved_dir, *state).has_value(), "a record that read can be saved");
  require(fuzz::read_file(saved_dir / ".quarvel" / "state.json") == form, "the saved file is the text form");
  const auto again = core::load_install_state(saved_dir);
  require(again.has_value() && *again == *state, "the saved file reads back as the same record");

  if (const auto expected = library_text(*state)) require(form == *expected, "the text form is the pretty JSON");
  return 0;
}
