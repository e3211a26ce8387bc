/*
 * Expands the fixed list of front-end permission names into tables of command keys, then answers
 * calls against those tables. resolve_capability walks each "group:identifier" through the
 * catalogue. A "default" or named set recurses into its members, a plain permission adds one
 * main-window grant entry per allowed or denied command, and a permission carrying only a URL
 * scope feeds its group's global scope. PermissionAuthority keeps the result read-only: check
 * consults the denied table before the granted one, and check_url reads the opener group's scope.
 */
#include "launcher/config/capability.h"

#include <utility>

namespace quarvel::launcher {
namespace {

constexpr std::string_view kCorePrefix = "core:";

// The permissions and sets that the front end is given, each "group:identifier".
constexpr std::string_view kFrontEndCapability[] = {
    "core:default",
    "core:window:allow-minimize",
    "core:window:allow-toggle-maximize",
    "core:window:allow-start-dragging",
    "core:window:allow-close",
    "core:window:allow-hide",
    "core:window:allow-show",
    "core:window:allow-set-focus",
    "core:window:allow-is-maximized",
    "autostart:default",
    "deep-link:default",
    "dialog:allow-open",
    "opener:default",
    "opener:allow-open-url",
    "process:allow-restart",
    "updater:default",
};

// Drops only a leading "core:", so "core:window" becomes "window" while "deep-link" stays as
// written; command keys and global-scope names both go through it.
std::string_view short_group_name(std::string_view group_id) {
  if (group_id.starts_with(kCorePrefix)) group_id.remove_prefix(kCorePrefix.size());
  return group_id;
}

class Resolver {
 public:
  Resolver(const PermissionCatalogue& catalogue, ResolvedCapability& out) : catalogue_(catalogue), out_(out) {}

  // `qualified` is "group:identifier"; the group itself may contain ':'.
  void resolve_qualified(std::string_view qualified) {
    // The last colon splits, so "core:window:allow-close" goes to group "core:window" with
    // identifier "allow-close"; a name with no colon is ignored.
    const auto colon = qualified.rfind(':');
    if (colon == std::string_view::npos) return;
    resolve(qualified.substr(0, colon), qualified.substr(colon + 1));
  }

  void resolve(std::string_view group_id, std::string_view identifier) {
    const auto group = catalogue_.find(std::string(group_id));
    if (group == catalogue_.end()) return;
    // Lookup order is the default set, then a named set, then a permission; an unknown group or an
    // identifier found in none of these grants nothing and raises no error.
    if (identifier == "default") return resolve_set(group->second, group->second.default_set);
    if (const auto set = group->second.sets.find(std::string(identifier)); set != group->second.sets.end()) {
      return resolve_set(group->second, set->second);
    }
    if (const auto permission = group->second.permissions.find(std::string(identifier));
        permission != group->second.permissions.end()) {
      grant(group->second, permission->second);
    }
  }

 private:
  void resolve_set(const CommandGroup& group, const PermissionSet& set) {
    for (const auto& member : set.members) {
      // Members with a colon name another group; bare members belong to the set's own group, so
      // "allow-get-all-windows" in "core:window"'s default set becomes key
      // "window.get_all_windows".
      if (member.find(':') != std::string::npos) resolve_qualified(member);
      else resolve(group.identifier, member);
    }
  }

  void grant(const CommandGroup& group, const Permission& permission) {
    const GrantEntry entry{true, {std::string(kMainWindowLabel)}, {}, std::nullopt};
    for (const auto& command : permission.allowed_commands) {
      // A permission reached twice appends a second equal entry; "core:window:allow-is-maximized"
      // is reached through both the list and the window default set. check needs only one entry to
      // match.
      out_.granted[command_key(group.identifier, command)].push_back(entry);
    }
    for (const auto& command : permission.denied_commands) {
      out_.denied[command_key(group.identifier, command)].push_back(entry);
    }
    // Only a permission with a scope and no commands, such as the opener's "allow-default-urls",
    // contributes to the group-wide scope that check_url reads.
    if (permission.allowed_scope && permission.allowed_commands.empty() && permission.denied_commands.empty()) {
      auto& scope = out_.global_scopes[std::string(short_group_name(group.identifier))];
      scope.allow.insert(scope.allow.end(), permission.allowed_scope->begin(), permission.allowed_scope->end());
    }
  }

  const PermissionCatalogue& catalogue_;
  ResolvedCapability& out_;
};

}  // namespace

std::string command_key(std::string_view group_id, std::string_view command) {
  std::string key(short_group_name(group_id));
  key += '.';
  key += command;
  return key;
}

ResolvedCapability resolve_capability(const PermissionCatalogue& catalogue) {
  ResolvedCapability capability;
  Resolver resolver(catalogue, capability);
  for (const auto entry : kFrontEndCapability) resolver.resolve_qualified(entry);
  return capability;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with single-star backtracking.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  // Example: "*.b" against "a.b". The star is recorded, 'a' fails to match '.', so the star
  // absorbs it and matching resumes at '.', ending true. An empty pattern matches only empty text.
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

PermissionAuthority::PermissionAuthority(ResolvedCapability capability) : capability_(std::move(capability)) {}

expected<void, std::string> PermissionAuthority::check(std::string_view key, std::string_view window_label,
                                                       bool own_page) const {
  const auto refused = [&] { return unexpected("Command " + std::string(key) + " not allowed by ACL"); };
  const auto denied = capability_.denied.find(std::string(key));
  if (denied != capability_.denied.end()) return refused();
  const auto granted = capability_.granted.find(std::string(key));
  if (granted == capability_.granted.end()) return refused();
  for (const auto& entry : granted->second) {
    // A call that does not come from the application's own page is refused even when its key is
    // granted.
    if (!entry.local || !own_page) continue;
    for (const auto& pattern : entry.windows) {
      if (glob_match(pattern, window_label)) return {};
    }
  }
  return refused();
}

expected<void, std::string> PermissionAuthority::check_url(std::string_view url) const {
  if (const auto scope = capability_.global_scopes.find("opener"); scope != capability_.global_scopes.end()) {
    for (const auto& denied : scope->second.deny) {
      if (denied.contains("url") && denied["url"].is_string() && glob_match(denied["url"].get<std::string>(), url)) {
        return unexpected("Not allowed to open url " + std::string(url));
      }
    }
    for (const auto& allowed : scope->second.allow) {
      if (allowed.contains("url") && allowed["url"].is_string() && glob_match(allowed["url"].get<std::string>(), url)) {
        return {};
      }
    }
  }
  return unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace quarvel::launcher
