/*
 * Builds immutable, shared error records and reads them back. Copying an Error shares its record,
 * and a wrapping error points at its cause's record, so errors form a chain that Errno walks from
 * the outside in. An absent error has no record.
 */
#include "startup/base/error.hpp"

#include <cerrno>
#include <cstring>

namespace startup::base {

Error Error::New(std::string text) { return Error(std::make_shared<const Rep>(Rep{std::move(text), 0, nullptr})); }

Error Error::Coded(std::string text, int errnum) {
  return Error(std::make_shared<const Rep>(Rep{std::move(text), errnum, nullptr}));
}

Error Error::System(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  char buf[128];
  // The GNU strerror_r returns the text's address, which need not be buf, so the returned pointer
  // is what gets appended.
  text += strerror_r(errnum, buf, sizeof buf);
  return Error(std::make_shared<const Rep>(Rep{std::move(text), errnum, nullptr}));
}

Error Error::FromErrno(std::string_view op, std::string_view path) { return System(op, path, errno); }

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += cause.Text();
  // errnum stays 0 so that Errno goes on to the cause: an ENOENT error wrapped with a prefix still
  // gives ENOENT.
  return Error(std::make_shared<const Rep>(Rep{std::move(text), 0, cause.rep_}));
}

const std::string& Error::Text() const noexcept {
  static const std::string empty;
  return rep_ ? rep_->text : empty;
}

int Error::Errno() const noexcept {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r->errnum != 0) return r->errnum;
  }
  return 0;
}

Error Error::Cause() const { return rep_ ? Error(rep_->cause) : Error(); }

}  // namespace startup::base
