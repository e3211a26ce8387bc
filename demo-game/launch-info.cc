/*
 * Reads the launcher's three environment variables, fetches the one-shot JSON hand-off over plain
 * HTTP, and resolves the ticket it carries into a player through the service. Both requests go
 * through http_get, which gathers the body with collect and turns a transport failure or any
 * status other than 200 into an error text. parse_object then requires a JSON object, and text
 * reads each string member leniently. A missing member becomes an empty string, so only an empty
 * ticket or an absent user object fails the whole step.
 */
#include "demo-game/launch-info.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace quarvel::demo {

namespace {

struct Answer {
  long status = 0;
  std::string body;
};

// libcurl write callback: returning the full size*count tells curl every byte was taken, and any
// other count aborts the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

expected<Answer, std::string> http_get(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return unexpected(std::string("cannot start an HTTP request"));
  Answer answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  // Caps connecting at 10 s and the whole transfer at 20 s, and allows only the http and https
  // schemes.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  const CURLcode rc = curl_easy_perform(curl);
  // Read before cleanup frees the handle; the status stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  // The address carries the hand-off token or the ticket: it stays out of messages.
  if (rc != CURLE_OK) return unexpected(std::string(curl_easy_strerror(rc)));
  // A 404, for example, yields "HTTP 404".
  if (answer.status != 200) return unexpected("HTTP " + std::to_string(answer.status));
  return answer;
}

// The member as text; empty when it is missing or not a string.
std::string text(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

expected<nlohmann::json, std::string> parse_object(const std::string& body, std::string_view what) {
  // Exceptions are off, so bad JSON gives a discarded value instead of throwing.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return unexpected(std::string(what) + " is not a JSON object");
  return json;
}

}  // namespace

std::optional<LaunchEnvironment> read_launch_environment() {
  const char* handoff = std::getenv("QUARVEL_HANDOFF");
  const char* api = std::getenv("QUARVEL_API");
  const char* game = std::getenv("QUARVEL_GAME");
  // Any one unset variable means the game was not started by the launcher.
  if (handoff == nullptr || api == nullptr || game == nullptr) return std::nullopt;
  return LaunchEnvironment{handoff, api, game};
}

expected<Handoff, std::string> fetch_handoff(std::string_view address) {
  // The address comes without a scheme, so one is prepended here.
  auto answer = http_get("http://" + std::string(address));
  if (!answer) return unexpected("hand-off: " + answer.error());
  auto json = parse_object(answer->body, "the hand-off");
  if (!json) return unexpected(json.error());
  // Fields missing from the answer stay empty; only the ticket is checked.
  Handoff handoff{text(*json, "api_url"), text(*json, "device_id"), text(*json, "game"), text(*json, "ticket")};
  if (handoff.ticket.empty()) return unexpected(std::string("the hand-off carries no ticket"));
  return handoff;
}

expected<Player, std::string> resolve_ticket(std::string_view api, std::string_view ticket) {
  std::string base(api);
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto answer = http_get(base + "/v1/demo/tickets/" + percent_encode(ticket));
  if (!answer) return unexpected("ticket: " + answer.error());
  auto json = parse_object(answer->body, "the ticket answer");
  if (!json) return unexpected(json.error());
  const auto user = json->find("user");
  if (user == json->end() || !user->is_object()) return unexpected(std::string("the ticket answer names no player"));
  Player player{text(*user, "username"), text(*user, "display_name"), text(*json, "game"), text(*json, "title")};
  // An empty display name falls back to the username, and an empty title to the slug.
  if (player.display_name.empty()) player.display_name = player.username;
  if (player.title.empty()) player.title = player.game;
  return player;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned so that bytes of 0x80 and above index kHex by nibble instead of going negative.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      // Upper nibble, then lower: a space (0x20) becomes "%20", and byte 0xC3 becomes "%C3".
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace quarvel::demo
