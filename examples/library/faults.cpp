// A file target that cannot write, and an error writer that counts what the
// library reports. Logs five lines to the console and to logs/app.log;
// run-examples makes that file unwritable in three ways.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include <startup/log/logger.hpp>
#include <startup/log/target_file.hpp>
#include <startup/log/writer.hpp>

using namespace startup;

// [snippet:error-writer]
// Counts the lines the library reports, and passes them on to standard error.
class CountingWriter final : public log::Writer {
 public:
  base::Result<std::size_t> Write(std::string_view text) override {
    reports.fetch_add(static_cast<int>(std::count(text.begin(), text.end(), '\n')));
    return log::Stderr()->Write(text);
  }
  std::atomic<int> reports{0};
};
// [end]

int main() {
  auto logger = log::New("faults");

  // [snippet:error-writer-use]
  auto reports = std::make_shared<CountingWriter>();
  logger->Core().Reconfigure([&](log::CoreSettings& s) {
    s.ErrorWriter = reports;  // standard error by default
    return true;
  });
  // [end]

  auto file = log::NewFileTarget();
  file->FileName = "logs/app.log";
  logger->AddTarget(file);
  for (int i = 1; i <= 5; ++i) logger->Info("line ", i);
  logger->Close();
  std::printf("reports: %d\n", reports->reports.load());
}
