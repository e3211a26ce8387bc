// The settings file's text from any bytes. Properties:
// - only strict JSON without a byte-order mark reads;
// - settings that read are written to a text that reads back as the same
//   settings and is written again byte for byte the same;
// - that text is the two-space pretty JSON of the fields in declared order as
//   the JSON library lays it out, and its max_mbps reads back to the very
//   same double (sign of zero included).
#include "core/json-text.h"
#include "fuzz/fuzz-support.h"
#include "launcher/state/settings.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace {

using namespace quarvel;
using fuzz::require;
using launcher::Settings;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_settings(const Settings& a, const Settings& b) {
  const bool same_cap = a.max_mbps.has_value() == b.max_mbps.has_value() &&
                        (!a.max_mbps || same_bits(*a.max_mbps, *b.max_mbps));
  return same_cap && a == b;
}

// The layout with max_mbps left out: its line holds "null" in both texts.
std::string without_cap(std::string text) {
  const std::string key = "\n  \"max_mbps\": ";
  const auto at = text.find(key);
  if (at == std::string::npos) return text;
  const auto value = at + key.size();
  return text.replace(value, text.find(",\n", value) - value, "null");
}

std::string library_text(const Settings& s) {
  const nlohmann::ordered_json record = {
      {"api_url", s.api_url},
      {"library_dir", s.library_dir ? nlohmann::ordered_json(*s.library_dir) : nlohmann::ordered_json(nullptr)},
      {"concurrency", s.concurrency},
      {"max_mbps", nullptr},
      {"close_to_tray", s.close_to_tray},
      {"start_minimized", s.start_minimized},
      {"starfield", s.starfield},
      {"discord_rpc", s.discord_rpc},
      {"notifications", s.notifications},
      {"branches", s.branches}};
  return record.dump(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  const auto settings = launcher::parse_settings_text(text);
  if (!settings) return 0;
  require(!text.starts_with("\xEF\xBB\xBF") && !core::holds_nul(text) && nlohmann::json::accept(text),
          "only strict JSON reads");

  const std::string written = launcher::settings_file_text(*settings);
  const auto again = launcher::parse_settings_text(written);
  require(again.has_value() && same_settings(*again, *settings), "written settings read back the same");
  require(launcher::settings_file_text(*again) == written, "settings are written the same twice");
  require(without_cap(written) == library_text(*settings), "the text is the pretty JSON");
  if (settings->max_mbps) {
    const auto cap = nlohmann::json::parse(written)["max_mbps"];
    require(cap.is_number_float() && same_bits(cap.get<double>(), *settings->max_mbps),
            "max_mbps is written as a decimal that reads back exactly");
  }
  return 0;
}
