// A target for tests of the core's protocol: it notes every call the core
// makes of it, in order.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "startup/log/target.hpp"

namespace startup::testing {

// A target that notes every call of the core, in order: "open", the
// messages, "marker" and "close".
class ProtocolTarget final : public log::Target {
 public:
  base::Error Open(const log::WriterPtr&) override { return note("open"); }
  void Process(const log::Entry* entry) override { note(entry != nullptr ? entry->Message : "marker"); }
  void ProcessBatch(std::span<const log::EntryPtr> entries) override {
    for (const log::EntryPtr& e : entries) note(e->Message);
  }
  void Flush() override {}
  void Close() override { note("close"); }
  void SetLevel(const log::Leveler&) override {}
  void SetLevels(std::initializer_list<log::Level>) override {}

  std::vector<std::string> Events() const {
    std::lock_guard l(mu_);
    return events_;
  }

 private:
  base::Error note(std::string event) {
    std::lock_guard l(mu_);
    events_.push_back(std::move(event));
    return {};
  }

  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

}  // namespace startup::testing
