/*
 * Tests manifest reading, the canonical form and signature checks. parse_manifest reads an
 * nlohmann tree in object form or in a ten-element array form, with arrays also allowed for file
 * entries and cdn, and reports the first problem as text. parse_manifest_text reads raw text and
 * must give the same manifests and the same error texts as reading the parsed tree.
 * canonical_manifest_bytes writes sorted keys for args, build, executable, files, game and version
 * only; verify_manifest checks the signature against those bytes and returns a SignatureError when
 * it fails. signed_manifest and test_key supply a manifest signed for the fixture key.
 */
#include "core/manifest.h"

#include "core/base64url.h"
#include "tests/support/manifest-signer.h"
#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>

namespace quarvel::core {
namespace {

using nlohmann::json;

// The sample in object form. Its second path holds non-ASCII UTF-8, and it has no signature key,
// so its signature reads as absent.
const char* const kManifestText = R"({
  "game": "starfall",
  "branch": "main",
  "build_id": "b-1042",
  "version": "1.4.2",
  "executable": "bin/starfall",
  "args": ["--fast", "-w"],
  "total_size": 20,
  "files": [
    {"path": "bin/starfall", "size": 12, "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
    {"path": "data/пакет.bin", "size": 8, "sha256": "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"}
  ],
  "cdn": {"base": "https://cdn.example/b-1042", "query": "token=abc", "expires": 1700000000}
})";

// On failure this marks the test failed with the error text and returns a default Manifest, so the
// caller's comparisons still run and fail instead of touching an empty result.
Manifest read_ok(const json& value) {
  auto manifest = parse_manifest(value);
  EXPECT_TRUE(manifest.has_value()) << (manifest ? "" : manifest.error());
  return manifest ? *manifest : Manifest{};
}

PublicKey test_key() {
  const std::string text = test::read_file(std::filesystem::path(QUARVEL_TEST_FIXTURES) / "manifest-test-key.pub");
  // Only the first line of the key file is used, up to any CR or LF.
  auto key = parse_public_key(text.substr(0, text.find_first_of("\r\n")));
  EXPECT_TRUE(key.has_value());
  return key ? *key : PublicKey{};
}

Manifest signed_manifest() {
  Manifest manifest = read_ok(json::parse(kManifestText));
  // Fills manifest.signature; the signature tests rely on it verifying under test_key.
  const auto signed_ok = test::set_manifest_signature(manifest);
  EXPECT_TRUE(signed_ok.has_value()) << (signed_ok ? "" : signed_ok.error());
  return manifest;
}

// --- Reading ---------------------------------------------------------------

TEST(ManifestReading, ObjectFormReadsEveryField) {
  const Manifest manifest = read_ok(json::parse(kManifestText));
  EXPECT_EQ(manifest.game, "starfall");
  EXPECT_EQ(manifest.branch, "main");
  EXPECT_EQ(manifest.build_id, "b-1042");
  EXPECT_EQ(manifest.version, "1.4.2");
  EXPECT_EQ(manifest.executable, "bin/starfall");
  EXPECT_EQ(manifest.args, (std::vector<std::string>{"--fast", "-w"}));
  EXPECT_EQ(manifest.total_size, 20U);
  ASSERT_EQ(manifest.files.size(), 2U);
  EXPECT_EQ(manifest.files[1],
            (FileEntry{"data/пакет.bin", 8, "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"}));
  EXPECT_EQ(manifest.signature, std::nullopt);
  // Cdn is compared as base, query, expires, the same order the array form of cdn uses.
  EXPECT_EQ(manifest.cdn, (Cdn{"https://cdn.example/b-1042", "token=abc", 1700000000}));
}

TEST(ManifestReading, EquivalentFormsReadTheSame) {
  const json base = json::parse(kManifestText);
  const Manifest expected = read_ok(base);

  json files_as_arrays = base;
  // Each file object becomes [path, size, sha256], the positional order of the array form, and
  // must read to the same entries.
  for (auto& file : files_as_arrays["files"]) file = json::array({file["path"], file["size"], file["sha256"]});
  EXPECT_EQ(read_ok(files_as_arrays), expected);

  json cdn_as_array = base;
  cdn_as_array["cdn"] = json::array({"https://cdn.example/b-1042", "token=abc", 1700000000});
  EXPECT_EQ(read_ok(cdn_as_array), expected);

  // The top-level array form holds the ten values in declared order, with null at index 8 for the
  // absent signature.
  json as_array = json::array({base["game"], base["branch"], base["build_id"], base["version"], base["executable"],
                               base["args"], base["total_size"], base["files"], nullptr, base["cdn"]});
  EXPECT_EQ(read_ok(as_array), expected);

  // A repeated key keeps its last value; unknown keys are ignored whatever they hold.
  const json repeated = json::parse(R"({"game": 7, "zz": [1, {"x": null}], "game": "starfall"})");
  json merged = base;
  // After the merge, game holds "starfall" again and zz is the only extra key, so the result must
  // equal the unchanged sample.
  merged.update(repeated);
  EXPECT_EQ(read_ok(merged), expected);
}

TEST(ManifestReading, OptionalFieldsAndRanges) {
  json value = json::parse(kManifestText);
  value.erase("args");
  value["signature"] = nullptr;
  value["cdn"] = nullptr;
  // Parsed from text so the value is the unsigned integer 2^64 − 1, the top of the u64 range,
  // which must be taken as is.
  value["total_size"] = json::parse("18446744073709551615");
  // An array-form entry with an empty path, size 0 and an empty hash is accepted: the reader
  // checks types, not content.
  value["files"] = json::array({json::array({"", 0, ""})});
  value["game"] = "";
  Manifest manifest = read_ok(value);
  EXPECT_TRUE(manifest.args.empty());
  EXPECT_EQ(manifest.signature, std::nullopt);
  EXPECT_EQ(manifest.cdn, std::nullopt);
  EXPECT_EQ(manifest.total_size, 18446744073709551615ULL);
  EXPECT_EQ(manifest.files, (std::vector<FileEntry>{{"", 0, ""}}));

  // Removing the null-valued keys must read the same, so null and absent are equivalent for
  // signature and cdn.
  value.erase("signature");
  value.erase("cdn");
  EXPECT_EQ(read_ok(value), manifest);

  // The signature text is kept verbatim, spaces included; judging it is left to verify_manifest.
  value["signature"] = " AbC ";
  // A negative expires is a valid i64, and the unknown extra key inside cdn is ignored.
  value["cdn"] = json::parse(R"({"base": "b", "query": "", "expires": -5, "extra": true})");
  manifest = read_ok(value);
  EXPECT_EQ(manifest.signature, " AbC ");
  EXPECT_EQ(manifest.cdn, (Cdn{"b", "", -5}));

  value["cdn"]["expires"] = json::parse("9223372036854775807");
  // The i64 maximum is accepted; one more is refused in FirstProblemIsReported.
  EXPECT_EQ(read_ok(value).cdn->expires, 9223372036854775807LL);

  // Array form: ten elements, null in the last two means absent.
  const json as_array = json::parse(R"(["g", "b", "id", "v", "x", [], 0, [], null, null])");
  manifest = read_ok(as_array);
  EXPECT_EQ(manifest.game, "g");
  EXPECT_EQ(manifest.cdn, std::nullopt);
  EXPECT_EQ(manifest.signature, std::nullopt);
}

TEST(ManifestReading, FirstProblemIsReported) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::string error;
  };
  // The messages follow fixed patterns. "invalid type" gives the value found and what was
  // expected; "missing field" names the field in backquotes; "invalid length" gives the count
  // found and the count expected.
  const std::vector<Case> cases = {
      {"not a struct", [](json& v) { v = 5; }, "invalid type: integer `5`, expected struct Manifest"},
      {"string", [](json& v) { v = "m"; }, "invalid type: string \"m\", expected struct Manifest"},
      {"missing game", [](json& v) { v.erase("game"); }, "missing field `game`"},
      {"missing in declared order",
       [](json& v) {
         // files is erased before branch, yet branch is reported, because missing fields are named
         // in the struct's declared order, not in the order they were removed.
         v.erase("files");
         v.erase("branch");
       },
       "missing field `branch`"},
      {"missing total_size", [](json& v) { v.erase("total_size"); }, "missing field `total_size`"},
      {"first bad key in byte order wins",
       [](json& v) {
         // Both fields are bad. game sorts before version by byte, which is the order an nlohmann
         // object keeps its keys, so the error for game is the one reported.
         v["version"] = true;
         v["game"] = 2;
       },
       "invalid type: integer `2`, expected a string"},
      {"bad value beats missing field",
       [](json& v) {
         // A bad value is reported ahead of a missing field, so the null version wins over the
         // absent game.
         v.erase("game");
         v["version"] = nullptr;
       },
       "invalid type: null, expected a string"},
      {"fractional total_size", [](json& v) { v["total_size"] = 5.0; },
       "invalid type: floating point `5.0`, expected u64"},
      {"exponent total_size", [](json& v) { v["total_size"] = json::parse("5e2"); },
       "invalid type: floating point `500.0`, expected u64"},
      {"total_size above u64", [](json& v) { v["total_size"] = json::parse("18446744073709551616"); },
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"negative size", [](json& v) { v["files"][1]["size"] = -1; }, "invalid value: integer `-1`, expected u64"},
      {"size as text", [](json& v) { v["files"][0]["size"] = "12"; }, "invalid type: string \"12\", expected u64"},
      {"args not a list", [](json& v) { v["args"] = "-w"; }, "invalid type: string \"-w\", expected a sequence"},
      {"args null", [](json& v) { v["args"] = nullptr; }, "invalid type: null, expected a sequence"},
      {"args element", [](json& v) { v["args"][1] = 3; }, "invalid type: integer `3`, expected a string"},
      {"files not a list", [](json& v) { v["files"] = json::object(); }, "invalid type: map, expected a sequence"},
      {"file entry type", [](json& v) { v["files"][0] = "bin/x"; },
       "invalid type: string \"bin/x\", expected struct FileEntry"},
      {"file entry missing size", [](json& v) { v["files"][0].erase("size"); }, "missing field `size`"},
      {"file entry missing in order",
       [](json& v) {
         // Same rule for FileEntry: path comes before sha256 in declared order, so path is
         // reported.
         v["files"][0].erase("sha256");
         v["files"][0].erase("path");
       },
       "missing field `path`"},
      {"short file entry",
       [](json& v) {
         // One element short; the message names the struct and the three elements it needs.
         v["files"][0] = json::array({"p", 1});
       },
       "invalid length 2, expected struct FileEntry with 3 elements"},
      {"long file entry",
       [](json& v) {
         // Too many elements give a different message from too few.
         v["files"][0] = json::array({"p", 1, "h", "x"});
       },
       "invalid length 4, expected fewer elements in array"},
      {"signature type", [](json& v) { v["signature"] = false; }, "invalid type: boolean `false`, expected a string"},
      {"cdn type", [](json& v) { v["cdn"] = "https://cdn"; },
       "invalid type: string \"https://cdn\", expected struct Cdn"},
      {"cdn missing expires", [](json& v) { v["cdn"].erase("expires"); }, "missing field `expires`"},
      {"short cdn",
       [](json& v) {
         // The cdn array follows the same length rules as a file entry: exactly three elements.
         v["cdn"] = json::array({"b", "q"});
       },
       "invalid length 2, expected struct Cdn with 3 elements"},
      {"long cdn",
       [](json& v) {
         v["cdn"] = json::array({"b", "q", 1, 2});
       },
       "invalid length 4, expected fewer elements in array"},
      {"expires above i64", [](json& v) { v["cdn"]["expires"] = json::parse("9223372036854775808"); },
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"fractional expires", [](json& v) { v["cdn"]["expires"] = 1.5; },
       "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh parse of the sample, so earlier changes never carry over.
    json value = json::parse(kManifestText);
    c.change(value);
    const auto manifest = parse_manifest(value);
    ASSERT_FALSE(manifest.has_value()) << c.name;
    EXPECT_EQ(manifest.error(), c.error) << c.name;
    // The changed tree is dumped back to text and read by the text reader, which must report the
    // identical message.
    const auto from_text = parse_manifest_text(value.dump());
    ASSERT_FALSE(from_text.has_value()) << c.name;
    EXPECT_EQ(from_text.error(), c.error) << c.name;
  }
}

// Reading the text gives what reading its parsed tree gives, for the shapes
// the text reader handles on its own and for those it leaves to the tree.
TEST(ManifestReading, TextReadsAsItsTree) {
  const json base = json::parse(kManifestText);
  const auto with = [&](std::string_view key, const char* value_text) {
    std::string text = base.dump();
    // The member goes right after the opening brace of the compact dump, ahead of the sample's own
    // keys. For files, this makes the sample's real list the later one, which is the one kept.
    text.insert(1, "\"" + std::string(key) + "\":" + value_text + ",");
    return text;
  };
  // Puts 5 as the first element of the files array. The marker "files":[ is 9 bytes long, so the
  // insertion lands just past the bracket.
  const auto bad_first_entry = [](std::string text) { return text.insert(text.find("\"files\":[") + 9, "5,"); };
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"pretty object form", kManifestText},
      {"byte-order mark and spaces", "\xEF\xBB\xBF \n" + base.dump(2) + "\n"},
      {"array form",
       R"(["g", "b", "id", "v", "x", ["-a"], 3, [["p", 1, "h"], {"path": "q", "size": 2, "sha256": "i"}], null, null])"},
      {"empty file list",
       R"({"game":"g","branch":"b","build_id":"i","version":"v","executable":"x","total_size":0,"files":[]})"},
      {"files key repeated, last kept", with("files", R"([{"path": "old", "size": 1, "sha256": "h"}])")},
      {"files key repeated, first bad", with("files", "[7]")},
      {"files key repeated, first not a list", with("files", "{\"a\": [1]}")},
      {"files inside an unknown member", with("extra", R"({"files": [1, [2]], "x": [{"files": 3}]})")},
      {"valid files list inside a later unknown member",
       base.dump().insert(base.dump().size() - 1, R"(,"zz": {"files": [{"path": "z", "size": 1, "sha256": "h"}]})")},
      {"files entry with nested values",
       with("files", R"([{"path": "p", "size": 1, "sha256": "h", "x": {"y": [[], {}]}}])")},
      {"files entry repeats a key", with("files", R"([{"path": "p", "size": "1", "sha256": "h", "size": 1}])")},
      {"bad entry", bad_first_entry(base.dump())},
      {"bad entry and a bad field before files", bad_first_entry(with("branch", "1"))},
      {"bad entry and a bad field after files", bad_first_entry(with("version", "1"))},
      {"files an object", with("files", "{}")},
      {"scalar entry", with("files", "[\"p\"]")},
      {"not a struct", "[[[]]]"},
      {"not JSON", "{\"game\": "},
      {"trailing text", base.dump() + " x"},
      {"comment", "/**/" + base.dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from_text = parse_manifest_text(c.text);
    // nlohmann's verdict is the reference. If it refuses the text, the text reader must fail too,
    // with an error that contains "parse error".
    const auto tree = json::parse(c.text, nullptr, false);
    if (tree.is_discarded()) {
      ASSERT_FALSE(from_text.has_value());
      EXPECT_NE(from_text.error().find("parse error"), std::string::npos) << from_text.error();
      continue;
    }
    const auto from_tree = parse_manifest(tree);
    // On a mismatch, the message shows the error of whichever reader failed.
    ASSERT_EQ(from_text.has_value(), from_tree.has_value()) << (from_tree ? from_text.error() : from_tree.error());
    if (from_tree) {
      EXPECT_EQ(*from_text, *from_tree);
    } else {
      // Even when the text reader handles the files list itself, its first-problem message must
      // match the tree reader's word for word.
      EXPECT_EQ(from_text.error(), from_tree.error());
    }
  }
}

// The JSON library ends its input at a NUL byte; the text reader does not
// take what stands before one for the whole text.
TEST(ManifestReading, TextWithANulByteIsNotJson) {
  const std::string text =
      R"({"game":"g","branch":"b","build_id":"i","version":"v","executable":"x","total_size":0,"files":[]})";
  // The text is valid on its own, so only the appended tail changes the outcome.
  ASSERT_TRUE(parse_manifest_text(text).has_value());
  for (const auto& tail : {std::string(1, '\0'), std::string("\0 garbage", 9)}) {
    const auto read = parse_manifest_text(text + tail);
    ASSERT_FALSE(read.has_value());
    // The reported offset is the NUL's position, which equals text.size() because the tail is
    // appended right after the closing brace.
    EXPECT_EQ(read.error(), "parse error: a NUL byte at offset " + std::to_string(text.size()));
  }
}

TEST(ManifestReading, ArrayFormLength) {
  // A complete array-form manifest. Each case keeps its first length elements and pads with null
  // past the tenth.
  const json full = json::parse(R"(["g", "b", "id", "v", "x", ["-a"], 0, [["p", 1, "h"]], null, null])");
  struct Case {
    std::size_t length;
    std::string error;
  };
  const Case cases[] = {
      {0, "invalid length 0, expected struct Manifest with 10 elements"},
      {4, "invalid length 4, expected struct Manifest with 10 elements"},
      {5, "invalid length 6, expected struct Manifest with 10 elements"},  // args takes its default
      {8, "invalid length 8, expected struct Manifest with 10 elements"},
      {9, "invalid length 9, expected struct Manifest with 10 elements"},
      {11, "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    json value = json::array();
    for (std::size_t i = 0; i < c.length; ++i) value.push_back(i < full.size() ? full[i] : json(nullptr));
    const auto manifest = parse_manifest(value);
    ASSERT_FALSE(manifest.has_value()) << c.length;
    EXPECT_EQ(manifest.error(), c.error);
  }
  // A bad element is met before the missing ones.
  EXPECT_EQ(parse_manifest(json::parse(R"(["g", 1])")).error(), "invalid type: integer `1`, expected a string");
}

// --- Canonical form --------------------------------------------------------

TEST(ManifestCanonicalForm, ExactBytes) {
  // Fields left unset are written with their defaults, such as args as []. branch, total_size,
  // signature and cdn never appear in the canonical form.
  Manifest manifest;
  manifest.game = "g";
  manifest.build_id = "b\n";
  manifest.version = "1/2";
  manifest.executable = "bin\\g.exe";
  manifest.files = {{"a\"b\\c\td\x01/Привет\x7f", 0, "ff"}, {"z", 18446744073709551615ULL, ""}};
  // Keys are sorted by byte, and build_id is written under the key "build". File members come in
  // path, sha256, size order. Strings are escaped as append_json_string does, so the slash, DEL
  // and Cyrillic stay literal, and the size is printed as the full u64.
  EXPECT_EQ(canonical_manifest_bytes(manifest),
            "{\"args\":[],\"build\":\"b\\n\",\"executable\":\"bin\\\\g.exe\",\"files\":["
            "{\"path\":\"a\\\"b\\\\c\\td\\u0001/Привет\x7f\",\"sha256\":\"ff\",\"size\":0},"
            "{\"path\":\"z\",\"sha256\":\"\",\"size\":18446744073709551615}],"
            "\"game\":\"g\",\"version\":\"1/2\"}");

  manifest.args = {"-a", "\b\f\r"};
  manifest.files.clear();
  // An emptied file list is still written as "files":[], so empty containers are never left out.
  EXPECT_EQ(canonical_manifest_bytes(manifest),
            "{\"args\":[\"-a\",\"\\b\\f\\r\"],\"build\":\"b\\n\",\"executable\":\"bin\\\\g.exe\","
            "\"files\":[],\"game\":\"g\",\"version\":\"1/2\"}");
}

TEST(ManifestSignature, UnsignedFieldsDoNotMatter) {
  const Manifest original = signed_manifest();
  const PublicKey key = test_key();
  ASSERT_TRUE(verify_manifest(original, key).has_value());

  // Changing branch, total_size, cdn and adding unknown keys must leave the canonical bytes, and
  // so the signature check, untouched.
  json value = json::parse(kManifestText);
  value["signature"] = *original.signature;
  value["branch"] = "beta";
  value["total_size"] = 1;
  value["cdn"] = nullptr;
  value["unknown"] = {{"k", 1}};
  // Written with its keys in another order, and with the files in array form.
  const std::string text =
      R"({"version":"1.4.2","unknown":1,"signature":")" + *original.signature +
      R"(","game":"starfall","files":[["bin/starfall",12,"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"],)"
      R"(["data/пакет.bin",8,"60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"]],)"
      R"("executable":"bin/starfall","cdn":["x","y",-5],"build_id":"b-1042","branch":"dev",)"
      R"("args":["--fast","-w"],"total_size":99})";
  // Both the edited tree and the reordered text with array-form files must yield the original
  // canonical bytes and verify.
  for (const json& variant : {value, json::parse(text)}) {
    const Manifest manifest = read_ok(variant);
    EXPECT_EQ(canonical_manifest_bytes(manifest), canonical_manifest_bytes(original));
    EXPECT_TRUE(verify_manifest(manifest, key).has_value());
  }
}

TEST(ManifestSignature, AnySignedChangeIsMismatch) {
  const Manifest original = signed_manifest();
  const PublicKey key = test_key();
  // Each change touches one signed field, in content or in order, so each must turn a valid
  // signature into Mismatch.
  const std::vector<std::function<void(Manifest&)>> changes = {
      [](Manifest& m) { m.files[0].path[0] = 'B'; },
      [](Manifest& m) { m.files[1].sha256.back() = '3'; },
      [](Manifest& m) { m.files[0].size += 1; },
      [](Manifest& m) { std::swap(m.files[0], m.files[1]); },
      [](Manifest& m) { m.files.pop_back(); },
      [](Manifest& m) { m.args[0] = "--fasT"; },
      [](Manifest& m) { std::swap(m.args[0], m.args[1]); },
      [](Manifest& m) { m.args.push_back(""); },
      [](Manifest& m) { m.build_id = "b-1043"; },
      [](Manifest& m) { m.game = "starfalL"; },
      [](Manifest& m) { m.version = "1.4.3"; },
      [](Manifest& m) { m.executable = "bin/starfall "; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Every change starts from a fresh copy of the original, and i in the message identifies which
    // change failed.
    Manifest manifest = original;
    changes[i](manifest);
    const auto result = verify_manifest(manifest, key);
    ASSERT_FALSE(result.has_value()) << i;
    EXPECT_EQ(result.error(), SignatureError::Mismatch) << i;
  }

  // The right signature under another key.
  const auto other_key = parse_public_key("PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0Zgw");
  ASSERT_TRUE(other_key.has_value());
  // A well-formed signature under the wrong key is a Mismatch, not Malformed.
  EXPECT_EQ(verify_manifest(original, *other_key).error(), SignatureError::Mismatch);
}

TEST(ManifestSignature, SignatureTextDecoding) {
  const Manifest original = signed_manifest();
  const PublicKey key = test_key();
  const std::string text = *original.signature;
  // A 64-byte signature is 86 base64url characters without padding: 21 groups of 3 bytes make 84
  // characters, and the last byte takes 2 more.
  ASSERT_EQ(text.size(), 86U);

  std::string standard = text;
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  // The standard-alphabet copy must differ from the original, or its Malformed case below would
  // test nothing.
  ASSERT_NE(standard, text) << "fixture signature should contain '-' or '_'";

  // S + L: the same group equation, but S is not reduced.
  auto raw = decode_base64url(text).value();
  // The raw bytes are changed in place, then re-encoded in a case below, which must be a Mismatch
  // rather than accepted.
  ASSERT_TRUE(test::add_group_order(raw));

  struct Case {
    std::optional<std::string> signature;
    std::optional<SignatureError> error;
  };
  // Trailing = padding is accepted. A leading space, the standard alphabet, or a decoded length
  // other than 64 bytes is Malformed. A value that decodes but fails the check is a Mismatch.
  const Case cases[] = {
      {text, std::nullopt},
      {text + "==", std::nullopt},
      {std::nullopt, SignatureError::NotSigned},
      {"", SignatureError::Malformed},
      {"==", SignatureError::Malformed},
      {standard, SignatureError::Malformed},
      {text.substr(0, 85), SignatureError::Malformed},  // dangling character
      {text.substr(0, 84), SignatureError::Malformed},  // 63 bytes
      {text + "AA", SignatureError::Malformed},         // 65 bytes
      {" " + text, SignatureError::Malformed},
      {test::encode_base64url(raw), SignatureError::Mismatch},
  };
  for (const auto& c : cases) {
    Manifest manifest = original;
    manifest.signature = c.signature;
    const auto result = verify_manifest(manifest, key);
    // Cases with no expected error must verify; for the rest, the exact error is checked as well.
    EXPECT_EQ(result.has_value(), !c.error.has_value()) << c.signature.value_or("(none)");
    if (!result.has_value() && c.error) {
      EXPECT_EQ(result.error(), *c.error) << c.signature.value_or("(none)");
    }
  }
}

TEST(ManifestSignature, PublicKeyText) {
  struct Case {
    std::string text;
    bool valid;
  };
  // A key is 32 bytes, 43 base64url characters without padding: 10 groups of 3 bytes make 40
  // characters, and the last 2 bytes take 3. Right length and alphabet alone are not enough, as
  // several 43-character cases are refused.
  const Case cases[] = {
      {"PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0Zgw", true},
      {"PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0Zgw=", true},
      {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", true},      // y = 1, the neutral point
      {"PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0Zgx", false},     // non-zero leftover bits
      {"PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw", false},     // standard alphabet
      {"PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0Zg", false},      // 31 bytes
      {"PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0ZgwA", false},    // dangling character
      {"PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0ZgwAAA", false},  // 33 bytes
      {"", false},
      {"AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},  // y = 2: x^2 has no root
      {"7f_______________________________________38", false},  // y = p
      {"7v_______________________________________38", false},  // y = p + 1, an unreduced 1
      {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA", false},  // x = 0 with the sign bit set
  };
  for (const auto& c : cases) {
    const auto key = parse_public_key(c.text);
    EXPECT_EQ(key.has_value(), c.valid) << c.text;
    if (!key.has_value()) {
      // Every refused key text maps to the single Malformed error.
      EXPECT_EQ(key.error(), SignatureError::Malformed) << c.text;
    }
  }
}

TEST(ManifestSignature, ErrorTexts) {
  EXPECT_EQ(signature_error_message(SignatureError::NotSigned), "manifest is not signed");
  EXPECT_EQ(signature_error_message(SignatureError::Malformed), "malformed signature or key");
  EXPECT_EQ(signature_error_message(SignatureError::Mismatch),
            "manifest signature does not match \u2014 files may have been tampered with");
}

}  // namespace
}  // namespace quarvel::core
