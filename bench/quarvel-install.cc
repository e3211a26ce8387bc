// Runs the install engine from the command line for the install benchmark:
//
//   quarvel-install install MANIFEST.json GAME_DIR [--concurrency N] [--verify]
//                   [--rate BYTES_PER_SEC] [--key PUBLIC_KEY]
//   quarvel-install uninstall GAME_DIR
//
// Prints one line with the outcome; exits 1 on a failure.
#include "core/api.h"
#include "core/changes.h"
#include "core/install.h"
#include "core/manifest.h"
#include "quarvel/build-config.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quarvel::core;

// What the launcher sends, so that the server sees the same requests.
constexpr const char* kUserAgent = "QuarvelLauncher/1.0.0";

// Prints both command forms to standard error and returns 2, which differs from the 1 that
// run_install returns when the work fails. Both callers return this value as the exit code.
int usage() {
  std::cerr << "usage: quarvel-install install MANIFEST GAME_DIR [--concurrency N] [--verify] "
               "[--rate BYTES_PER_SEC] [--key PUBLIC_KEY]\n"
               "       quarvel-install uninstall GAME_DIR\n";
  return 2;
}

// `flags` holds every argument after GAME_DIR, read in order. A flag that takes a value uses up
// the next argument, so "--rate 500 --verify" sets the cap to 500 and then turns on verify. An
// unknown flag, or a value flag in last place, ends in usage.
int run_install(const std::string& manifest_file, const std::string& game_dir, const std::vector<std::string>& flags) {
  InstallOptions options;
  // The built-in key applies unless --key replaces it, and a later --key replaces an earlier one.
  std::string key_text = quarvel::build::kManifestPublicKey;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const bool has_value = i + 1 < flags.size();
    if (flags[i] == "--verify") {
      options.verify = true;
    } else if (flags[i] == "--concurrency" && has_value) {
      options.concurrency = std::stoull(flags[++i]);
    } else if (flags[i] == "--rate" && has_value) {
      options.max_bytes_per_sec = std::stoull(flags[++i]);
    } else if (flags[i] == "--key" && has_value) {
      key_text = flags[++i];
    } else {
      return usage();
    }
  }
  // The key is parsed only after all flags are read, so only the last --key given is checked and
  // used.
  const auto key = parse_public_key(key_text);
  if (!key) {
    std::cerr << "bad key: " << signature_error_message(key.error()) << "\n";
    return 1;
  }
  options.public_key = *key;

  // The text is dropped once read, as the launcher drops its copy.
  const auto manifest = [&] {
    // Opening at the end (ios::ate) lets tellg give the file size. If the file cannot be opened,
    // the text is empty and the parser gets an empty string.
    std::ifstream in(manifest_file, std::ios::binary | std::ios::ate);
    std::string text(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return parse_manifest_text(text);
  }();
  if (!manifest) {
    std::cerr << "cannot read " << manifest_file << ": " << manifest.error() << "\n";
    return 1;
  }

  auto http = build_http_client(kUserAgent);
  if (!http) {
    std::cerr << "http client: " << http.error() << "\n";
    return 1;
  }
  // A failure to create the folder is left in ec and not reported; install_run is called either
  // way.
  std::error_code ec;
  std::filesystem::create_directories(game_dir, ec);
  // Nothing here ever sets this flag, so the install runs until install_run returns. The progress
  // callback passed next ignores every report.
  const std::atomic<bool> cancel{false};
  const auto report = install_run(
      game_dir, [](const InstallProgress&) {}, **http, *manifest, options, cancel);
  if (!report) {
    std::cerr << "install failed: " << install_error_message(report.error()) << "\n";
    return 1;
  }
  std::cout << "downloaded " << report->downloaded_files << " files / " << report->downloaded_bytes
            << " bytes, removed " << report->removed_files << ", repaired " << report->repaired.size() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Leaves out the program name, so args[0] is the command.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "install") {
    return run_install(args[1], args[2], {args.begin() + 3, args.end()});
  }
  if (args.size() >= 2 && args[0] == "uninstall") {
    // Prints the count that uninstall_files returns; this path always exits 0.
    std::cout << "removed " << uninstall_files(args[1]) << " files\n";
    return 0;
  }
  return usage();
}
