/*
 * Makes a temporary name from a file's name and random digits, and recognises it later, cutting
 * the name alike both ways so that one of 300 bytes, kept to 245, still matches.
 */
#include "startup/base/temp_name.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace startup::base {

namespace {

// Room left for the dots and the digits in a name of 255 bytes.
constexpr std::size_t kKeptOfName = 255 - 10;
constexpr std::size_t kDigits = 8;

std::uint32_t unforeseeable() {
  std::uint32_t r = 0;
  // GRND_NONBLOCK makes the call fail rather than wait for an unready random pool; the clock and
  // process id then stand in.
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    r = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<std::uint32_t>(getpid());
  }
  return r;
}

std::string_view kept(std::string_view name) { return name.substr(0, std::min(name.size(), kKeptOfName)); }

}  // namespace

std::string TempNameFor(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = ".";
  s += kept(name);
  s += '.';
  for (std::uint32_t r = unforeseeable(), i = 0; i < kDigits; ++i, r >>= 4) s += kHex[r & 0xf];
  return s;
}

bool IsTempNameOf(std::string_view entry, std::string_view name) {
  const std::string_view stem = kept(name);
  // For "a.txt" an entry has 5 + 2 + 8 = 15 bytes; this exact size keeps the indexing below in
  // range.
  if (entry.size() != stem.size() + 2 + kDigits || !entry.starts_with('.')) return false;
  entry.remove_prefix(1);
  if (!entry.starts_with(stem) || entry[stem.size()] != '.') return false;
  entry.remove_prefix(stem.size() + 1);
  return std::all_of(entry.begin(), entry.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace startup::base
