// [snippet:hello]
#include <startup/log/logger.hpp>

int main() {
  using namespace startup;
  auto logger = log::New("hello");  // open, queued, one console target

  logger->Info("listening on port ", 8080);
  logger->Warn("disk ", 91, "% full");
  logger->Error("cannot read ", "settings.json", ": ", base::Error::New("no such file"));
  logger->Debug("ratio ", 0.25, ", retry ", true);

  logger->Close();  // every line above has been written
}
// [end]
