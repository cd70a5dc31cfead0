// A target that records what the logging core hands it, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "startup/log/target.hpp"

namespace startup::testing {

// Copies what it is handed into its own strings under one mutex, so a test can take snapshots
// while another thread is still logging.
class RecordingTarget final : public log::FilteredTarget {
 public:
  struct Record {
    log::Level level;
    std::string category;
    std::string message;
    std::string callStack;
    std::string line;
  };

  std::vector<Record> Records() const {
    std::lock_guard l(mu_);
    return records;
  }
  std::vector<std::string> Events() const {
    std::lock_guard l(mu_);
    return events;
  }

  base::Error openError;  // what Open gives
  // Changed under mu_ but read directly, so read them when no other thread can open or close the
  // target.
  int opens = 0, markers = 0;

 private:
  base::Error openOutput(const log::WriterPtr&) override {
    std::lock_guard l(mu_);
    // An open that fails with openError counts too.
    ++opens;
    return openError;
  }

  void write(std::span<const log::Entry* const> entries) override {
    std::lock_guard l(mu_);
    for (const log::Entry* e : entries) {
      records.push_back({e->Level, e->Category, e->Message, e->CallStack, e->FormattedMessage});
      events.push_back(e->Message);
    }
  }

  void closeOutput() override {
    std::lock_guard l(mu_);
    ++markers;
    // Writing "a" and "b", then closing, leaves three events but two records.
    events.push_back("marker");
  }

  mutable std::mutex mu_;
  std::vector<Record> records;
  std::vector<std::string> events;  // messages and "marker", in arrival order
};

}  // namespace startup::testing
