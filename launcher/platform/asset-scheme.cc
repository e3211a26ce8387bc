/*
 * Answers requests on a custom WebKit URI scheme from the embedded assets. register_asset_scheme
 * hands WebKit a heap SchemeData, which WebKit frees through the destroy callback. on_request
 * parses each URI, refuses any host but localhost, and asks respond_asset for the path under the
 * stored policy. A found asset is returned with status 200 and the response's headers; anything
 * else finishes with a not-found error.
 */
#include "launcher/platform/asset-scheme.h"

#include "launcher/config/asset-response.h"

#include <libsoup/soup.h>

#include <memory>

namespace quarvel::platform {
namespace {

// Holds only a pointer to the assets, which is why they must outlive the context.
struct SchemeData {
  const launcher::EmbeddedAssets* assets;
  std::string policy;
};

void fail(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const SchemeData*>(user_data);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr), g_uri_unref);
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  if (host == nullptr || g_strcmp0(host, "localhost") != 0) {
    fail(request, "unknown host");
    return;
  }

  auto response = launcher::respond_asset(*data->assets, data->policy, g_uri_get_path(uri.get()));
  if (!response) {
    fail(request, "not found");
    return;
  }

  GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response->body.size()));
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The content type is set on the response object itself as well as being appended among the
    // headers.
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(answer, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, const launcher::EmbeddedAssets& assets,
                           std::string policy) {
  auto* data = new SchemeData{&assets, std::move(policy)};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quarvel::platform
