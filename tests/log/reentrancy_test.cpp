// Code the library calls back into - a target, an error writer, a value's
// String() - may log through the same logger. Such a call must never wait
// for the library, which is waiting for it: its line goes to standard
// error. Each case runs in a child process that is killed should it hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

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
ChildResult runBounded(const std::function<int()>& body) { return testing::RunInChildWithin(body, kHang); }

using testing::HowItEnded;

// The text between the first begin and the next end.
std::string between(const std::string& text, const std::string& begin, const std::string& end) {
  const std::size_t from = text.find(begin);
  if (from == std::string::npos) return {};
  const std::size_t to = text.find(end, from + begin.size());
  return text.substr(from + begin.size(), to == std::string::npos ? std::string::npos : to - from - begin.size());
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
    EXPECT_EQ(r.status, 0) << HowItEnded(r);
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
    EXPECT_EQ(r.status, 0) << HowItEnded(r);
    // Reported while the core's lock was held: delivered once it was
    // released, as an ordinary line.
    EXPECT_EQ(count(r.output, "recorded reported: open " + tmp / "file: "), 1) << r.output;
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
  EXPECT_EQ(r.status, 0) << HowItEnded(r);
  EXPECT_NE(r.output.find("recorded outer chatty\n"), std::string::npos) << r.output;
  EXPECT_EQ(count(r.output, "recorded inner"), 0) << r.output;
  EXPECT_EQ(count(r.output, "|Info|app|inner\n"), 1) << r.output;
}

// Where the library calls code of the program.
enum class Place { TargetWrite, TargetFlush, ErrorWriter, ValueString };

// A call of the logger's configuration made from inside the library, and
// what it gave: an error's text, or nothing.
struct InsideCall {
  explicit InsideCall(std::function<std::string(Logger&)> c) : call(std::move(c)) {}
  std::function<std::string(Logger&)> call;
  Logger* logger = nullptr;
  std::mutex mu;
  std::string gave;

  void Run() {
    const std::string text = call(*logger);
    std::lock_guard l(mu);
    if (!text.empty()) gave = text;
  }
};

// A target that makes the call in write or in flushOutput, or reports a
// fault to its error writer, for the first line.
class CallingTarget final : public FilteredTarget {
 public:
  CallingTarget(InsideCall& call, Place place) : call_(call), place_(place) {}

 private:
  base::Error openOutput(const WriterPtr& errorWriter) override {
    errors_ = errorWriter;
    return {};
  }
  void write(std::span<const Entry* const> entries) override {
    for (const Entry* e : entries) {
      if (e->Message != "line 1") continue;
      if (place_ == Place::TargetWrite) call_.Run();
      if (place_ == Place::ErrorWriter) errors_->Write("trouble\n");
      due_ = place_ == Place::TargetFlush;
    }
  }
  void flushOutput() override {
    if (std::exchange(due_, false)) call_.Run();
  }

  InsideCall& call_;
  Place place_;
  WriterPtr errors_;
  bool due_ = false;
};

// An error writer that keeps what it is given and makes the call at every
// write, the report of a refused call included.
class CallingWriter final : public Writer {
 public:
  explicit CallingWriter(InsideCall* call) : call_(call) {}
  base::Result<std::size_t> Write(std::string_view data) override {
    kept_.Write(data);
    if (call_ != nullptr) call_->Run();
    return {data.size(), {}};
  }
  std::string String() const { return kept_.String(); }

 private:
  InsideCall* call_;
  MemoryWriter kept_;
};

// A value whose text is made by making the call.
struct Calling {
  InsideCall* call;
  std::string String() const {
    if (call != nullptr) call->Run();
    return "1";
  }
};

// Reconfiguring, opening and closing a logger from inside the library
// would wait for the library, which waits for the caller. Each such call
// returns at once and changes nothing: Reconfigure, Open and Close give an
// error, the fluent calls report it on the error writer.
TEST(Reentrancy, ConfigurationCalledFromInsideReturnsAtOnceChangingNothing) {
  const std::string refused = "called from inside the logging library";
  struct Operation {
    const char* name;
    bool reports;  // on the error writer; otherwise the call gives the error
    std::function<std::string(Logger&)> call;
    bool startSync = false;  // so that Async has something to change
  } operations[] = {
      {"Reconfigure", false,
       [](Logger& l) {
         return l.Core()
             .Reconfigure([](CoreSettings& s) {
               s.MaxLevel = LevelError;
               return true;
             })
             .Text();
       }},
      {"Open", false, [](Logger& l) { return l.Open().Text(); }},
      {"Close", false, [](Logger& l) { return l.Close().Text(); }},
      {"AddTarget", true,
       [](Logger& l) {
         l.AddTarget(std::make_shared<RecordingTarget>());
         return std::string();
       }},
      {"Async", true,
       [](Logger& l) {
         l.Async();
         return std::string();
       },
       true},
      {"Sync", true,
       [](Logger& l) {
         l.Sync();
         return std::string();
       }},
  };
  const std::pair<Place, const char*> places[] = {{Place::TargetWrite, "a target's write"},
                                                  {Place::TargetFlush, "a target's flush"},
                                                  {Place::ErrorWriter, "an error writer"},
                                                  {Place::ValueString, "a value's String()"}};
  for (const Operation& op : operations) {
    for (const auto& [place, where] : places) {
      SCOPED_TRACE(std::string(op.name) + " from " + where);
      const ChildResult r = runBounded([&, place = place] {
        InsideCall call(op.call);
        auto rec = std::make_shared<RecordingTarget>();
        auto l = QuietLogger({std::make_shared<CallingTarget>(call, place), rec});
        call.logger = l.get();
        auto errors = std::make_shared<CallingWriter>(place == Place::ErrorWriter ? &call : nullptr);
        Configure(*l, [&](CoreSettings& s) {
          s.ErrorWriter = errors;
          s.syncMode = op.startSync;
        });
        l->Info("line ", Calling{place == Place::ValueString ? &call : nullptr});
        if (!l->Core().Flush(std::chrono::steady_clock::time_point::max())) return 3;
        l->Info("line 2");
        const CoreSettings& s = l->Core().Settings();
        std::printf("open %d sync %d targets %zu max level %d\n", l->Core().IsOpen(), s.syncMode, s.Targets.size(),
                    s.MaxLevel.Int());
        l->Close();
        std::printf("gave [%s]\nreported [%s]\n", call.gave.c_str(), errors->String().c_str());
        for (const auto& record : rec->Records()) std::printf("recorded %s\n", record.message.c_str());
        return 0;
      });
      EXPECT_EQ(r.status, 0) << HowItEnded(r);
      if (r.status != 0) continue;
      EXPECT_EQ(count(r.output, "open 1 sync " + std::to_string(op.startSync) + " targets 2 max level 6\n"), 1)
          << r.output;
      EXPECT_EQ(count(r.output, "gave [" + refused + "]"), op.reports ? 0 : 1) << r.output;
      // Reported once; an error writer that makes the call again as it is
      // told is not told again.
      EXPECT_EQ(count(between(r.output, "reported [", "]\n"), refused + "\n"), op.reports ? 1 : 0) << r.output;
      EXPECT_EQ(count(r.output, "recorded line 1\nrecorded line 2\n"), 1) << r.output;
    }
  }
}

}  // namespace
}  // namespace startup::log
