/*
 * Checks the device identifier: fixed salt and machine-id pairs give fixed identifiers, candidates
 * are tried in order with unreadable or blank files skipped, and this host's identifier repeats
 * and is well formed.
 */
#include "ticket/device.h"

#include "quarvel/build-config.h"
#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>

#include <array>

namespace quarvel::ticket {
namespace {

TEST(DeviceId, HashesSaltColonMachineId) {
  EXPECT_EQ(device_id_from("quarvel-device-v1", "0123456789abcdef0123456789abcdef"),
            "dev-2fe0c453f88db07144ab0153264e4519");
  EXPECT_EQ(device_id_from("quarvel-device-v1", "unknown-machine"), "dev-2c3766861511854547326ee96e5af8be");
  EXPECT_EQ(device_id_from("other-salt-0000-x", "unknown-machine"), "dev-396dbc05e34305acf58914d1c10b816c");
}

TEST(DeviceId, MachineIdFallsBackInOrder) {
  test::TempDir dir;
  const auto first = dir.path() / "etc-machine-id";
  const auto second = dir.path() / "dbus-machine-id";
  const std::array candidates{first, second};

  // Neither file exists yet, so the fallback constant comes back.
  EXPECT_EQ(read_machine_id(candidates), "unknown-machine");
  std::filesystem::create_directories(first);  // unreadable as a file
  dir.write("dbus-machine-id", "bbbb\n");
  EXPECT_EQ(read_machine_id(candidates), "bbbb");
  std::filesystem::remove(first);
  // A lone line feed strips to nothing, so this candidate is still skipped for the second one.
  dir.write("etc-machine-id", "\n");  // empty: not an identifier
  EXPECT_EQ(read_machine_id(candidates), "bbbb");
  dir.write("etc-machine-id", "aaaa\n\n");
  EXPECT_EQ(read_machine_id(candidates), "aaaa");
  // Only trailing line feeds are stripped; spaces and tabs stay part of the identifier.
  dir.write("etc-machine-id", " Aa\tB ");  // used exactly as written
  EXPECT_EQ(read_machine_id(candidates), " Aa\tB ");
}

TEST(DeviceId, ThisMachineHasAStableWellFormedId) {
  const std::string id = compute_device_id();
  EXPECT_EQ(id, compute_device_id());
  // The 36 characters are the four of "dev-" plus 32 hex digits from the first 16 digest bytes.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id.substr(0, 4), "dev-");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(std::string_view(build::kDeviceSalt).size(), 17u);
}

}  // namespace
}  // namespace quarvel::ticket
