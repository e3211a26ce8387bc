// The catalogue of every permission the shell knows for its command groups:
// for each command an allow and a deny permission, and one default set per
// group. Built from constants; it grants nothing by itself.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::launcher {

// The name our shell gives the command that reports its own version.
inline constexpr std::string_view kShellVersionCommand = "shell_version";

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // A bare permission identifier of the same group, or "group:set" of another.
  std::vector<std::string> members;
};

struct CommandGroup {
  std::string identifier;
  std::vector<std::string> commands;  // identifier order
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // byte order of identifiers
  std::map<std::string, PermissionSet> sets;      // further sets (none today)
};

using PermissionCatalogue = std::map<std::string, CommandGroup>;

// Builds the whole catalogue (16 groups).
[[nodiscard]] PermissionCatalogue build_permission_catalogue();

// `allow-` / `deny-` followed by the command name with '_' written as '-'.
[[nodiscard]] std::string allow_permission_id(std::string_view command);
[[nodiscard]] std::string deny_permission_id(std::string_view command);

}  // namespace quarvel::launcher
