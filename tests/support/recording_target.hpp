// A target that records what the logging core hands it, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "log/target_console.hpp"

namespace startup::testing {

class RecordingTarget final : public log::FilteredTarget {
 public:
  struct Record {
    log::Level level;
    std::string category;
    std::string message;
    std::string callStack;
    std::string line;
  };

  base::Error Open(const log::WriterPtr&) override {
    std::lock_guard l(mu_);
    ++opens;
    Init();
    return openError;
  }

  void Process(const log::Entry* e) override {
    if (e == nullptr) {
      {
        std::lock_guard l(mu_);
        ++markers;
        events.push_back("marker");
      }
      close_.Put(true);
      return;
    }
    if (!Allow(e)) return;
    std::lock_guard l(mu_);
    records.push_back({e->Level, e->Category, e->Message, e->CallStack, e->FormattedMessage});
    events.push_back(e->Message);
  }

  void Close() override {
    close_.Get();
    std::lock_guard l(mu_);
    ++closes;
  }

  std::vector<Record> Records() const {
    std::lock_guard l(mu_);
    return records;
  }
  std::vector<std::string> Events() const {
    std::lock_guard l(mu_);
    return events;
  }

  base::Error openError;  // what Open gives
  int opens = 0, closes = 0, markers = 0;

 private:
  mutable std::mutex mu_;
  std::vector<Record> records;
  std::vector<std::string> events;  // messages and "marker", in arrival order
  base::Channel<bool> close_{0};
};

}  // namespace startup::testing
