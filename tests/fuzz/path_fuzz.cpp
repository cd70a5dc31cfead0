// Lexical path helpers on arbitrary bytes. Input: a path, then "\0" and a
// second one for Join.
//
// Clean: never empty, idempotent, no empty or "." element and no trailing
// separator (except "." and "/" themselves), rooted exactly when its input
// is, no ".." in a rooted result and ".." only at the front of an unrooted
// one. Dir: already clean. Base: no separator unless it is "/", and the
// last element of the cleaned path otherwise. Join: "" for empty elements,
// else the non-empty ones joined by "/" and cleaned; Dir and Base of a clean
// path join back to it.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "startup/base/path.hpp"

namespace {

using startup::base::Base;
using startup::base::Clean;
using startup::base::Dir;
using startup::base::Join;
using startup::fuzz::fail;
using startup::fuzz::quoted;
using startup::fuzz::require;
using startup::fuzz::split;

void checkClean(std::string_view path) {
  const std::string c = Clean(path);
  if (Clean(c) != c) fail("Clean(" + quoted(path) + ") = " + quoted(c) + " is not clean itself");
  require(!c.empty(), "a clean path is never empty");
  require(c.starts_with('/') == path.starts_with('/'), "a clean path is rooted when its input is");
  if (c == "." || c == "/") return;
  require(!c.ends_with('/'), "a clean path has no trailing separator");
  bool pastDotDots = false;
  const std::string_view rest = c.starts_with('/') ? std::string_view(c).substr(1) : std::string_view(c);
  for (std::string_view elem : split(rest, '/')) {
    require(!elem.empty() && elem != ".", "a clean path has no empty and no \".\" element");
    if (elem == "..") {
      require(!c.starts_with('/'), "a rooted clean path has no \"..\"");
      require(!pastDotDots, "\"..\" is found only at the front of a clean path");
    } else {
      pastDotDots = true;
    }
  }
}

void checkDirBase(std::string_view path) {
  const std::string d = Dir(path), b = Base(path);
  require(Clean(d) == d, "Dir gives a clean path");
  require(!b.empty(), "Base is never empty");
  require(b == "/" || b.find('/') == std::string::npos, "Base holds no separator unless it is \"/\"");
  if (path.empty()) {
    require(b == ".", "Base of the empty path is \".\"");
  } else if (path.find_first_not_of('/') == std::string_view::npos) {
    require(b == "/", "Base of separators only is \"/\"");
  } else {
    std::string_view trimmed = path.substr(0, path.find_last_not_of('/') + 1);
    require(b == trimmed.substr(trimmed.rfind('/') + 1), "Base is the last element");
  }
  const std::string c = Clean(path);
  if (Join({Dir(c), Base(c)}) != c) fail("Dir and Base of " + quoted(c) + " do not join back to it");
}

void checkJoin(std::string_view a, std::string_view b) {
  const std::string joined = Join({a, b});
  std::string want;
  if (a.empty() && b.empty()) {
    want = "";
  } else if (a.empty() || b.empty()) {
    want = Clean(a.empty() ? b : a);
  } else {
    want = Clean(std::string(a) + "/" + std::string(b));
  }
  if (joined != want) fail("Join(" + quoted(a) + ", " + quoted(b) + ") = " + quoted(joined) + ", want " + quoted(want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = startup::fuzz::asText(data, size);
  const std::size_t nul = text.find('\0');
  const std::string_view path = text.substr(0, nul);
  const std::string_view other = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
  checkClean(path);
  checkDirBase(path);
  checkJoin(path, other);
  return 0;
}
