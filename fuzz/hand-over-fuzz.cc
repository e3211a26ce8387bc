// The single-instance hand-over line from any bytes, as the running instance
// reads it, and the line a later start writes. Properties:
// - only a line without a NUL byte reads, and it gives a request that is
//   written to a line reading as the same request, and written the same again;
// - a request of UTF-8 texts made from the input (arguments split at NUL
//   bytes, the last piece as the folder) is written to a line of one JSON
//   object without a line feed, which reads back as the same request.
#include "core/json-text.h"
#include "fuzz/fuzz-support.h"
#include "launcher/platform/single-instance.h"

#include <glib.h>

namespace {

using namespace quarvel;
using fuzz::require;
using platform::StartRequest;

bool same(const StartRequest& a, const StartRequest& b) { return a.args == b.args && a.cwd == b.cwd; }

bool valid_utf8(std::string_view text) { return g_utf8_validate_len(text.data(), text.size(), nullptr); }

std::optional<StartRequest> request_of(std::string_view input) {
  StartRequest request;
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t nul = input.find('\0', from);
    const auto piece = input.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from);
    if (!valid_utf8(piece)) return std::nullopt;
    pieces.emplace_back(piece);
    if (nul == std::string_view::npos) break;
    from = nul + 1;
  }
  request.cwd = pieces.back();
  pieces.pop_back();
  request.args = std::move(pieces);
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::input_text(data, size);
  if (const auto read = platform::read_start_request(input)) {
    require(!core::holds_nul(input), "a line with a NUL byte does not read");
    const std::string line = platform::start_request_line(*read);
    const auto again = platform::read_start_request(line);
    require(again.has_value() && same(*again, *read), "a request that read is written to a line reading the same");
    require(platform::start_request_line(*again) == line, "a request is written the same twice");
  }
  if (const auto request = request_of(input)) {
    const std::string line = platform::start_request_line(*request);
    require(line.find('\n') == std::string::npos, "the line holds no line feed");
    const auto again = platform::read_start_request(line);
    require(again.has_value() && same(*again, *request), "a written request reads back the same");
  }
  return 0;
}
