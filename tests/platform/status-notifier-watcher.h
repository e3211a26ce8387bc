// A stand-in for the desktop's tray: owns org.kde.StatusNotifierWatcher on
// the session bus from a thread of its own, says whether a tray host has
// registered (and signals when that changes), remembers the item that
// registers, and reads and clicks that item's menu over D-Bus. It counts
// this process's reads of whether a host is registered, and can hold their
// answers back to give them in an order of the test's choosing.
#pragma once

#include "tests/support/wait-for.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quarvel::test {

class StatusNotifierWatcher {
 public:
  struct MenuItem {
    int id = 0;
    std::string label;
  };

  // With `host_registered`, a tray host shows the items from the start.
  explicit StatusNotifierWatcher(bool host_registered = true) : host_registered_(host_registered) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Another test program of the session may hold the name for a while.
    changed_.wait_for(lock, kHangGuard, [&] { return owned_; });
  }
  ~StatusNotifierWatcher() {
    for (std::size_t i = 0; i < held_.size(); ++i) answer_held_read(i, false);
    if (loop_ != nullptr)
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    thread_.join();
    if (client_ != nullptr) g_object_unref(client_);
  }

  [[nodiscard]] bool owned() {
    std::lock_guard lock(mutex_);
    return owned_;
  }

  // A tray host registers with the watcher (true) or goes (false), as the
  // watcher's property and signal tell.
  void set_host_registered(bool registered) {
    GDBusConnection* connection = nullptr;
    {
      std::lock_guard lock(mutex_);
      host_registered_ = registered;
      connection = connection_;
    }
    if (connection == nullptr) return;  // not on the bus (yet)
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
  }

  // How often this process has had the answer to whether a host is
  // registered; wait_for_host_reads waits until that is more than `count`.
  int host_reads() {
    std::lock_guard lock(mutex_);
    return host_reads_;
  }
  bool wait_for_host_reads(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return host_reads_ > count; });
  }

  // While on, this process's reads of whether a host is registered wait
  // for answer_held_read; held_reads counts those held so far.
  void hold_host_reads(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  std::size_t held_reads() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // Answers the held read `index` (in the order they came).
  void answer_held_read(std::size_t index, bool registered) {
    GDBusMethodInvocation* invocation = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (index >= held_.size()) return;
      invocation = std::exchange(held_[index], nullptr);
    }
    if (invocation == nullptr) return;
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(v)", g_variant_new_boolean(registered ? TRUE : FALSE)));
    std::lock_guard lock(mutex_);
    ++host_reads_;
    changed_.notify_all();
  }

  // From now on only the item of process `pid` counts (at first, this
  // process's). Items are kept by process from the watcher's start, so one
  // registered before this call is not missed.
  void watch_process(pid_t pid) {
    std::lock_guard lock(mutex_);
    pid_ = static_cast<guint32>(pid);
  }

  // The watched process's registered item as (bus name, object path).
  std::optional<std::pair<std::string, std::string>> wait_for_item() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kHangGuard, [&] { return items_.contains(pid_); });
    if (const auto found = items_.find(pid_); found != items_.end()) return found->second;
    return std::nullopt;
  }

  // A property of the item's org.kde.StatusNotifierItem interface, as text.
  std::string item_property(const std::string& name) {
    const auto item = wait_for_item();
    if (!item) return {};
    GVariant* reply = call(item->first, item->second, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()));
    if (reply == nullptr) return {};
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::string text = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(boxed, nullptr)
                           : "";
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return text;
  }

  std::vector<MenuItem> menu() {
    std::vector<MenuItem> items;
    const auto item = wait_for_item();
    const auto path = item_property("Menu");
    if (!item || path.empty()) return items;
    GVariant* reply = call(item->first, path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (reply == nullptr) return items;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuItem entry;
      g_variant_get_child(child, 0, "i", &entry.id);
      GVariant* properties = g_variant_get_child_value(child, 1);
      const char* label = nullptr;
      if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
      items.push_back(entry);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return items;
  }

  bool click(int id) {
    const auto item = wait_for_item();
    const auto path = item_property("Menu");
    if (!item || path.empty()) return false;
    GVariant* reply = call(item->first, path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  static constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)XML";

  GVariant* call(const std::string& bus, const std::string& path, const char* interface, const char* method,
                 GVariant* arguments) {
    if (client_ == nullptr) {
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      client_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    return g_dbus_connection_call_sync(client_, bus.c_str(), path.c_str(), interface, method, arguments, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  // The process behind a bus connection, 0 when the bus cannot tell.
  static guint32 sender_process(GDBusConnection* connection, const gchar* sender) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return 0;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
  }

  // The value of one of the watcher's properties.
  GVariant* property(const gchar* name) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
      std::lock_guard lock(mutex_);
      return g_variant_new_boolean(host_registered_ ? TRUE : FALSE);
    }
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  // Properties come here too (the table has no getter), so that a read can
  // be held back and answered later.
  void on_properties(GDBusConnection* connection, const gchar* sender, const gchar* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation) {
    if (g_strcmp0(method, "GetAll") == 0) {
      GVariantBuilder all;
      g_variant_builder_init(&all, G_VARIANT_TYPE_VARDICT);
      for (const char* name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"}) {
        g_variant_builder_add(&all, "{sv}", name, property(name));
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
      return;
    }
    if (g_strcmp0(method, "Get") != 0) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY,
                                                    "read only");
      return;
    }
    const char* name = nullptr;
    g_variant_get(parameters, "(&s&s)", nullptr, &name);
    const bool host = g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0;
    const bool ours = host && sender_process(connection, sender) == static_cast<guint32>(::getpid());
    {
      std::lock_guard lock(mutex_);
      if (ours && hold_) {
        held_.push_back(invocation);
        changed_.notify_all();
        return;
      }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", property(name)));
    if (!ours) return;
    std::lock_guard lock(mutex_);
    ++host_reads_;
    changed_.notify_all();
  }

  static void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar* interface,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (g_strcmp0(interface, "org.freedesktop.DBus.Properties") == 0) {
      self->on_properties(connection, sender, method, parameters, invocation);
      return;
    }
    // Other test programs may share the session bus: items are told apart by
    // their process.
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const guint32 pid = sender_process(connection, sender);
      const char* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      std::lock_guard lock(self->mutex_);
      if (service[0] == '/') self->items_[pid] = std::make_pair(std::string(sender), std::string(service));
      else self->items_[pid] = std::make_pair(std::string(service), std::string("/StatusNotifierItem"));
      self->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    const guint owner = g_bus_own_name_on_connection(
        connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* owner, const gchar*, gpointer data) {
          auto* self = static_cast<StatusNotifierWatcher*>(data);
          std::lock_guard lock(self->mutex_);
          self->owned_ = true;
          self->connection_ = owner;
          self->changed_.notify_all();
        },
        nullptr, this, nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(owner);
    g_dbus_node_info_unref(node);
    g_object_unref(connection);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  bool host_registered_;
  GDBusConnection* connection_ = nullptr;  // the watcher's own, once it owns the name
  guint32 pid_ = static_cast<guint32>(::getpid());
  std::map<guint32, std::pair<std::string, std::string>> items_;
  int host_reads_ = 0;
  bool hold_ = false;
  std::vector<GDBusMethodInvocation*> held_;  // answered ones are null
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* client_ = nullptr;
};

// A call from this process to the watcher over the session bus connection
// that the process shares (the one the program's tray code uses). Once it is
// back, every answer the watcher gave that connection before this call has
// arrived, and its callback waits on the main context of the thread that
// asked: a task posted to that context after this call runs after it.
inline bool round_trip_to_watcher() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "ProtocolVersion"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 120000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace quarvel::test
