// Release manifests from any text. Properties:
// - the streaming reader and the reader of a parsed tree agree on every text
//   without a NUL byte (the JSON library's end of input): the same manifest,
//   or the same error message; a text with one does not read;
// - a manifest that reads is written back (object and array form) to a text
//   that reads as the same manifest;
// - its canonical form is the compact JSON of the six signed fields exactly
//   as the JSON library writes them;
// - a signature that decodes is the URL-safe Base64 of its bytes again.
#include "core/base64url.h"
#include "core/json-text.h"
#include "core/manifest.h"
#include "fuzz/fuzz-support.h"
#include "quarvel/build-config.h"
#include "tests/support/manifest-signer.h"

#include <nlohmann/json.hpp>

namespace {

using namespace quarvel;
using core::Manifest;
using fuzz::require;
using nlohmann::json;

expected<Manifest, std::string> read_through_tree(std::string_view text) {
  try {
    return core::parse_manifest(json::parse(text));
  } catch (const json::exception& error) {
    return unexpected(std::string(error.what()));
  }
}

json file_json(const core::FileEntry& file, bool as_array) {
  if (as_array) return json::array({file.path, file.size, file.sha256});
  return {{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}};
}

json manifest_json(const Manifest& m, bool as_array) {
  json files = json::array();
  for (const auto& file : m.files) files.push_back(file_json(file, as_array));
  json cdn = nullptr;
  if (m.cdn) {
    cdn = as_array ? json::array({m.cdn->base, m.cdn->query, m.cdn->expires})
                   : json{{"base", m.cdn->base}, {"query", m.cdn->query}, {"expires", m.cdn->expires}};
  }
  const json signature = m.signature ? json(*m.signature) : json(nullptr);
  if (as_array) {
    return json::array(
        {m.game, m.branch, m.build_id, m.version, m.executable, m.args, m.total_size, files, signature, cdn});
  }
  return {{"game", m.game},
          {"branch", m.branch},
          {"build_id", m.build_id},
          {"version", m.version},
          {"executable", m.executable},
          {"args", m.args},
          {"total_size", m.total_size},
          {"files", files},
          {"signature", signature},
          {"cdn", cdn}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  const auto streamed = core::parse_manifest_text(text);
  if (core::holds_nul(text)) {
    require(!streamed, "a text with a NUL byte is not JSON");
    return 0;
  }
  const auto whole = read_through_tree(text);
  require(streamed.has_value() == whole.has_value(), "both readers accept or both refuse");
  if (!streamed) {
    require(streamed.error() == whole.error(), "both readers give the same message");
    return 0;
  }
  const Manifest& manifest = *streamed;
  require(manifest == *whole, "both readers give the same manifest");

  for (const bool as_array : {false, true}) {
    const auto again = core::parse_manifest_text(manifest_json(manifest, as_array).dump());
    require(again.has_value() && *again == manifest, "a written manifest reads back the same");
  }

  json signed_fields = {{"args", manifest.args},  {"build", manifest.build_id}, {"executable", manifest.executable},
                        {"files", json::array()}, {"game", manifest.game},      {"version", manifest.version}};
  for (const auto& file : manifest.files) {
    signed_fields["files"].push_back({{"path", file.path}, {"sha256", file.sha256}, {"size", file.size}});
  }
  require(core::canonical_manifest_bytes(manifest) == signed_fields.dump(), "the canonical form is exact");

  if (manifest.signature) {
    std::string_view signature = *manifest.signature;
    if (const auto bytes = core::decode_base64url(signature)) {
      while (signature.ends_with('=')) signature.remove_suffix(1);
      require(test::encode_base64url(*bytes) == signature, "a decoded signature encodes to its text");
    }
  }
  static const auto key = core::parse_public_key(build::kManifestPublicKey);
  require(key.has_value(), "the built-in key parses");
  const auto verified = core::verify_manifest(manifest, *key);
  require(manifest.signature.has_value() || (!verified && verified.error() == core::SignatureError::NotSigned),
          "only a manifest without a signature is not signed");
  return 0;
}
