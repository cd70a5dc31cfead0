/*
 * Pins how values are joined into text: Sprint and SprintSpaced return a new string, while
 * SprintTo appends to one the caller holds. The expected strings fix where spaces go and what a
 * null C string or a throwing String() becomes.
 */
#include "startup/base/sprint.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace startup::base {
namespace {

struct Named {
  std::string String() const { return "named"; }
};

// Values whose String() throws: their text is what the exception says.
struct Failing {
  std::string String() const { throw std::runtime_error("no text for this"); }
};
// An int is not a std::exception and has no what() to quote, so the expected text is the fixed
// "unknown exception".
struct FailingOddly {
  std::string String() const { throw 42; }
};

// Both neighbours must be non-texts to get a space: 1, 2 gives "1 2", but the text in 1, "x", 2
// leaves "1x2".
TEST(Sprint, SpacesOnlyBetweenTwoValuesThatAreNotTexts) {
  const std::string s = "str";
  const Error err = Error::New("boom");
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprint(), ""},
      {Sprint("exit code: ", 3), "exit code: 3"},
      {Sprint("a", "b"), "ab"},
      {Sprint(1, 2), "1 2"},
      {Sprint(1, "x", 2), "1x2"},
      {Sprint(-5, 0L, 18446744073709551615ULL), "-5 0 18446744073709551615"},
      {Sprint("err: ", err), "err: boom"},
      {Sprint(err, err), "boom boom"},
      {Sprint(std::string_view("v"), s, 'c'), "vstrc"},
      {Sprint(true, 1.5), "true 1.5"},
      {Sprint(Named{}, 2), "named 2"},
      {Sprint("line\n"), "line\n"},
      {Sprint(static_cast<const char*>(nullptr)), "(null)"},
      {Sprint("value: ", Failing{}, "."), "value: no text for this."},
      {Sprint(Failing{}, 2), "no text for this 2"},
      {Sprint("value: ", FailingOddly{}), "value: unknown exception"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprint, SpacedPutsOneSpaceBetweenEveryTwo) {
  EXPECT_EQ(SprintSpaced(), "");
  // The text's own trailing space is kept and the separator added, hence two spaces before 3.
  EXPECT_EQ(SprintSpaced("exit code: ", 3), "exit code:  3");
  EXPECT_EQ(SprintSpaced("a", "b", 1), "a b 1");
  EXPECT_EQ(SprintSpaced("end\n"), "end\n");
}

TEST(Sprint, AppendsToWhatIsThere) {
  std::string out = "x";
  SprintTo(out, 1, 2);
  EXPECT_EQ(out, "x1 2");
}

}  // namespace
}  // namespace startup::base
