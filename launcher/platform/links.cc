/*
 * Turns URL text into GLib's normalised form with a lower-case scheme, picks deep links out of
 * argument lists, and routes them: LinksPlugin::examine keeps a start's single link as the current
 * one and hands it to its listener, while on_new_links passes a batch on only when every element
 * parses.
 */
#include "launcher/platform/links.h"

#include <glib.h>

#include <algorithm>

namespace quarvel::platform {

std::optional<std::string> normalized_url(std::string_view text) {
  // The copy supplies the terminating NUL that the parser needs; a relative reference or any other
  // parse failure gives nothing.
  const std::string copy(text);
  GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return std::nullopt;
  char* written = g_uri_to_string(uri);
  std::string result(written);
  g_free(written);
  g_uri_unref(uri);
  // GLib keeps the scheme as typed; the link plugin compares it in lower case.
  const auto colon = result.find(':');
  std::transform(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(colon), result.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<char>(c))); });
  return result;
}

std::vector<std::string> deep_links(const std::vector<std::string>& args, std::string_view scheme) {
  const std::string prefix = std::string(scheme) + "://";
  std::vector<std::string> links;
  for (const auto& arg : args) {
    if (arg.size() >= prefix.size() && arg.compare(0, prefix.size(), prefix) == 0) links.push_back(arg);
  }
  return links;
}

void LinksPlugin::examine(const std::vector<std::string>& args) {
  if (args.size() != 2) return;
  auto url = normalized_url(args[1]);
  if (!url) return;
  const auto scheme = url->substr(0, url->find(':'));
  // The configured schemes are compared exactly, so only lower-case entries can ever match.
  if (std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end()) return;
  current_ = *url;
  if (listener_) listener_(nlohmann::json::array({*url}));
}

void on_new_links(const nlohmann::json& urls, const std::function<void(std::vector<std::string>)>& forward) {
  if (!urls.is_array()) return;
  std::vector<std::string> texts;
  for (const auto& url : urls) {
    if (!url.is_string()) return;
    auto text = normalized_url(url.get<std::string>());
    if (!text) return;
    texts.push_back(std::move(*text));
  }
  forward(std::move(texts));
}

}  // namespace quarvel::platform
