// What every target does the same way, whatever it writes to: it filters
// by level and category as prepared at its opening, writes the admitted
// entries in order, one by one or as a batch, has written all of them once
// flushed, writes and closes its output at the end-of-stream marker, and
// opens again after Close.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "startup/log/target_console.hpp"
#include "startup/log/target_file.hpp"
#include "startup/log/target_syslog.hpp"
#include "support/datagram_sink.hpp"
#include "support/recording_target.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// A target of each kind, and what it has written.
template <class T>
struct Harness;

template <>
struct Harness<ConsoleTarget> {
  Harness() {
    target->Writer = out;
    target->ColorMode = false;
  }
  std::vector<std::string> Lines() const { return linesOf(out->String()); }
  bool OutputClosed() const { return true; }  // a console's writer stays open

  std::shared_ptr<MemoryWriter> out = std::make_shared<MemoryWriter>();
  std::shared_ptr<ConsoleTarget> target = NewConsoleTarget();
};

template <>
struct Harness<FileTarget> {
  Harness() {
    target->FileName = dir / "app.log";
    target->Rotate = false;
  }
  std::vector<std::string> Lines() const { return linesOf(testing::ReadText(dir / "app.log").value_or("")); }
  bool OutputClosed() const { return target->Fd() < 0; }

  testing::TempDir dir;
  std::shared_ptr<FileTarget> target = NewFileTarget();
};

// Reads what reached the socket; a line is the message after the level and
// the category.
template <>
struct Harness<SyslogTarget> {
  Harness() { target->Socket = sink.Path(); }
  std::vector<std::string> Lines() const {
    for (const std::string& d : sink.Take()) {
      const std::size_t text = d.find("]: ");
      const std::size_t message = d.find('|', d.find('|', text) + 1);
      received.push_back(message == std::string::npos ? d : d.substr(message + 1));
    }
    return received;
  }
  bool OutputClosed() const { return !target->Connected(); }

  testing::TempDir dir;
  mutable testing::DatagramSink sink{dir / "log.sock"};
  mutable std::vector<std::string> received;
  std::shared_ptr<SyslogTarget> target = NewSyslogTarget();
};

template <>
struct Harness<testing::RecordingTarget> {
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& r : target->Records()) lines.push_back(r.line);
    return lines;
  }
  bool OutputClosed() const { return target->markers > 0; }

  std::shared_ptr<testing::RecordingTarget> target = std::make_shared<testing::RecordingTarget>();
};

EntryPtr entry(int level, std::string line, std::string category = "app") {
  EntryPtr e = AcquireEntry();
  e->Level = Level(level);
  e->Category = std::move(category);
  e->Message = line;
  e->FormattedMessage = std::move(line);
  return e;
}

template <class T>
class TargetContract : public ::testing::Test {
 protected:
  Harness<T> h;
  std::shared_ptr<MemoryWriter> errors = std::make_shared<MemoryWriter>();
};

using Targets = ::testing::Types<ConsoleTarget, FileTarget, SyslogTarget, testing::RecordingTarget>;
TYPED_TEST_SUITE(TargetContract, Targets);

TYPED_TEST(TargetContract, WritesWhatItsFilterAdmitsInOrder) {
  auto& t = *this->h.target;
  t.MaxLevel = LevelInfo;
  t.Categories = {"app", "db*"};
  ASSERT_FALSE(t.Open(this->errors));
  EntryPtr debug = entry(6, "debug"), first = entry(4, "first");
  t.Process(debug.get());
  t.Process(first.get());
  std::vector<EntryPtr> batch;
  batch.push_back(entry(1, "second", "db.pool"));
  batch.push_back(entry(4, "other category", "web"));
  batch.push_back(entry(5, "progress"));
  batch.push_back(entry(0, "third"));
  t.ProcessBatch(batch);
  t.Flush();
  EXPECT_EQ(this->h.Lines(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(this->errors->String(), "");
}

TYPED_TEST(TargetContract, TheMarkerClosesTheOutputAndItOpensAgainAfterClose) {
  auto& t = *this->h.target;
  ASSERT_FALSE(t.Open(this->errors));
  EntryPtr a = entry(4, "a");
  t.Process(a.get());
  t.Process(nullptr);
  EXPECT_EQ(this->h.Lines(), std::vector<std::string>{"a"}) << "the marker writes what waits";
  EXPECT_TRUE(this->h.OutputClosed());
  t.Close();  // the marker has been handed over: nothing to wait for

  // The filter's rules are prepared afresh at every opening.
  t.Categories = {"db"};
  ASSERT_FALSE(t.Open(this->errors));
  EntryPtr refused = entry(4, "refused"), b = entry(4, "b", "db");
  t.Process(refused.get());
  t.Process(b.get());
  t.Process(nullptr);
  t.Close();
  EXPECT_EQ(this->h.Lines(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(this->errors->String(), "");
}

}  // namespace
}  // namespace startup::log
