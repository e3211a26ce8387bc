/*
 * Publishes a signed release on a test HTTP server: each file's content is served at a path built
 * from its SHA-256, and the manifest lists files in the map's path order.
 */
#include "tests/support/served-release.h"

#include "tests/support/content.h"
#include "tests/support/manifest-signer.h"

#include <gtest/gtest.h>

namespace quarvel::test {

// A hash "ab12…" maps to /c/ab/ab12….
std::string content_path(const std::string& sha256) { return "/c/" + sha256.substr(0, 2) + "/" + sha256; }

core::Manifest served_release(HttpServer& server, const std::string& game,
                              const std::map<std::string, std::string>& files) {
  core::Manifest m;
  m.game = game;
  m.branch = "main";
  m.build_id = "7";
  m.version = "1.0.7";
  m.executable = "bin/run";
  for (const auto& [path, content] : files) {
    const auto sha = sha256_hex(content);
    server.serve(content_path(sha), content);
    m.files.push_back(core::FileEntry{path, content.size(), sha});
    m.total_size += content.size();
  }
  m.cdn = core::Cdn{server.base_url() + "/c", "token=t", 0};
  // A signing failure only records a test failure; the manifest is still returned, unsigned.
  EXPECT_TRUE(set_manifest_signature(m));
  return m;
}

}  // namespace quarvel::test
