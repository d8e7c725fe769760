#pragma once
// Fallible values at every boundary of the shell. std::expected would do, but the fuzz builds use
// clang 14, whose libstdc++ view hides <expected>, so the shell carries its own small equivalent.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace webshell {

// An error is its display text: it is what a page script sees as a failure value and what the
// start-up failure messages quote, so nothing else is worth carrying.
struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  const std::string& what() const { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error&& take_error() {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const {
    assert(!ok_);
    return error_;
  }
  Error&& take_error() {
    assert(!ok_);
    return std::move(error_);
  }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace webshell

// Propagates the error of a fallible expression out of the enclosing function, which must return a
// Result of any type. Usage: TRY(step()); or auto v = TRY_VALUE(parse(x));
#define WEBSHELL_CONCAT_(a, b) a##b
#define WEBSHELL_CONCAT(a, b) WEBSHELL_CONCAT_(a, b)
#define TRY(expr)                                                \
  do {                                                           \
    auto&& WEBSHELL_CONCAT(try_r_, __LINE__) = (expr);           \
    if (!WEBSHELL_CONCAT(try_r_, __LINE__).ok())                 \
      return WEBSHELL_CONCAT(try_r_, __LINE__).take_error();     \
  } while (0)

// Evaluates to the value of a fallible expression, or returns its error (a GNU statement
// expression, which both g++ and clang accept).
#define TRY_VALUE(expr)                                          \
  ({                                                             \
    auto WEBSHELL_CONCAT(tryv_r_, __LINE__) = (expr);            \
    if (!WEBSHELL_CONCAT(tryv_r_, __LINE__).ok())                \
      return WEBSHELL_CONCAT(tryv_r_, __LINE__).take_error();    \
    std::move(WEBSHELL_CONCAT(tryv_r_, __LINE__)).value();       \
  })
