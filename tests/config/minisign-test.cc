// Update packages are signed with the real minisign tool, an independent
// signer, and checked by our verifier.
#include "launcher/config/minisign.h"
#include "launcher/config/plugin-settings.h"
#include "launcher/config/updater.h"
#include "quarvel/build-config.h"
#include "tests/support/temp-dir.h"
#include "tests/support/update-signer.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel::launcher {
namespace {

const std::string kFixtures = QUARVEL_TEST_FIXTURES;

std::string minisign(const std::filesystem::path& file, const std::string& key_name, const std::string& comment) {
  return test::minisign_file(file, key_name, comment);
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parsed = parse_minisign_public_key(test::base64(test::read_file(kFixtures + "/updater-test-key.pub")));
    ASSERT_TRUE(parsed) << parsed.error();
    key_ = *parsed;
    package_ = dir_.write("package.bin", std::string(100000, 'q') + "payload");
  }

  test::TempDir dir_;
  MinisignPublicKey key_;
  std::filesystem::path package_;
};

TEST_F(Minisign, AcceptsTheToolsSignature) {
  const auto signature = minisign(package_, "updater-test-key", "timestamp:1 file:package.bin");
  const auto comment = verify_minisign_file(package_, signature, key_);
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_EQ(*comment, "timestamp:1 file:package.bin");
}

TEST_F(Minisign, RefusesTamperedPackagesAndSignatures) {
  const auto signature = minisign(package_, "updater-test-key", "timestamp:1 file:package.bin");

  dir_.write("flipped.bin", std::string(100000, 'q') + "paylOad");
  EXPECT_EQ(verify_minisign_file(dir_.path() / "flipped.bin", signature, key_).error(),
            "update signature does not match");

  const auto other = minisign(package_, "updater-other-key", "timestamp:1 file:package.bin");
  EXPECT_EQ(verify_minisign_file(package_, other, key_).error(), "update signed with another key");

  // Same key bytes, another key id.
  auto wrong_id = key_;
  wrong_id.key_id[0] ^= 1;
  EXPECT_EQ(verify_minisign_file(package_, signature, wrong_id).error(), "update signed with another key");

  auto tampered = signature;
  const auto at = tampered.find("timestamp:1");
  ASSERT_NE(at, std::string::npos);
  tampered.replace(at, 11, "timestamp:2");
  EXPECT_EQ(verify_minisign_file(package_, tampered, key_).error(), "update trusted comment does not match");

  EXPECT_FALSE(verify_minisign_file(package_, "garbage", key_));
}

TEST(Updater, EndpointAndVersions) {
  const UpdaterSettings settings{"https://api.example.test/v1/launcher/update/{{target}}-{{arch}}/{{current_version}}",
                                 ""};
  EXPECT_EQ(update_endpoint_url(settings, {"linux", "x86_64", "0.1.0"}),
            "https://api.example.test/v1/launcher/update/linux-x86_64/0.1.0");

  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  for (const auto& c :
       {Case{"0.2.0", "0.1.0", true}, Case{"0.1.0", "0.1.0", false}, Case{"0.0.9", "0.1.0", false},
        Case{"1.0.0", "0.9.9", true}, Case{"0.1.10", "0.1.9", true}, Case{"0.1.0", "0.1.0-beta", true},
        Case{"0.1.0-beta", "0.1.0", false}, Case{"v0.2.0", "0.1.0", true}, Case{"junk", "0.1.0", false}}) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

TEST(PluginSettings, DeepLinkAndUpdaterOnly) {
  const auto settings = build_plugin_settings();
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings.at("deep-link").dump(), R"({"desktop":{"schemes":["quarvel"]}})");
  const auto& updater = settings.at("updater");
  EXPECT_EQ(updater.at("windows").dump(), R"({"installMode":"passive"})");
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  const auto extracted = updater_settings(settings);
  EXPECT_NE(extracted.endpoint.find("/v1/launcher/update/{{target}}-{{arch}}/{{current_version}}"), std::string::npos);
  EXPECT_TRUE(parse_minisign_public_key(extracted.pubkey));
}

}  // namespace
}  // namespace quarvel::launcher
