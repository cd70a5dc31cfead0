// The file target's decisions on rotation as tables: when a line ends the
// file, and where a batch splits into writes.
#include "startup/log/internal/rotation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace startup::log::internal {
namespace {

// Any difference between the two names gives Date before the size is looked at, whether the new
// name is later, earlier or the opened one is empty. Size needs equal names and strictly more than
// maxBytes, so with maxBytes 0 a single byte is enough.
TEST(DueSwitch, ByDateWhenTheNameChangedBySizeBeyondMaxBytes) {
  struct Case {
    std::string name, opened;
    std::int64_t bytes, maxBytes;
    Switch want;
  } cases[] = {
      {"a_20240115.log", "a_20240115.log", 100, 100, Switch::None},  // exactly MaxBytes is not enough
      {"a_20240115.log", "a_20240115.log", 101, 100, Switch::Size},
      {"a_20240115.log", "a_20240115.log", 0, 0, Switch::None},
      {"a_20240115.log", "a_20240115.log", 1, 0, Switch::Size},
      {"a_20240116.log", "a_20240115.log", 0, 100, Switch::Date},
      {"a_20240116.log", "a_20240115.log", 500, 100, Switch::Date},  // the date wins: no backup of the old day
      {"a_20240114.log", "a_20240115.log", 0, 100, Switch::Date},    // the clock went back
      {"a_20240115.log", "", 0, 100, Switch::Date},                  // no file could be opened yet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dueSwitch(c.name, c.opened, c.bytes, c.maxBytes), c.want)
        << c.name << " / " << c.opened << ", " << c.bytes << " of " << c.maxBytes;
  }
}

// The two limits stop on different sides of a line. With 85 of 100 bytes used, lines of 10 give
// 95, then 105: the second line crosses maxBytes and is still included, so the end is 2. With
// maxSegment 100, lines of 40 give 40, then 80; a third would make 120 and is left out, also 2. At
// least one line is taken in every case.
TEST(SegmentEnd, EndsAfterTheLineThatCrossesMaxBytesOrTheDateOrAFullWrite) {
  struct Case {
    std::string label;
    std::vector<std::size_t> lengths;
    std::size_t from;
    // Fields a case leaves out keep their defaults: rotation is on unless a case turns it off.
    SegmentRule rule;
    // An index into lengths, one past the last line taken, not a count: starting from 2 and taking
    // two lines gives 4.
    std::size_t want;
  } cases[] = {
      {"all fit", {10, 10, 10}, 0, {.bytes = 0, .maxBytes = 100}, 3},
      {"exactly MaxBytes goes on", {10, 10, 10}, 0, {.bytes = 70, .maxBytes = 100}, 3},
      {"the crossing line is the last", {10, 10, 10}, 0, {.bytes = 85, .maxBytes = 100}, 2},
      {"already beyond: one line", {10, 10, 10}, 0, {.bytes = 101, .maxBytes = 100}, 1},
      {"MaxBytes 0: one line each", {10, 10}, 0, {.bytes = 0, .maxBytes = 0}, 1},
      {"from the middle", {10, 10, 10, 10}, 2, {.bytes = 0, .maxBytes = 15}, 4},
      {"no rotation: no limit", {10, 10, 10}, 0, {.bytes = 500, .maxBytes = 0, .rotate = false}, 3},
      {"after midnight the first line alone", {10, 10}, 0, {.maxBytes = 100, .dateChanged = true}, 1},
      {"without rotation the date is no matter",
       {10, 10},
       0,
       {.maxBytes = 100, .rotate = false, .dateChanged = true},
       2},
      {"a full write ends", {40, 40, 40}, 0, {.maxBytes = 1000, .maxSegment = 100}, 2},
      {"one long line still goes", {400, 10}, 0, {.maxBytes = 1000, .maxSegment = 100}, 1},
  };
  for (const auto& c : cases) {
    auto lengthOf = [&](std::size_t k) { return c.lengths[k]; };
    EXPECT_EQ(segmentEnd(c.from, c.lengths.size(), lengthOf, c.rule), c.want) << c.label;
  }
}

}  // namespace
}  // namespace startup::log::internal
