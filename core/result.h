// A small value-or-error type in the shape of C++23's std::expected, so that
// failures travel as values. Switch to std::expected once the toolchain's
// C++ standard has it.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quarvel {

// Wraps an error so that expected's constructor can tell it from a value; the deduction guide
// below lets callers write unexpected(e) without naming E.
template <class E>
class unexpected {
 public:
  explicit unexpected(E error) : error_(std::move(error)) {}
  [[nodiscard]] const E& error() const& { return error_; }
  [[nodiscard]] E& error() & { return error_; }
  [[nodiscard]] E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

// Holds T at variant index 0 or E at index 1. The accessors assert on the wrong alternative, and
// with NDEBUG a wrong access falls through to std::get, which throws std::bad_variant_access.
template <class T, class E>
class [[nodiscard]] expected {
 public:
  using value_type = T;
  using error_type = E;

  // The formatter of this toolchain cannot lay out requires clauses.
  // clang-format off
  expected()
    requires std::is_default_constructible_v<T>
      : storage_(std::in_place_index<0>) {}
  expected(T value) : storage_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // Builds T by explicit conversion, so an expected<std::string, E> can be returned straight from
  // a std::string_view. The exclusions leave copies of expected and plain T values to the other
  // constructors.
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, T>)
  expected(U&& value) : storage_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT
  // clang-format on
  template <class G>
  expected(unexpected<G> error) : storage_(std::in_place_index<1>, std::move(error).error()) {}  // NOLINT

  [[nodiscard]] bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  [[nodiscard]] T& value() & {
    assert(has_value());
    return std::get<0>(storage_);
  }
  [[nodiscard]] const T& value() const& {
    assert(has_value());
    return std::get<0>(storage_);
  }
  // Moves the value out of the storage; the expected still holds index 0, but in a moved-from
  // state.
  [[nodiscard]] T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(storage_));
  }
  [[nodiscard]] E& error() & {
    assert(!has_value());
    return std::get<1>(storage_);
  }
  [[nodiscard]] const E& error() const& {
    assert(!has_value());
    return std::get<1>(storage_);
  }
  [[nodiscard]] E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(storage_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> storage_;
};

// Success is an empty error_, so a default-constructed expected<void, E> is a success, and a
// failure comes only from an unexpected.
template <class E>
class [[nodiscard]] expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  expected() = default;
  template <class G>
  expected(unexpected<G> error) : error_(std::in_place, std::move(error).error()) {}  // NOLINT

  [[nodiscard]] bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  [[nodiscard]] E& error() & {
    assert(error_);
    return *error_;
  }
  [[nodiscard]] const E& error() const& {
    assert(error_);
    return *error_;
  }
  [[nodiscard]] E&& error() && {
    assert(error_);
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace quarvel
