// What the front end may call of the shell's own commands: the one
// capability, resolved against the permission catalogue into tables, and the
// authority that checks every shell-command call against them. The host's own
// commands never pass through here.
#pragma once

#include "core/result.h"
#include "launcher/config/permission-catalogue.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::launcher {

// The label of the application's one window.
inline constexpr std::string_view kMainWindowLabel = "main";

struct GrantEntry {
  bool local = true;  // the application's own pages (no remote origin is ever granted)
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope;

  friend bool operator==(const GrantEntry&, const GrantEntry&) = default;
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedCapability {
  std::map<std::string, std::vector<GrantEntry>> granted;  // command key -> entries
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // group short name -> scope
};

// The key by which the front end names a shell command: the group's short
// name (without "core:"), a dot and the command, e.g. "window.minimize".
[[nodiscard]] std::string command_key(std::string_view group_id, std::string_view command);

// Expands the front end's capability (its permissions and sets) against the catalogue.
[[nodiscard]] ResolvedCapability resolve_capability(const PermissionCatalogue& catalogue);

// Glob match of the whole text; '*' matches any run of characters, '/' included.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

// Checks calls of shell commands. Read-only after construction; any thread.
class PermissionAuthority {
 public:
  explicit PermissionAuthority(ResolvedCapability capability);

  // `own_page`: the call comes from a page served by the application itself.
  // Refusal text: "Command <key> not allowed by ACL".
  [[nodiscard]] expected<void, std::string> check(std::string_view key, std::string_view window_label,
                                                  bool own_page) const;

  // The opener's URL scope. Refusal text: "Not allowed to open url <url>".
  [[nodiscard]] expected<void, std::string> check_url(std::string_view url) const;

  [[nodiscard]] const ResolvedCapability& capability() const { return capability_; }

 private:
  ResolvedCapability capability_;
};

}  // namespace quarvel::launcher
