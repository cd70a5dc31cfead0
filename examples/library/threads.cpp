// Several threads log through one logger; a value's text is made by its
// String(). Prints nothing of its own.
#include <string>
#include <thread>
#include <vector>

#include <startup/log/logger.hpp>

using namespace startup;

// [snippet:values]
struct Request {
  int id;
  std::string String() const { return "request #" + std::to_string(id); }
};
// [end]

int main() {
  auto logger = log::New("threads");

  // [snippet:value-use]
  logger->Info("served ", Request{7}, " in ", 12, " ms");  // "served request #7 in 12 ms"
  // [end]

  // [snippet:threads]
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&logger, t] {
      for (int i = 0; i < 1000; ++i) logger->Info("worker ", t, " item ", i);
    });
  }
  for (auto& w : workers) w.join();
  logger->Close();  // the workers' 4000 lines have reached every target
  // [end]
}
