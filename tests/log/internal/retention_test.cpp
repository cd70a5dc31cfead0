// The retention rule's decisions as tables: which recorded files the
// trimming deletes, and which records are kept.
#include "startup/log/internal/retention.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace startup::log::internal {
namespace {

logFiles recordsOf(const std::vector<std::string>& paths) {
  logFiles files;
  std::int64_t t = 0;
  for (const auto& p : paths) files.Add({p, ++t});
  return files;
}

std::vector<std::string> pathsOf(const logFiles& files) {
  std::vector<std::string> paths;
  for (int i = 0; i < files.Len(); ++i) paths.push_back(files.at(i).Path);
  return paths;
}

std::vector<std::string> pathsOf(const std::vector<logFileInfo>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.Path);
  return paths;
}

TEST(TrimRecords, LeavesRoomForOneMoreAndNeverTakesTheCurrentFile) {
  struct Case {
    std::string label;
    std::vector<std::string> records;
    long backupCount, room;
    std::vector<std::string> wantDeleted, wantLeft;
  } cases[] = {
      {"BackupCount 0 keeps all", {"a", "b", "c"}, 0, 1, {}, {"a", "b", "c"}},
      {"below the count", {"a", "b"}, 3, 1, {}, {"a", "b"}},
      {"at the count: one goes", {"a", "b", "c"}, 3, 1, {"a"}, {"b", "c"}},
      {"beyond the count", {"a", "b", "c", "d", "e"}, 3, 1, {"a", "b", "c"}, {"d", "e"}},
      {"BackupCount 1", {"a", "b"}, 1, 1, {"a", "b"}, {}},
      {"the current file goes to the end", {"N", "a", "b"}, 3, 1, {"a"}, {"b", "N"}},
      {"the current file alone stays", {"N"}, 1, 1, {}, {"N"}},
      // No room: a file begun without a switch joins the files kept.
      {"no room, at the count: none goes", {"a", "b", "c"}, 3, 0, {}, {"a", "b", "c"}},
      {"no room, one beyond the count", {"a", "b", "c", "d"}, 3, 0, {"a"}, {"b", "c", "d"}},
      {"no room, BackupCount 1", {"a", "b"}, 1, 0, {"a"}, {"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    logFiles files = recordsOf(c.records);
    EXPECT_EQ(pathsOf(trimRecords(files, c.backupCount, "N", c.room)), c.wantDeleted);
    EXPECT_EQ(pathsOf(files), c.wantLeft);
  }
}

TEST(RecordFile, AtTheEndOnceAndNotWithBackupCountZero) {
  struct Case {
    std::string label;
    std::vector<std::string> records;
    std::string path;
    long backupCount;
    std::vector<std::string> want;
  } cases[] = {
      {"the first", {}, "a", 3, {"a"}},
      {"another", {"a"}, "b", 3, {"a", "b"}},
      {"a file that cannot be created, tried again", {"a"}, "a", 3, {"a"}},
      {"a file begun again after a reopening", {"a", "b"}, "a", 3, {"b", "a"}},
      {"a file the clock went back to", {"a", "b", "c"}, "b", 3, {"a", "c", "b"}},
      {"BackupCount 0: nothing is ever deleted, so nothing needs a record", {}, "a", 0, {}},
      {"BackupCount 0 after a scan", {"a"}, "b", 0, {"a"}},
  };
  for (const auto& c : cases) {
    logFiles files = recordsOf(c.records);
    recordFile(files, {c.path, 100}, c.backupCount);
    EXPECT_EQ(pathsOf(files), c.want) << c.label;
  }
}

// A file recorded again before it is made (a switch records the new name,
// then creates it) keeps the identity it was recorded with, so that a
// creation that fails leaves the file there deletable; an identity brought
// by the new record replaces it.
TEST(RecordFile, KeepsTheIdentityItHadWhenTheNewRecordBringsNone) {
  logFiles files;
  files.Add({"a", 1, FileId{1, 10}});
  files.Add({"b", 2, std::nullopt});
  recordFile(files, {"a", 3, std::nullopt}, 3);
  ASSERT_EQ(pathsOf(files), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(files.at(1).Id, (FileId{1, 10}));
  recordFile(files, {"a", 4, FileId{1, 11}}, 3);
  EXPECT_EQ(files.at(1).Id, (FileId{1, 11}));
  recordFile(files, {"b", 5, std::nullopt}, 3);
  EXPECT_EQ(files.at(1).Id, std::nullopt) << "a file never made has no identity";
}

}  // namespace
}  // namespace startup::log::internal
