// Manifests signed by an independent signer (tests/fixtures/make-signed-manifests.py,
// Python's json module and the cryptography package): our canonical form must
// be byte for byte what that signer signed.
#include "core/manifest.h"
#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace quarvel::core {
namespace {

const std::string kFixtures = QUARVEL_TEST_FIXTURES;

TEST(IndependentlySignedManifests, CanonicalFormAndSignatureAgree) {
  const auto key = parse_public_key(test::read_file(kFixtures + "/manifest-test-key.pub"));
  ASSERT_TRUE(key);
  for (const char* name : {"plain", "escapes"}) {
    SCOPED_TRACE(name);
    const auto json = nlohmann::json::parse(test::read_file(kFixtures + "/manifests/" + name + ".json"));
    auto manifest = parse_manifest(json);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(canonical_manifest_bytes(*manifest), test::read_file(kFixtures + "/manifests/" + name + ".canonical"));
    EXPECT_TRUE(verify_manifest(*manifest, *key));

    manifest->files.front().size += 1;
    ASSERT_FALSE(verify_manifest(*manifest, *key));
    EXPECT_EQ(verify_manifest(*manifest, *key).error(), SignatureError::Mismatch);
  }
}

}  // namespace
}  // namespace quarvel::core
