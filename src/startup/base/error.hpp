// Error values: absent, a message, a system error keeping errno, or a
// wrapping error keeping its cause. Nothing in the project throws; operations
// give back an Error and the caller decides whether to log, print or end.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace startup::base {

class Error {
 public:
  // No error.
  Error() = default;

  // An error with a fixed text.
  static Error New(std::string text);
  // An error with a fixed text that keeps errnum, for a system error whose
  // reason the program words itself.
  static Error Coded(std::string text, int errnum);
  // A failed system call: "op path: reason", keeping errnum. An empty path
  // gives "op: reason".
  static Error System(std::string_view op, std::string_view path, int errnum);
  // The same with the calling thread's current errno.
  static Error FromErrno(std::string_view op, std::string_view path = {});
  // prefix followed by the cause's text; the cause stays attached.
  static Error Wrap(std::string_view prefix, const Error& cause);

  explicit operator bool() const noexcept { return rep_ != nullptr; }
  // The message; empty when there is no error.
  const std::string& Text() const noexcept;
  // The errno of this error or of the innermost cause that has one; 0 if none.
  int Errno() const noexcept;
  bool Is(int errnum) const noexcept { return errnum != 0 && Errno() == errnum; }
  // The wrapped cause, or an absent error.
  Error Cause() const;

 private:
  struct Rep {
    std::string text;
    int errnum = 0;
    std::shared_ptr<const Rep> cause;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// A value together with the error of the operation that made it.
template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace startup::base
