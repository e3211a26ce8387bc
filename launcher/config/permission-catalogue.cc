/*
 * Builds the permission catalogue by hand, keyed by group identifier. make_group turns each
 * command into an "allow-" and a "deny-" permission, plus a default set that names allow
 * permissions. The core group has no commands; its default set only names the default sets of the
 * core sub-groups. The dialog and opener groups gain extra permissions after make_group.
 * resolve_capability expands the front end's names against this catalogue, so a command missing
 * from a group's list cannot be granted through that group.
 */
#include "launcher/config/permission-catalogue.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace quarvel::launcher {
namespace {

using Names = std::initializer_list<std::string_view>;

// Permission identifiers use hyphens where command names use underscores: "is_enabled" gives
// "is-enabled", and then "allow-is-enabled".
std::string hyphenated(std::string_view command) {
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

void add_permission(CommandGroup& group, Permission permission) {
  // The identifier is copied out before the move, so the key is taken from a permission that has
  // not yet been moved from.
  auto id = permission.identifier;
  group.permissions.emplace(std::move(id), std::move(permission));
}

// A group whose permissions follow the naming rule. `defaults` lists the
// default set's members: a command name stands for its allow permission,
// anything starting with "allow-" is taken as written.
CommandGroup make_group(std::string_view id, Names commands, Names defaults) {
  CommandGroup group;
  group.identifier = id;
  for (const auto command : commands) {
    group.commands.emplace_back(command);
    // Both permissions list the command under its underscored name, which is the part that
    // command_key puts after the dot.
    add_permission(group, Permission{allow_permission_id(command), {std::string(command)}, {}, std::nullopt});
    add_permission(group, Permission{deny_permission_id(command), {}, {std::string(command)}, std::nullopt});
  }
  // Sorting affects only the command list; the default set keeps the order it was given in.
  std::sort(group.commands.begin(), group.commands.end());
  group.default_set.identifier = "default";
  for (const auto member : defaults) {
    // E.g. "is_enabled" becomes "allow-is-enabled", while "allow-open-url" is kept. Members are
    // not checked against the commands, so a name matching no permission resolves to nothing.
    group.default_set.members.push_back(member.starts_with("allow-") ? std::string(member)
                                                                     : allow_permission_id(member));
  }
  return group;
}

}  // namespace

std::string allow_permission_id(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_permission_id(std::string_view command) { return "deny-" + hyphenated(command); }

PermissionCatalogue build_permission_catalogue() {
  // Taken as a string view so it can sit in the core:app lists next to the literal names.
  const std::string_view shell_version = kShellVersionCommand;
  std::vector<CommandGroup> groups;

  groups.push_back(make_group("autostart", {"disable", "enable", "is_enabled"}, {"enable", "disable", "is_enabled"}));

  // One table of names, laid out by hand.
  // clang-format off
  CommandGroup core;
  core.identifier = "core";
  core.default_set.identifier = "default";
  // These members carry colons, so the resolver reaches each sub-group's own default set;
  // "core:default" in the front end's list thus expands to all nine.
  core.default_set.members = {"core:path:default",  "core:event:default",     "core:window:default",
                              "core:webview:default", "core:app:default",     "core:image:default",
                              "core:resources:default", "core:menu:default",  "core:tray:default"};
  groups.push_back(std::move(core));

  // The second list is the default set, so the front end reaches only these app commands through
  // "core:default". exit and app_hide, for example, get permissions but stay outside it.
  groups.push_back(make_group(
      "core:app",
      {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
       "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
       "set_dock_visibility", "supports_multiple_windows", shell_version, "version"},
      {"version", "name", shell_version, "identifier", "bundle_type", "register_listener", "remove_listener",
       "supports_multiple_windows"}));
  groups.push_back(make_group("core:event", {"emit", "emit_to", "listen", "unlisten"},
                              {"listen", "unlisten", "emit", "emit_to"}));
  groups.push_back(make_group("core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
                              {"new", "from_bytes", "from_path", "rgba", "size"}));
  groups.push_back(make_group(
      "core:menu",
      {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
       "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
       "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
       "text"},
      {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
       "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
       "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}));
  groups.push_back(make_group(
      "core:path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
      {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}));
  groups.push_back(make_group("core:resources", {"close"}, {"close"}));
  groups.push_back(make_group(
      "core:tray",
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
      {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
       "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}));
  // Only four webview commands are in the default set; creating, closing or resizing webviews
  // would need their own allow permissions.
  groups.push_back(make_group(
      "core:webview",
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
       "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
       "webview_hide", "webview_position", "webview_show", "webview_size"},
      {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}));
  // The default set holds queries plus internal_toggle_maximize; minimize, close, hide and the
  // others come only through the front end's explicit window permissions.
  groups.push_back(make_group(
      "core:window",
      {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
       "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
       "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
       "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
       "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
       "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
       "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
       "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
       "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
       "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
       "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
       "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
       "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
       "toggle_maximize", "unmaximize", "unminimize"},
      {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
       "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
       "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
       "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top",
       "activity_name", "scene_identifier", "internal_toggle_maximize"}));
  // Only get_current is in the default set, so "deep-link:default" does not grant registering or
  // unregistering.
  groups.push_back(make_group("deep-link", {"get_current", "is_registered", "register", "unregister"},
                              {"get_current"}));

  // The default names here are already written as permission identifiers, so they are taken as
  // written.
  auto dialog = make_group("dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"});
  for (const auto alias : {"ask", "confirm"}) {
    // ask and confirm are aliases whose permissions allow or deny the message command, so
    // "allow-ask" grants key "dialog.message".
    add_permission(dialog, Permission{allow_permission_id(alias), {"message"}, {}, std::nullopt});
    add_permission(dialog, Permission{deny_permission_id(alias), {}, {"message"}, std::nullopt});
  }
  groups.push_back(std::move(dialog));

  auto opener = make_group("opener", {"open_path", "open_url", "reveal_item_in_dir"},
                           {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  std::vector<nlohmann::json> default_urls;
  for (const auto pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    default_urls.push_back(nlohmann::json{{"url", pattern}});
  }
  // This permission has no commands, only a URL scope. Resolving it adds the four patterns to the
  // opener's global scope, which check_url matches, so mailto, tel, http and https URLs pass.
  add_permission(opener, Permission{"allow-default-urls", {}, {}, std::move(default_urls)});
  groups.push_back(std::move(opener));

  // The front end's own list names process:allow-restart only, so this default set, which also
  // holds exit, is not reached from it.
  groups.push_back(make_group("process", {"exit", "restart"}, {"exit", "restart"}));
  groups.push_back(make_group("updater", {"check", "download", "download_and_install", "install"},
                              {"check", "download", "install", "download_and_install"}));
  // clang-format on

  PermissionCatalogue catalogue;
  for (auto& group : groups) {
    // The identifier is copied before the group is moved, as in add_permission.
    auto id = group.identifier;
    catalogue.emplace(std::move(id), std::move(group));
  }
  return catalogue;
}

}  // namespace quarvel::launcher
