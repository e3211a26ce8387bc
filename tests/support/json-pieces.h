// A text handed to the quick JSON reader in pieces of a given size, so that
// every token meets the end of a piece somewhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace quarvel::test {

class JsonPieces {
 public:
  JsonPieces(std::string_view text, std::size_t size) : text_(text), size_(size) { more(); }

  const char* p = nullptr;
  const char* end = nullptr;

  bool more() {
    if (at_ == text_.size()) return false;
    const std::size_t n = std::min(size_, text_.size() - at_);
    p = text_.data() + at_;
    end = p + n;
    at_ += n;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace quarvel::test
