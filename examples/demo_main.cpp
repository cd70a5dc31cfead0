// A stand-in for the main program, for the demo: it prints a few lines,
// exits with a restart code on its first run and with 0 on its second. It
// counts its runs in data/demo_runs in its working directory, which the
// supervisor sets to its own directory.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "startup/supervisor/rules.hpp"

#ifndef RESTART_CODES
#define RESTART_CODES "124"
#endif

namespace {

int countRun() {
  int runs = 0;
  std::ifstream("data/demo_runs") >> runs;
  std::ofstream("data/demo_runs") << ++runs;
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  const int run = countRun();
  std::printf("demo main program: run %d, pid %d, started as %s", run, static_cast<int>(getpid()), argv[0]);
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n");
  if (run == 1) {
    const int code = startup::parseRestartCodes(RESTART_CODES).front();
    std::printf("demo main program: asking for a restart with exit code %d\n", code);
    std::fflush(stdout);
    return code;
  }
  std::printf("demo main program: done, exiting with 0\n");
  return 0;
}
