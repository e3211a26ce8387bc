/*
 * Stores text secrets in the desktop keyring through libsecret, under one schema whose entries
 * match on a service name and a key. Read, write and erase each first reject a key that contains
 * NUL. Next they ask the Secret Service over D-Bus whether the default collection exists and is
 * unlocked. Only then do they make the synchronous libsecret call. GLib objects, values and errors
 * are held by unique_ptr deleters so they are released on early returns. Failures come back as
 * text that starts with kNoAccess or kFailure.
 */
#include "launcher/platform/secret-store.h"

#include "launcher/base/display-text.h"
#include "quarvel/build-config.h"

#include <libsecret/secret.h>

#include <memory>

namespace quarvel::platform {
namespace {

constexpr std::string_view kNoAccess = "Couldn't access platform secure storage: ";
constexpr std::string_view kFailure = "Platform secure storage failure: ";

// Deleters for the GLib and libsecret types, used by the owning pointer aliases below.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string with_text(std::string_view prefix, std::string_view text) {
  return std::string(prefix) + std::string(text);
}

// Takes ownership of error and frees it. A null error still yields a message: the prefix followed
// by "unknown error".
std::string take_message(std::string_view prefix, GError* error) {
  const ErrorPtr owned(error);
  return with_text(prefix, owned ? owned->message : "unknown error");
}

// A single schema, built on the first call and kept for the program's lifetime; entries match on
// both the "service" and "username" attributes.
const SecretSchema* schema() {
  static const SecretSchema instance = [] {
    SecretSchema s{};
    s.name = build::kAppIdentifier;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &instance;
}

// Attribute values travel as D-Bus strings, which cannot hold NUL: a key with
// one would silently name a shorter key's entry.
expected<void, std::string> check_attribute(std::string_view key) {
  if (key.find('\0') != std::string_view::npos) return unexpected(with_text(kFailure, "key contains a NUL character"));
  return {};
}

// A locked keyring answers look-ups as if nothing were stored, and a missing
// one cannot take entries: both are refused before the entry is touched. The
// lock state is asked of the service each time, never taken from a cache.
expected<void, std::string> require_unlocked_default_keyring() {
  GError* error = nullptr;
  // The service and the default collection are fetched anew on each call.
  const ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
  if (!service) return unexpected(take_message(kNoAccess, error));

  const CollectionPtr collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error));
  // A D-Bus error is told apart from a missing default collection: only the first carries GLib's
  // message.
  if (error != nullptr) return unexpected(take_message(kNoAccess, error));
  if (!collection) return unexpected(with_text(kNoAccess, "no default keyring exists"));

  // Reads Locked with a direct Properties.Get on the collection's bus name and object path. The
  // answer is a variant inside a tuple and is unboxed below.
  GDBusProxy* proxy = G_DBUS_PROXY(collection.get());
  const VariantPtr reply(g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
      "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (!reply) return unexpected(take_message(kNoAccess, error));
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  const VariantPtr locked(boxed);
  // Any lock state that is not a boolean is a failure; it is never taken as unlocked.
  if (!g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN)) {
    return unexpected(with_text(kFailure, "the keyring reports no lock state"));
  }
  if (g_variant_get_boolean(locked.get())) return unexpected(with_text(kNoAccess, "the default keyring is locked"));
  return {};
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service) : service_(std::move(service)) {}
// Without a service name, the build's app identifier is used.
LibsecretStore::LibsecretStore() : LibsecretStore(build::kAppIdentifier) {}

// Looks up the entry whose service is service_ and whose username is the key; no entry gives an
// empty optional, not an error.
expected<std::optional<std::string>, std::string> LibsecretStore::read(std::string_view key) {
  if (auto checked = check_attribute(key); !checked) return unexpected(std::move(checked).error());
  if (auto access = require_unlocked_default_keyring(); !access) return unexpected(std::move(access).error());
  const std::string user(key);
  GError* error = nullptr;
  const ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                          "username", user.c_str(), nullptr));
  if (error != nullptr) return unexpected(take_message(kFailure, error));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The bytes are taken by their length, so embedded NULs survive. The text is refused unless
  // utf8_lossy leaves it unchanged.
  std::string text(bytes, length);
  // NUL is a valid character here, unlike for g_utf8_validate.
  if (launcher::utf8_lossy(text) != text) return unexpected(std::string("Data is not UTF-8 encoded"));
  return std::optional<std::string>(std::move(text));
}

expected<void, std::string> LibsecretStore::write(std::string_view key, std::string_view value) {
  if (auto checked = check_attribute(key); !checked) return checked;
  if (auto access = require_unlocked_default_keyring(); !access) return access;
  const std::string user(key);
  // The label is key@service, so key token in service app gives token@app. Look-ups match on the
  // attributes, not on the label.
  const std::string label = user + "@" + service_;
  // The value is passed with its size, so it may contain NUL bytes.
  const ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                            secret.get(), nullptr, &error, "service", service_.c_str(),
                                                            "username", user.c_str(), nullptr);
  // A failed store without a GError still reports: kFailure followed by "unknown error".
  if (!stored) return unexpected(take_message(kFailure, error));
  return {};
}

expected<void, std::string> LibsecretStore::erase(std::string_view key) {
  if (auto checked = check_attribute(key); !checked) return checked;
  if (auto access = require_unlocked_default_keyring(); !access) return access;
  const std::string user(key);
  GError* error = nullptr;
  // The return value is not checked, so clearing a key that has no entry succeeds; only a GError
  // fails the call.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "username", user.c_str(), nullptr);
  if (error != nullptr) return unexpected(take_message(kFailure, error));
  return {};
}

}  // namespace quarvel::platform
