/*
 * Parses a policy string into ordered directives and appends the page's hashes to script-src and
 * style-src. It then joins the directives again with "; " and single spaces, so runs of spaces in
 * the input are not kept.
 */
#include "launcher/config/content-policy.h"

#include <algorithm>
#include <vector>

namespace quarvel::launcher {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= lets the part after the final separator be read. A trailing or doubled separator
  // yields an empty part that is dropped, so "a; b;" gives "a" and "b".
  while (start <= text.size()) {
    const auto end = std::min(text.find(separator, start), text.size());
    auto part = text.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

void add_sources(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) it = directives.insert(directives.end(), Directive{std::string(name), {}});
  // With the default policy, style-src already has 'self', so style hashes follow 'unsafe-inline'.
  // script-src is missing, so it is appended last as "script-src 'self'" plus the hashes.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.emplace_back("'self'");
  }
  it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

}  // namespace

std::string extend_policy(std::string_view policy, std::span<const CspHash> hashes) {
  std::vector<Directive> directives;
  for (const auto& text : split(policy, ';')) {
    auto words = split(text, ' ');
    // Every part is non-empty after trimming, so words holds at least the directive name.
    Directive directive{words.front(), {}};
    directive.sources.assign(words.begin() + 1, words.end());
    directives.push_back(std::move(directive));
  }

  std::vector<std::string> scripts;
  std::vector<std::string> styles;
  for (const auto& hash : hashes) {
    (hash.target == HashTarget::script ? scripts : styles).emplace_back(hash.source);
  }
  add_sources(directives, "script-src", scripts);
  add_sources(directives, "style-src", styles);

  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += ' ' + source;
  }
  return out;
}

}  // namespace quarvel::launcher
