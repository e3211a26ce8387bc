/*
 * Tests how respond_asset turns a request path into a response from an EmbeddedAssets table, and
 * how the content policy text is built. Each test builds a table in memory with test::AssetTable,
 * wraps it in EmbeddedAssets, and checks the served path, headers and body. Non-HTML files get a
 * type from their extension plus nosniff and no policy. Unknown paths fall back to an .html form,
 * a folder's index.html and then the entry page, and HTML responses carry kContentSecurityPolicy
 * extended with script hashes. The last test checks the table generated at build time against its
 * recorded script hashes.
 */
#include "launcher/config/asset-response.h"

#include "launcher/config/content-policy.h"
#include "launcher/config/web-assets.h"
#include "tests/platform/asset-table.h"

#include <gtest/gtest.h>

#include <map>

namespace quarvel::launcher {
namespace {

using test::csp_sha256;

const std::string kPage = "<!doctype html><html lang=\"ru\"><body><div id=\"root\"></div></body></html>";

// Copies the headers into a map for lookup by name; for a repeated name the map keeps the first.
std::map<std::string, std::string> headers_of(const AssetResponse& response) {
  return {response.headers.begin(), response.headers.end()};
}

TEST(AssetResponse, ServesFilesWithTheirTypeAndNosniff) {
  test::AssetTable table;
  table.add("/index.html", kPage)
      .add("/assets/index-Ab12.js", "console.log(1)")
      .add("/assets/index-Cd34.css", "body{}")
      .add("/logo.svg", "<svg/>")
      .add("/assets/inter-latin.woff2", std::string("wOF2\0\1", 6))
      .add("/data.bin", "x");
  // build() stores Brotli-compressed bytes, so the body check below shows responses hold the
  // decompressed content.
  EmbeddedAssets assets(table.build());

  // Type comes from the extension; the unknown .bin falls back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/assets/index-Ab12.js", "text/javascript; charset=utf-8"},
      {"/assets/index-Cd34.css", "text/css; charset=utf-8"},
      {"/logo.svg", "image/svg+xml"},
      {"/assets/inter-latin.woff2", "font/woff2"},
      {"/data.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    const auto response = respond_asset(assets, kContentSecurityPolicy, path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->path, path);
    const auto headers = headers_of(*response);
    EXPECT_EQ(headers.at("Content-Type"), type);
    EXPECT_EQ(headers.at("X-Content-Type-Options"), "nosniff");
    // Only HTML responses carry the policy header.
    EXPECT_FALSE(headers.contains("Content-Security-Policy"));
  }
  // The embedded NUL survives, so the body is handled as counted bytes and not as a C string.
  EXPECT_EQ(respond_asset(assets, kContentSecurityPolicy, "/assets/inter-latin.woff2")->body,
            std::string("wOF2\0\1", 6));
}

TEST(AssetResponse, FallsBackToHtmlFormsThenTheEntryPage) {
  test::AssetTable table;
  table.add("/index.html", kPage).add("/about.html", "<p>about</p>").add("/docs/index.html", "<p>docs</p>");
  EmbeddedAssets assets(table.build());

  // "/" and unknown routes such as "/library" get the entry page, and so does "/Index.html", so
  // the exact-path lookup is case-sensitive. "/about" finds about.html and "/docs" finds
  // docs/index.html.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},      {"/library", "/index.html"},   {"/Index.html", "/index.html"},
      {"/about", "/about.html"}, {"/docs", "/docs/index.html"}, {"/index.html", "/index.html"},
  };
  for (const auto& [request, served] : cases) {
    SCOPED_TRACE(request);
    const auto response = respond_asset(assets, kContentSecurityPolicy, request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->path, served);
    EXPECT_EQ(headers_of(*response).at("Content-Type"), "text/html; charset=utf-8");
  }
  // The table itself has no "/" entry; that mapping is done by respond_asset.
  EXPECT_FALSE(assets.get("/"));

  test::AssetTable without_entry;
  without_entry.add("/logo.svg", "<svg/>");
  EmbeddedAssets bare(without_entry.build());
  // With no /index.html there is nothing to fall back to, so a miss gives no response.
  EXPECT_FALSE(respond_asset(bare, kContentSecurityPolicy, "/missing"));
}

TEST(AssetResponse, HtmlCarriesThePolicyWithScriptAndPageHashes) {
  const std::string inline_script = "window.allowed = 1";
  test::AssetTable table;
  table.add("/index.html", kPage, {inline_script}).add("/assets/b.js", "b()").add("/assets/a.js", "a()");
  EmbeddedAssets assets(table.build());

  // Hashes of every .js file sorted by hash text, since b.js is added before a.js; the page's
  // inline script hash follows them at the end.
  auto hashes = std::vector<std::string>{csp_sha256("a()"), csp_sha256("b()")};
  std::sort(hashes.begin(), hashes.end());
  const auto response = respond_asset(assets, kContentSecurityPolicy, "/index.html");
  ASSERT_TRUE(response);
  // kContentSecurityPolicy has no script-src, so a new directive starting with 'self' is appended.
  EXPECT_EQ(headers_of(*response).at("Content-Security-Policy"), std::string(kContentSecurityPolicy) +
                                                                     "; script-src 'self' " + hashes[0] + " " +
                                                                     hashes[1] + " " + csp_sha256(inline_script));
}

TEST(ContentPolicy, HasTheSevenDirectivesInOrder) {
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'self'; img-src 'self' data: blob: https: http:; media-src 'self' https:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost https: wss: http://127.0.0.1:* ws://127.0.0.1:* "
            "http://localhost:* ws://localhost:*; frame-src https://player.twitch.tv https://www.twitch.tv");
}

TEST(ContentPolicy, ExtendsOnlyDirectivesThatGainHashes) {
  const CspHash script{HashTarget::script, "'sha256-s'"};
  const CspHash style{HashTarget::style, "'sha256-t'"};
  struct Case {
    const char* policy;
    std::vector<CspHash> hashes;
    const char* expected;
  };
  // No hashes leaves the policy as it is. An existing script-src gains 'self' only when it lacks
  // it and the hash at its end, other directives stay untouched, and new directives come in
  // script-then-style order even when the style hash is given first.
  const Case cases[] = {
      {"default-src 'self'", {}, "default-src 'self'"},
      {"default-src 'self'", {script}, "default-src 'self'; script-src 'self' 'sha256-s'"},
      {"script-src https:; img-src *", {script}, "script-src https: 'self' 'sha256-s'; img-src *"},
      {"script-src 'self' https:", {script}, "script-src 'self' https: 'sha256-s'"},
      {"style-src 'self' 'unsafe-inline'", {style}, "style-src 'self' 'unsafe-inline' 'sha256-t'"},
      {"default-src 'none'",
       {style, script},
       "default-src 'none'; script-src 'self' 'sha256-s'; style-src 'self' 'sha256-t'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(extend_policy(c.policy, c.hashes), c.expected);
  }
}

// The table that the build embeds from the real front end.
TEST(WebAssets, EmbedsTheBuiltFrontEndWithItsScriptHashes) {
  // The table that the build generated from the front end.
  const auto table = web_asset_table();
  EmbeddedAssets assets(table);

  const auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->find("<title>Quarvel</title>"), std::string::npos);
  EXPECT_NE(page->find("type=\"module\" crossorigin src=\"/assets/index-"), std::string::npos);
  EXPECT_TRUE(assets.get("/logo.svg"));

  std::vector<std::string> expected;
  // Every entry must decompress to its recorded size; .js entries add their hash to the expected
  // list.
  for (const auto& file : assets.entries()) {
    const auto bytes = assets.get(file.path);
    ASSERT_TRUE(bytes) << file.path;
    EXPECT_EQ(bytes->size(), file.size);
    if (file.path.ends_with(".js")) expected.push_back(csp_sha256(*bytes));
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(std::vector<std::string>(table.script_hashes.begin(), table.script_hashes.end()), expected);
  // 53 = "'sha256-" (8) + 44 base64 characters of a 32-byte digest + the closing quote (1).
  for (const auto& hash : expected) EXPECT_EQ(hash.size(), 53u);
  // The entry page gets one hash per script file and no more.
  EXPECT_EQ(assets.csp_hashes("/index.html").size(), expected.size());
  EXPECT_FALSE(default_window_icon_png().empty());
}

}  // namespace
}  // namespace quarvel::launcher
