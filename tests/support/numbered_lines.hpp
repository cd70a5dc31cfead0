// Lines logged as "<thread> <number>" by several threads, read back: each
// thread's numbers must arrive once each and in order, from 0 on.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace startup::testing {

// The message of a line in the default layout
// "pid|date time|Level|category|message": the text after the fourth "|".
inline std::string_view MessageOf(std::string_view line) {
  std::size_t at = 0;
  for (int bars = 0; bars < 4; ++bars) {
    at = line.find('|', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  return line.substr(at);
}

class NumberedLines {
 public:
  explicit NumberedLines(int threads) : next_(static_cast<std::size_t>(threads), 0) {}

  // Takes the next message read; fails when it is not "<thread> <number>"
  // with the thread's next number.
  ::testing::AssertionResult Take(std::string_view message) {
    int t = -1;
    long n = -1;
    const char* end = message.data() + message.size();
    auto r = std::from_chars(message.data(), end, t);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ' || t < 0 || t >= static_cast<int>(next_.size())) {
      return ::testing::AssertionFailure() << "not a numbered line: \"" << message << "\"";
    }
    auto r2 = std::from_chars(r.ptr + 1, end, n);
    if (r2.ec != std::errc() || r2.ptr != end) {
      return ::testing::AssertionFailure() << "not a numbered line: \"" << message << "\"";
    }
    long& want = next_[static_cast<std::size_t>(t)];
    if (n != want) {
      return ::testing::AssertionFailure()
             << "thread " << t << ": " << n << " where " << want << " was due (a line lost, doubled or out of order)";
    }
    ++want;
    return ::testing::AssertionSuccess();
  }

  // How many lines of thread t arrived.
  long Count(int t) const { return next_[static_cast<std::size_t>(t)]; }

 private:
  std::vector<long> next_;
};

}  // namespace startup::testing
