// Entry point of the supervisor. The two build-time settings come from the
// CMake cache variables MAIN_EXE and RESTART_CODES.
#include <string>
#include <vector>

#include "log/exit.hpp"
#include "startup/start.hpp"

#ifndef MAIN_EXE
#error "MAIN_EXE must be defined at build time"
#endif
#ifndef RESTART_CODES
#error "RESTART_CODES must be defined at build time"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  startup::Start(MAIN_EXE, RESTART_CODES, args);
  startup::log::Exit(0);
}
