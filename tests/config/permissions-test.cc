#include "launcher/config/capability.h"
#include "launcher/config/permission-catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quarvel::launcher {
namespace {

std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

TEST(PermissionCatalogue, GroupsCommandsPermissionsAndDefaultSets) {
  const auto catalogue = build_permission_catalogue();
  EXPECT_EQ(keys_of(catalogue),
            (std::vector<std::string>{"autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                                      "deep-link", "dialog", "opener", "process", "updater"}));

  struct Totals {
    std::size_t commands, permissions, defaults;
  };
  const std::map<std::string, Totals> expected_totals = {{"autostart", {3, 6, 3}},       {"core", {0, 0, 9}},
                                                         {"core:app", {16, 32, 8}},      {"core:event", {4, 8, 4}},
                                                         {"core:image", {5, 10, 5}},     {"core:menu", {22, 44, 22}},
                                                         {"core:path", {8, 16, 8}},      {"core:resources", {1, 2, 1}},
                                                         {"core:tray", {12, 24, 12}},    {"core:webview", {18, 36, 4}},
                                                         {"core:window", {79, 158, 28}}, {"deep-link", {4, 8, 1}},
                                                         {"dialog", {3, 10, 3}},         {"opener", {3, 7, 3}},
                                                         {"process", {2, 4, 2}},         {"updater", {4, 8, 4}}};
  std::size_t commands = 0, permissions = 0, members = 0;
  std::set<std::string> distinct;
  for (const auto& [id, group] : catalogue) {
    SCOPED_TRACE(id);
    const auto& totals = expected_totals.at(id);
    EXPECT_EQ(group.commands.size(), totals.commands);
    EXPECT_EQ(group.permissions.size(), totals.permissions);
    EXPECT_EQ(group.default_set.members.size(), totals.defaults);
    EXPECT_EQ(group.default_set.identifier, "default");
    EXPECT_EQ(group.default_set.description, "");
    EXPECT_TRUE(group.sets.empty());
    commands += group.commands.size();
    permissions += group.permissions.size();
    members += group.default_set.members.size();
    distinct.insert(group.commands.begin(), group.commands.end());
    // Byte order puts every allow permission before every deny permission.
    bool seen_deny = false;
    for (const auto& [pid, permission] : group.permissions) {
      EXPECT_EQ(pid, permission.identifier);
      if (pid.starts_with("deny-")) seen_deny = true;
      else EXPECT_FALSE(seen_deny) << pid;
    }
  }
  EXPECT_EQ(commands, 184u);
  EXPECT_EQ(distinct.size(), 174u);
  EXPECT_EQ(permissions, 373u);
  EXPECT_EQ(members, 117u);

  EXPECT_EQ(catalogue.at("core").default_set.members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(catalogue.at("dialog").default_set.members,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(catalogue.at("core:app").default_set.members.front(), "allow-version");
}

TEST(PermissionCatalogue, PermissionsOutsideTheNamingRule) {
  const auto catalogue = build_permission_catalogue();
  const auto& dialog = catalogue.at("dialog").permissions;
  for (const auto* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    EXPECT_EQ(dialog.at(id).allowed_commands, std::vector<std::string>{"message"}) << id;
  }
  EXPECT_EQ(dialog.at("deny-confirm").denied_commands, std::vector<std::string>{"message"});

  const auto& urls = catalogue.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.allowed_scope);
  EXPECT_EQ(nlohmann::json(*urls.allowed_scope).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");

  // One bare identifier, different commands by group.
  for (const auto* group : {"autostart", "core:menu", "core:window"}) {
    EXPECT_EQ(catalogue.at(group).permissions.at("allow-is-enabled").allowed_commands,
              std::vector<std::string>{"is_enabled"});
  }
  EXPECT_EQ(catalogue.at("core:webview").permissions.at("allow-set-webview-zoom").allowed_commands,
            std::vector<std::string>{"set_webview_zoom"});
}

TEST(Capability, ExpandsToTheGrantedTable) {
  const auto capability = resolve_capability(build_permission_catalogue());
  std::size_t entries = 0;
  std::map<std::string, std::size_t> per_group;
  for (const auto& [key, grants] : capability.granted) {
    entries += grants.size();
    ++per_group[key.substr(0, key.find('.'))];
    const bool doubled = key == "window.is_maximized" || key == "opener.open_url";
    EXPECT_EQ(grants.size(), doubled ? 2u : 1u) << key;
    for (const auto& grant : grants) {
      EXPECT_EQ(grant, (GrantEntry{true, {"main"}, {}, std::nullopt}));
    }
  }
  EXPECT_EQ(capability.granted.size(), 111u);
  EXPECT_EQ(entries, 113u);
  EXPECT_EQ(per_group, (std::map<std::string, std::size_t>{{"app", 8},
                                                           {"autostart", 3},
                                                           {"deep-link", 1},
                                                           {"dialog", 1},
                                                           {"event", 4},
                                                           {"image", 5},
                                                           {"menu", 22},
                                                           {"opener", 2},
                                                           {"path", 8},
                                                           {"process", 1},
                                                           {"resources", 1},
                                                           {"tray", 12},
                                                           {"updater", 4},
                                                           {"webview", 4},
                                                           {"window", 35}}));
  EXPECT_TRUE(capability.denied.empty());
  EXPECT_TRUE(capability.command_scopes.empty());
  ASSERT_EQ(keys_of(capability.global_scopes), std::vector<std::string>{"opener"});
  EXPECT_EQ(capability.global_scopes.at("opener").allow.size(), 4u);
  EXPECT_TRUE(capability.global_scopes.at("opener").deny.empty());
}

TEST(PermissionAuthority, AllowsAndRefusesShellCommands) {
  const PermissionAuthority authority(resolve_capability(build_permission_catalogue()));
  const char* granted[] = {"window.close",
                           "window.minimize",
                           "window.toggle_maximize",
                           "window.start_dragging",
                           "window.internal_toggle_maximize",
                           "window.show",
                           "window.hide",
                           "window.set_focus",
                           "window.is_maximized",
                           "dialog.open",
                           "process.restart",
                           "opener.open_url",
                           "opener.reveal_item_in_dir",
                           "deep-link.get_current",
                           "webview.internal_toggle_devtools",
                           "autostart.enable",
                           "updater.download_and_install",
                           "event.listen",
                           "event.unlisten"};
  for (const auto* key : granted) {
    EXPECT_TRUE(authority.check(key, "main", true)) << key;
    // Another origin or another window is refused whatever the command.
    EXPECT_EQ(authority.check(key, "main", false).error(), std::string("Command ") + key + " not allowed by ACL");
    EXPECT_FALSE(authority.check(key, "other", true)) << key;
  }
  const char* refused[] = {"window.destroy",
                           "window.maximize",
                           "window.unmaximize",
                           "window.set_size",
                           "window.set_title",
                           "window.center",
                           "window.set_decorations",
                           "dialog.message",
                           "dialog.save",
                           "process.exit",
                           "opener.open_path",
                           "deep-link.register",
                           "deep-link.unregister",
                           "deep-link.is_registered",
                           "webview.create_webview",
                           "webview.set_webview_zoom",
                           "webview.print",
                           "webview.clear_all_browsing_data",
                           "app.exit",
                           "app.app_hide",
                           "app.app_show",
                           "app.set_app_theme",
                           "install_game"};
  for (const auto* key : refused) {
    EXPECT_EQ(authority.check(key, "main", true).error(), std::string("Command ") + key + " not allowed by ACL");
  }
}

TEST(PermissionAuthority, UrlScope) {
  const PermissionAuthority authority(resolve_capability(build_permission_catalogue()));
  for (const auto* url : {"https://example.com/a/b?c=d#e", "http://localhost:8080/", "mailto:someone@example.com",
                          "tel:+79990000000", "https://"}) {
    EXPECT_TRUE(authority.check_url(url)) << url;
  }
  for (const auto* url : {"file:///etc/passwd", "javascript:alert(1)", " https://example.com", "ftp://example.com",
                          "HTTPS://example.com", "quarvel://auth", ""}) {
    EXPECT_EQ(authority.check_url(url).error(), std::string("Not allowed to open url ") + url);
  }
}

TEST(Glob, StarMatchesAnyRunIncludingSlashes) {
  EXPECT_TRUE(glob_match("https://*", "https://a/b/c"));
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace
}  // namespace quarvel::launcher
