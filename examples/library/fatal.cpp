// Call stacks and Fatal: an Error line with two frames, then a Fatal line
// with up to five, and the process ends with status 2.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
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

int main() {
  auto logger = log::New("fatal");

  // [snippet:callstack]
  logger->Core().Reconfigure([](log::CoreSettings& s) {
    // The C library's start-up frames say nothing about the program.
    const std::vector<std::string> filters = {"/sysdeps/", "/csu/"};
    s.CallStack[log::LevelError] = std::make_shared<log::CallStack>(log::CallStack{.Depth = 2, .Filters = filters});
    s.CallStack[log::LevelFatal] = std::make_shared<log::CallStack>(log::CallStack{.Depth = 5, .Filters = filters});
    return true;
  });
  // [end]

  logger->Error("an error, with two frames");
  const int fd = openDevice(*logger, "/nonexistent/device");
  close(fd);
}
