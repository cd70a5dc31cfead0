/*
 * Puts the filter between the core and a concrete target's output: opening readies it first, and
 * write receives only admitted entries.
 */
#include "startup/log/target.hpp"

namespace startup::log {

base::Error FilteredTarget::Open(const WriterPtr& errorWriter) {
  errorWriter_ = errorWriter;
  Init();
  return openOutput(errorWriter);
}

void FilteredTarget::Process(const Entry* entry) {
  if (entry == nullptr) {
    closeOutput();
    return;
  }
  if (Allow(entry)) write({&entry, 1});
}

void FilteredTarget::ProcessBatch(std::span<const EntryPtr> entries) {
  // Pointers left from the previous batch may belong to recycled entries by now.
  admitted_.clear();
  for (const auto& e : entries) {
    if (Allow(e.get())) admitted_.push_back(e.get());
  }
  if (!admitted_.empty()) write(admitted_);
}

void FilteredTarget::print(std::string_view text) const {
  // Without an error writer the text is dropped.
  if (errorWriter_) errorWriter_->Write(text);
}

void FilteredTarget::printError(const base::Error& err) const { print(err.Text() + "\n"); }

}  // namespace startup::log
