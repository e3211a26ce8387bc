// quarvel-sign-manifest: signs a release manifest for local runs and benchmarks.
//
//   quarvel-sign-manifest <manifest.json> <ed25519-private-key.pem> [<output.json>]
//
// Reads the manifest (object or array form), signs its canonical form with the
// key and writes the same JSON with "signature" set, to the output file or to
// standard output.
#include "core/manifest.h"
#include "tests/support/manifest-signer.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>

namespace {

int fail(const std::string& message) {
  std::cerr << "quarvel-sign-manifest: " << message << '\n';
  return 1;
}

int run(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    return fail("usage: quarvel-sign-manifest <manifest.json> <private-key.pem> [<output.json>]");
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail(std::string("cannot open ") + argv[1]);
  nlohmann::json document = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return fail(std::string(argv[1]) + " is not valid JSON");

  const auto manifest = quarvel::core::parse_manifest(document);
  if (!manifest) return fail(manifest.error());
  const auto signature = quarvel::test::sign_manifest(*manifest, argv[2]);
  if (!signature) return fail(signature.error());

  if (document.is_object()) document["signature"] = *signature;
  else document[8] = *signature;  // array form: the signature is element 8
  const std::string text = document.dump(2) + "\n";

  if (argc == 4) {
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return fail(std::string("cannot write ") + argv[3]);
  } else {
    std::cout << text;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}
