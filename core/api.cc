/*
 * Runs HTTP GET requests through libcurl for the engine. build_http_client checks the user agent
 * and initialises libcurl once; the HttpClient it returns keeps finished easy handles in a pool
 * behind a mutex, so later requests can reuse their connections. http_get checks the address,
 * borrows a handle and sets its options, then gives curl three callbacks that share one Transfer.
 * Transfer passes the final status and the body pieces to the caller's handler, and ends the
 * transfer when the handler asks or when the response or the body is too slow. failure_of turns a
 * failed curl result into an HttpFailure kind and message.
 */
#include "core/api.h"

#include "core/http-get.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

namespace quarvel::core {

namespace {

constexpr long kConnectTimeoutMs = 15'000;
constexpr long kMaxRedirects = 10;

using Clock = std::chrono::steady_clock;

// Refuses control bytes other than tab, and also DEL, so the value cannot split a header line. For
// example, "Agent\r\n" fails on '\r'.
bool valid_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

bool global_init() {
  // This function-local static runs curl_global_init once, on first use, and caches the result; a
  // failure is never retried.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

// Keeps finished easy handles so that later requests reuse their connections.
class HttpClient {
 public:
  explicit HttpClient(std::string user_agent) : user_agent_(std::move(user_agent)) {}
  ~HttpClient() {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
  }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  [[nodiscard]] const std::string& user_agent() const { return user_agent_; }

  // Reuses the most recently released handle when one is idle. curl_easy_reset clears the options
  // left from its last request, so nothing from the previous transfer carries over. The lock
  // covers only the pool, not curl_easy_init. The result is null only when curl_easy_init fails.
  [[nodiscard]] CURL* acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        curl_easy_reset(handle);
        return handle;
      }
    }
    return curl_easy_init();
  }

  // Every acquired handle comes back here, and the pool has no size limit. Handles are freed only
  // when the client is destroyed.
  void release(CURL* handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(handle);
  }

 private:
  const std::string user_agent_;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

// The user agent is checked before libcurl is touched, so a bad value fails whether or not libcurl
// could initialise.
expected<std::shared_ptr<HttpClient>, std::string> build_http_client(std::string_view user_agent) {
  if (!valid_header_value(user_agent)) return unexpected(std::string("user agent is not a valid header value"));
  if (!global_init()) return unexpected(std::string("libcurl failed to initialise"));
  return std::make_shared<HttpClient>(std::string(user_agent));
}

namespace {

// Gives the borrowed handle back to the pool on every exit path of http_get, including the early
// error returns.
struct CurlHandle {
  HttpClient& client;
  CURL* handle;
  ~CurlHandle() {
    if (handle != nullptr) client.release(handle);
  }
};

// Frees the header list once the transfer ends; it is still null when no headers were given.
struct CurlHeaders {
  curl_slist* list = nullptr;
  ~CurlHeaders() { curl_slist_free_all(list); }
};

struct CurlUrl {
  CURLU* url = curl_url();
  ~CurlUrl() { curl_url_cleanup(url); }
};

// on_header treats any other 3xx block, such as 300 or 304, as final even if it carries a Location
// line.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The live state of one transfer, shared by the three curl callbacks.
struct Transfer {
  CURL* curl;
  HttpResponseHandler& handler;
  const HttpGet& request;
  // The response timeout counts from this moment, which is just before curl_easy_perform.
  Clock::time_point start = Clock::now();
  Clock::time_point last_body = start;  // when the wait for the next body bytes began
  // The low-speed window: when it began, the body bytes since, and the time
  // since spent inside on_body (disk writes, the user's bandwidth cap).
  Clock::time_point window_start = start;
  std::size_t window_bytes = 0;
  Clock::duration window_excluded{};
  // True once the current header block has a Location line. Each new status line clears it, so
  // each redirect block is judged on its own.
  bool location_in_block = false;
  // The body clocks and the silence and low-speed checks only apply once this is set.
  bool responded = false;
  bool stopped = false;
  bool response_timed_out = false;
  bool body_timed_out = false;

  // curl passes each header line with its line ending. A blank line ends a block: interim 1xx
  // blocks and redirects with a Location are skipped, and the first other block goes to respond.
  // Example: a 302 with Location, then a 200; the first blank line is passed over and the second
  // calls respond(200). Returning 0 makes curl abort.
  size_t on_header(std::string_view line) {
    if (starts_with_ignoring_case(line, "HTTP/")) {
      location_in_block = false;
    } else if (starts_with_ignoring_case(line, "location:")) {
      location_in_block = true;
    } else if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      const bool interim = status >= 100 && status < 200;
      if (!interim && !(is_followed_redirect(status) && location_in_block)) return respond(status) ? line.size() : 0;
    }
    return line.size();
  }

  // Restarts both body clocks when the response arrives, so the wait before the response counts
  // toward neither silence nor the low-speed window.
  bool respond(long status) {
    responded = true;
    const bool go_on = handler.on_response(status);
    last_body = Clock::now();
    window_start = last_body;
    if (!go_on) stopped = true;
    return go_on;
  }

  size_t on_body(std::string_view piece) {
    // When body bytes arrive before on_header has called respond, the handler is given the status
    // first.
    if (!responded) {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (!respond(status)) return 0;
    }
    // Time spent inside the handler is measured and left out of the low-speed window, so slow disk
    // writes or bandwidth pauses are not blamed on the server.
    const auto entered = Clock::now();
    const bool go_on = handler.on_body(piece);
    last_body = Clock::now();
    window_bytes += piece.size();
    window_excluded += last_body - entered;
    if (!go_on) {
      stopped = true;
      return 0;
    }
    return piece.size();
  }

  // A non-zero return makes curl abort the transfer. The flag set just before each return of 1
  // records why it stopped.
  int on_tick() {
    if (!handler.on_tick()) {
      stopped = true;
      return 1;
    }
    const auto now = Clock::now();
    // Until the response arrives, only the response timeout applies.
    if (!responded && now - start > request.response_timeout) {
      response_timed_out = true;
      return 1;
    }
    if (!responded) return 0;
    // Silence counts from the end of the last body piece, or from the response if no piece has
    // come yet.
    if (now - last_body > request.silence_timeout) {
      body_timed_out = true;
      return 1;
    }
    // A trickle too slow to ever finish ends like silence.
    if (now - window_start - window_excluded >= request.low_speed_time) {
      if (window_bytes < request.low_speed_bytes) {
        body_timed_out = true;
        return 1;
      }
      window_start = now;
      window_bytes = 0;
      window_excluded = {};
    }
    return 0;
  }
};

// curl calls plain functions, so the Transfer comes back through the pointer set with the matching
// DATA option. size*count is the length of the piece.
size_t header_callback(char* data, size_t size, size_t count, void* user) {
  return static_cast<Transfer*>(user)->on_header(std::string_view(data, size * count));
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  return static_cast<Transfer*>(user)->on_body(std::string_view(data, size * count));
}

// The byte counters that curl passes are ignored; all timing comes from the Transfer's own clocks.
int tick_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->on_tick();
}

std::string for_url(std::string_view prefix, std::string_view url) {
  return std::string(prefix) + " for url (" + std::string(without_query(url)) + ")";
}

// The address checks a URL builder makes before any request.
expected<void, HttpFailure> check_address(const std::string& url) {
  CurlUrl parsed;
  if (parsed.url == nullptr || curl_url_set(parsed.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return unexpected(HttpFailure{HttpFailureKind::Request, "builder error"});
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.url, CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.url, CURLUPART_HOST, &host, 0);
  const std::string scheme_text = scheme != nullptr ? scheme : "";
  const bool has_host = host != nullptr && host[0] != '\0';
  curl_free(scheme);
  curl_free(host);
  if (!has_host || (scheme_text != "http" && scheme_text != "https")) {
    return unexpected(HttpFailure{HttpFailureKind::Request, for_url("builder error", url)});
  }
  return {};
}

// The order matters. A stop asked for by the handler wins first. Any failure after the status was
// given is a Body failure whatever curl's code is, so silence and slow trickles report as Body and
// a response timeout reports as Request.
HttpFailure failure_of(const Transfer& transfer, CURLcode code) {
  if (transfer.stopped) return {HttpFailureKind::Stopped, {}};
  if (transfer.responded) return {HttpFailureKind::Body, "error decoding response body"};
  if (code == CURLE_TOO_MANY_REDIRECTS) {
    char* next = nullptr;
    // CURLINFO_REDIRECT_URL is the address curl would have gone to next. When there is none, the
    // request URL is named instead.
    curl_easy_getinfo(transfer.curl, CURLINFO_REDIRECT_URL, &next);
    return {HttpFailureKind::Request,
            for_url("error following redirect", next != nullptr ? std::string_view(next) : transfer.request.url)};
  }
  return {HttpFailureKind::Request, for_url("error sending request", transfer.request.url)};
}

}  // namespace

expected<void, HttpFailure> http_get(HttpClient& client, const HttpGet& request, HttpResponseHandler& handler) {
  // Checking the address first means a bad URL never takes a handle from the pool.
  if (auto checked = check_address(request.url); !checked) return checked;

  CurlHandle easy{client, client.acquire()};
  // acquire returns null only when curl_easy_init fails; CurlHandle then has nothing to release.
  if (easy.handle == nullptr)
    return unexpected(HttpFailure{HttpFailureKind::Request, for_url("error sending request", request.url)});
  CURL* curl = easy.handle;

  CurlHeaders headers;
  for (const auto& header : request.headers) {
    // headers.list is replaced only when an append succeeds, so after a failure CurlHeaders still
    // frees the list built so far.
    curl_slist* grown = curl_slist_append(headers.list, header.c_str());
    if (grown == nullptr)
      return unexpected(HttpFailure{HttpFailureKind::Request, for_url("error sending request", request.url)});
    headers.list = grown;
  }

  Transfer transfer{curl, handler, request};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, client.user_agent().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  // Limits both the first request and every redirect to http and https.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Stops curl from using signals for its timeouts, which matters when several threads run
  // transfers.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // Progress reporting must be on, or curl never calls the tick callback that runs the timeout
  // checks.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, tick_callback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(curl);
  // The handle goes back to the pool without our callbacks' pointers in it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

  // A failed transfer is reported before the late-status check below, so the handler is not given
  // a status on failure here.
  if (code != CURLE_OK) return unexpected(failure_of(transfer, code));
  // If curl finished without the handler seeing a status, the final status is given now, so every
  // successful return has called on_response.
  if (!transfer.responded) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (!transfer.respond(status)) return unexpected(HttpFailure{HttpFailureKind::Stopped, {}});
  }
  return {};
}

// Drops everything from the first '?' on; a URL without one comes back whole.
std::string_view without_query(std::string_view url) { return url.substr(0, url.find('?')); }

// Looks the code up with a linear search of the table. An unknown code comes out as, for example,
// "299 <unknown status code>".
std::string http_status_text(long status) {
  static constexpr std::array<std::pair<long, std::string_view>, 60> kPhrases{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  }};
  const auto* found =
      std::find_if(kPhrases.begin(), kPhrases.end(), [status](const auto& entry) { return entry.first == status; });
  const std::string_view phrase = found != kPhrases.end() ? found->second : "<unknown status code>";
  // For example, 404 gives "404 Not Found".
  return std::to_string(status) + " " + std::string(phrase);
}

}  // namespace quarvel::core
