// Shared by the fuzz targets: how a broken property stops the run, and a
// private scratch folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarvel::fuzz {

// Names the property and aborts, so that libFuzzer keeps the input.
void require(bool holds, std::string_view property);

// A folder of this process's own (in /dev/shm when there is one), removed at
// exit; made on first use.
[[nodiscard]] const std::filesystem::path& scratch_dir();

// The fuzz input as text.
[[nodiscard]] inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Whole file as bytes; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quarvel::fuzz
