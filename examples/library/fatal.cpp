// Call stacks and Fatal: a Fatal line with up to five frames, and the
// process ends with status 2. Without arguments the call stacks are the
// library's defaults; with "filtered", Error lines carry frames too, and
// neither level shows the C library's start-up frames.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <startup/log/logger.hpp>

using namespace startup;

// [snippet:fatal]
int openDevice(log::Logger& logger, const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) logger.Fatal("no device: ", base::Error::FromErrno("open", path));  // ends the process
  return fd;
}
// [end]

int main(int argc, char* argv[]) {
  auto logger = log::New("fatal");

  if (argc > 1 && std::string_view(argv[1]) == "filtered") {
    // [snippet:callstack]
    logger->Core().Reconfigure([](log::CoreSettings& s) {
      // The C library's start-up, which calls main, says nothing about the program.
      const std::vector<std::string> filters = {"libc_start_call_main.h", "libc-start.c"};
      s.CallStack[log::LevelError] = std::make_shared<log::CallStack>(log::CallStack{.Depth = 2, .Filters = filters});
      s.CallStack[log::LevelFatal] = std::make_shared<log::CallStack>(log::CallStack{.Depth = 5, .Filters = filters});
      return true;
    });
    // [end]
  }

  logger->Error("an error");
  const int fd = openDevice(*logger, "/nonexistent/device");
  close(fd);
}
