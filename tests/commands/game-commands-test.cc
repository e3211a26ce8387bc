// What install_game makes of the settings, and the events it sends.
#include "launcher/commands/game-commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace quarvel::launcher {
namespace {

// Positive rates are MiB per second times 1,048,576, truncated. 0.01 gives 10,485.76 and so
// 10,485, a rate under one byte per second gives 0, and 1e300 saturates at the largest uint64_t.
TEST(InstallCommand, OptionsFromTheSettings) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t concurrency;
    std::optional<double> max_mbps;
    std::uint64_t used_concurrency;
    std::optional<std::uint64_t> bytes_per_sec;
  };
  // Each row is input concurrency, input max_mbps, expected concurrency and expected byte limit.
  // Zero concurrency becomes 1 and anything over 16 becomes 16, while no rate, zero, a negative
  // rate or NaN means no limit.
  const Case cases[] = {
      {0, std::nullopt, 1, std::nullopt},
      {1, 0.0, 1, std::nullopt},
      {6, -1.0, 6, std::nullopt},
      {16, std::nan(""), 16, std::nullopt},
      {17, 2.5, 16, 2'621'440},  // MiB, not MB
      {40, 1.0, 16, 1'048'576},
      {kMax, 0.01, 16, 10'485},    // truncated to whole bytes
      {3, 0.4 / 1'048'576, 3, 0},  // above 0, below one byte per second
      {3, 1e300, 3, kMax},
  };
  // Every case runs with verify off and on, so verify must pass straight through without changing
  // the other fields.
  for (const bool verify : {false, true}) {
    for (const auto& c : cases) {
      const auto options = install_options(c.concurrency, c.max_mbps, verify);
      const auto mbps = c.max_mbps ? std::to_string(*c.max_mbps) : "none";
      EXPECT_EQ(options.concurrency, c.used_concurrency) << c.concurrency;
      EXPECT_EQ(options.max_bytes_per_sec, c.bytes_per_sec) << mbps;
      // The retry count is 5 for every input.
      EXPECT_EQ(options.retries, 5u);
      EXPECT_EQ(options.verify, verify);
      EXPECT_FALSE(options.public_key.has_value()) << "the key is the command's own step";
    }
  }
}

// Every number differs from the others, so that two swapped members show.
TEST(InstallCommand, ProgressPayloadCarriesEachCountInItsPlace) {
  core::InstallProgress progress;
  progress.phase = core::InstallPhase::Downloading;
  progress.checked_files = 11;
  progress.total_files = 12;
  progress.downloaded_bytes = 4096;
  progress.download_total_bytes = 65536;
  progress.bytes_per_sec = 777;
  EXPECT_EQ(install_progress_json("star-miner", progress),
            R"({"slug":"star-miner","progress":{"phase":"downloading","checked_files":11,"total_files":12,)"
            R"("downloaded_bytes":4096,"download_total_bytes":65536,"bytes_per_sec":777}})");
  progress.phase = core::InstallPhase::Done;
  // The largest uint64_t must print as its exact decimal digits, not rounded or in exponent form,
  // and the quote in the slug must come out escaped.
  progress.bytes_per_sec = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(install_progress_json("a\"b", progress),
            R"({"slug":"a\"b","progress":{"phase":"done","checked_files":11,"total_files":12,)"
            R"("downloaded_bytes":4096,"download_total_bytes":65536,"bytes_per_sec":18446744073709551615}})");
}

}  // namespace
}  // namespace quarvel::launcher
