// Several threads log through one logger; a value's text is made by its
// String(); a forked child logs through the logger it inherited. Prints
// nothing of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <startup/log/exit.hpp>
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

  // [snippet:fork]
  logger->Open();
  logger->Info("before the fork");  // written by the parent alone
  const pid_t child = fork();
  if (child == 0) {
    logger->Info("child ", getpid(), " at work");  // the child's own dispatcher writes it
    log::Exit(0);                                  // every line the child logged is written first
  }
  waitpid(child, nullptr, 0);
  logger->Info("after the fork");
  logger->Close();
  // [end]
}
