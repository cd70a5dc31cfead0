/*
 * Computes with paths as text, and asks the system where text alone is not enough. Join and Dir
 * finish with Clean, and Abs reaches it directly or through Join. Clean resolves ".." by dropping
 * the name before it without looking at the disk, so where that name is a symbolic link the result
 * can differ from that of EvalSymlinks, which uses realpath.
 */
#include "startup/base/path.hpp"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace startup::base {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out += '/';
  // Length of the part of out that ".." may not remove.
  const std::size_t floor = out.size();
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      std::size_t last = out.rfind('/');
      std::string_view prev = out.size() > floor
                                  ? std::string_view(out).substr(last == std::string::npos ? 0 : last + 1)
                                  : std::string_view();
      // The last name in out is dropped unless it is itself "..", which has to stay. "a/../../b"
      // goes from "a" to empty, then to "..", and ends as "../b".
      if (!prev.empty() && prev != "..") {
        // For "/a/b/.." the cut is at index 2 and leaves "/a". For "/a/.." the slash at 0 lies
        // below floor, which is 1, so the root slash stays.
        out.resize(last == std::string::npos || last < floor ? floor : last);
        continue;
      }
      if (rooted) continue;  // "/.." is "/"
    }
    if (out.size() > floor) out += '/';
    out += elem;
  }
  if (out.empty()) return ".";
  return out;
}

Result<std::string> Abs(std::string_view path) {
  if (!path.empty() && path.front() == '/') return {Clean(path), {}};
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return {{}, Error::FromErrno("getwd")};
  // Join skips an empty path, which therefore gives the working directory itself.
  return {Join({buf, path}), {}};
}

std::string Join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // Nothing to join gives an empty string, where Clean would give ".".
  return joined.empty() ? std::string() : Clean(joined);
}

std::string Dir(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept in the cut so that "/a" gives "/" and not "."; "a/b/" gives "a/b".
  return Clean(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Result<std::string> EvalSymlinks(std::string_view path) {
  std::string p(path);
  std::unique_ptr<char, decltype(&free)> resolved(realpath(p.c_str(), nullptr), &free);
  if (!resolved) return {{}, Error::FromErrno("lstat", p)};
  return {resolved.get(), {}};
}

Result<std::string> Executable() {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the count n.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return {{}, Error::FromErrno("readlink", "/proc/self/exe")};
  return {std::string(buf, static_cast<std::size_t>(n)), {}};
}

}  // namespace startup::base
