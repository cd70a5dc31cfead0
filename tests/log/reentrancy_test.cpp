// Code the library calls back into - a target, an error writer, a value's
// String() - may log through the same logger. Such a call must never wait
// for the library, which is waiting for it: its line goes to standard
// error. Each case runs in a child process that is killed should it hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "startup/log/logger.hpp"
#include "startup/log/target_file.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

using testing::ChildResult;
using testing::Configure;
using testing::QuietLogger;
using testing::RecordingTarget;

// How long a child may run before it counts as hung.
constexpr std::chrono::seconds kHang{20};

// Runs body in a child that is killed after kHang.
ChildResult runBounded(const std::function<int()>& body) {
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  return testing::RunInChildUntil(
      [&] {
        const int status = body();
        std::fflush(stdout);
        return status;
      },
      [&] { return std::chrono::steady_clock::now() > deadline; });
}

// What a failed child did, for the test's message.
std::string howItEnded(const ChildResult& r) {
  return (r.killed ? "hung" : "status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal)) + "\n" +
         r.output;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A target that logs, through the logger it belongs to, each line it takes.
class EchoingTarget final : public FilteredTarget {
 public:
  Logger* logger = nullptr;

 private:
  base::Error openOutput(const WriterPtr&) override { return {}; }
  void write(std::span<const Entry* const> entries) override {
    for (const Entry* e : entries) {
      if (e->Message.starts_with("line")) logger->Info("echo of ", e->Message);
    }
  }
};

TEST(Reentrancy, ATargetThatLogsThroughItsOwnLogger) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synchronous" : "queued");
    const ChildResult r = runBounded([&] {
      auto rec = std::make_shared<RecordingTarget>();
      auto echo = std::make_shared<EchoingTarget>();
      auto l = QuietLogger({echo, rec});
      echo->logger = l.get();
      if (sync) l->Sync();
      for (int i = 0; i < 3; ++i) l->Info("line ", i);
      l->Close();
      std::printf("recorded %zu\n", rec->Records().size());
      return 0;
    });
    EXPECT_EQ(r.status, 0) << howItEnded(r);
    EXPECT_EQ(count(r.output, "|Info|app|echo of line "), 3) << r.output;
    EXPECT_NE(r.output.find("recorded 3\n"), std::string::npos) << r.output;
  }
}

// An error writer that logs what is reported to it through the logger.
class LoggingWriter final : public Writer {
 public:
  base::Result<std::size_t> Write(std::string_view data) override {
    logger->Error("reported: ", std::string(data.substr(0, data.find('\n'))));
    return {data.size(), {}};
  }
  Logger* logger = nullptr;
};

TEST(Reentrancy, AnErrorWriterThatLogsThroughTheSameLogger) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synchronous" : "queued");
    testing::TempDir tmp;
    testing::WriteText(tmp / "file", "a plain file where a directory should be\n");
    const ChildResult r = runBounded([&] {
      auto rec = std::make_shared<RecordingTarget>();
      auto l = QuietLogger({rec});
      if (sync) l->Sync();
      auto writer = std::make_shared<LoggingWriter>();
      writer->logger = l.get();
      Configure(*l, [&](CoreSettings& s) { s.ErrorWriter = writer; });
      // Its opening scan fails, and so does every line.
      auto file = NewFileTarget();
      file->FileName = tmp / "file/logs/app.log";
      l->AddTarget(file);
      l->Info("line 1");
      l->Close();
      for (const auto& record : rec->Records()) std::printf("recorded %s\n", record.message.c_str());
      return 0;
    });
    EXPECT_EQ(r.status, 0) << howItEnded(r);
    // Reported while the core's lock was held: delivered once it was
    // released, as an ordinary line.
    EXPECT_EQ(count(r.output, "recorded reported: lstat " + tmp / "file/logs"), 1) << r.output;
    EXPECT_NE(r.output.find("recorded line 1\n"), std::string::npos) << r.output;
    // Reported by the target as it wrote a line, on the dispatcher: to
    // standard error.
    EXPECT_GE(count(r.output, "|Error|app|reported: FileTarge write error: "), 1) << r.output;
  }
}

// A value whose text is made by logging.
struct Chatty {
  Logger* logger;
  std::string String() const {
    logger->Info("inner");
    return "chatty";
  }
};

TEST(Reentrancy, AValueWhoseStringLogs) {
  const ChildResult r = runBounded([] {
    auto rec = std::make_shared<RecordingTarget>();
    auto l = QuietLogger({rec});
    l->Info("outer ", Chatty{l.get()});
    l->Close();
    for (const auto& record : rec->Records()) std::printf("recorded %s\n", record.message.c_str());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << howItEnded(r);
  EXPECT_NE(r.output.find("recorded outer chatty\n"), std::string::npos) << r.output;
  EXPECT_EQ(count(r.output, "recorded inner"), 0) << r.output;
  EXPECT_EQ(count(r.output, "|Info|app|inner\n"), 1) << r.output;
}

}  // namespace
}  // namespace startup::log
