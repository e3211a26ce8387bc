// Links of the application's URL schemes: the plugin that notices a link a
// start was given, and the rule that forwards links to the page.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::platform {

// The absolute URL's text as the URL parser writes it (scheme in lower
// case), or nothing when `text` is not an absolute URL.
[[nodiscard]] std::optional<std::string> normalized_url(std::string_view text);

// The texts of `args` (in order) that start with "<scheme>://" byte for byte
// (so a scheme in capitals does not qualify).
[[nodiscard]] std::vector<std::string> deep_links(const std::vector<std::string>& args, std::string_view scheme);

class LinksPlugin {
 public:
  // Main thread. `listener` gets the new-link event's payload: a JSON array
  // of link texts.
  using Listener = std::function<void(const nlohmann::json& urls)>;

  explicit LinksPlugin(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  [[nodiscard]] const std::vector<std::string>& schemes() const { return schemes_; }

  // Looks at a start's argument list (program path first): when it is the
  // path and one absolute URL of a configured scheme, records that URL as the
  // current link and raises the new-link event with it.
  void examine(const std::vector<std::string>& args);

  void listen(Listener listener) { listener_ = std::move(listener); }
  [[nodiscard]] const std::optional<std::string>& current() const { return current_; }

 private:
  std::vector<std::string> schemes_;
  std::optional<std::string> current_;
  Listener listener_;
};

// The program's listener: the payload must be an array of absolute URLs;
// their normalised texts go to `forward`. Anything else is ignored.
void on_new_links(const nlohmann::json& urls, const std::function<void(std::vector<std::string>)>& forward);

}  // namespace quarvel::platform
