// secret_get, secret_set and secret_delete.
#include "launcher/base/json-read.h"
#include "launcher/commands/command-call.h"

namespace quarvel::launcher {

// A stored secret is resolved as a JSON string through `compact_json`. A missing one resolves as
// null, and store errors reject as text.
void command_secret_get(Call& call) {
  auto key = call.string_arg("key");
  if (!key) return call.reject_text(key.error());
  auto secret = secret_get(call.app().secrets(), key.value());
  if (!secret) return call.reject_text(secret.error());
  call.resolve(secret.value() ? compact_json(nlohmann::json(*secret.value())) : "null");
}

// `value` is read only after `key` succeeds. The store is written only when both are strings.
void command_secret_set(Call& call) {
  auto key = call.string_arg("key");
  if (!key) return call.reject_text(key.error());
  auto value = call.string_arg("value");
  if (!value) return call.reject_text(value.error());
  auto stored = secret_set(call.app().secrets(), key.value(), value.value());
  if (!stored) return call.reject_text(stored.error());
  call.resolve_null();
}

// Resolves null on any successful delete, whatever the store returned. Store errors reject as
// text.
void command_secret_delete(Call& call) {
  auto key = call.string_arg("key");
  if (!key) return call.reject_text(key.error());
  auto erased = secret_delete(call.app().secrets(), key.value());
  if (!erased) return call.reject_text(erased.error());
  call.resolve_null();
}

}  // namespace quarvel::launcher
