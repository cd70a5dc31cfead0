// The device's forwarding rule of the operator's guide, run by a real
// rsyslogd that forwards to a second one standing for the central server:
// lines logged while the server is away wait on the device's storage, and
// reach the server after the device daemon restarted and the server came
// back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "support/rsyslogd.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

const std::string kSourceDir = STARTUP_SOURCE_DIR;

// The rule as the guide quotes it, with the server's address and port
// put in.
std::string forwardRule(int port) {
  std::string rule = testing::ReadText(kSourceDir + "/examples/rsyslog/forward.conf").value_or("");
  const auto put = [&](const std::string& from, const std::string& to) {
    const std::size_t at = rule.find(from);
    if (at != std::string::npos) rule.replace(at, from.size(), to);
  };
  put("target=\"logs.example.com\"", "target=\"127.0.0.1\"");
  put("port=\"514\"", "port=\"" + std::to_string(port) + "\"");
  return rule;
}

// One datagram to the daemon's socket, as syslog(3) sends it.
bool sendLine(const std::string& socket, const std::string& text) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socket.copy(addr.sun_path, sizeof addr.sun_path - 1);
  const std::string datagram = "<14>Dec 18 08:00:00 fwdtest[42]: " + text;
  ssize_t n;
  do {
    n = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(datagram.size());
}

// How often each numbered line ("line K") of the test reached a daemon.
std::map<int, int> linesOf(const testing::Rsyslogd& daemon) {
  std::map<int, int> times;
  for (const auto& r : daemon.Records()) {
    if (r.program == "fwdtest" && r.msg.starts_with("line ")) ++times[std::atoi(r.msg.c_str() + 5)];
  }
  return times;
}

bool queueOnDisk(const testing::Rsyslogd& device) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(device.Dir() + "/work", ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("forward.") && name != "forward.qi" && e.file_size(ec) > 0) return true;
  }
  return false;
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(SyslogForwardingOutage, TheGuidesRuleKeepsLinesAcrossAnOutageAndARestartOfTheDevice) {
  if (testing::RsyslogdPath().empty()) GTEST_SKIP() << "rsyslogd is not installed (Debian: rsyslog)";
  const std::string guide = testing::ReadText(kSourceDir + "/docs/operator.md").value_or("");
  const std::string quoted = testing::ReadText(kSourceDir + "/examples/rsyslog/forward.conf").value_or("");
  ASSERT_FALSE(quoted.empty());
  ASSERT_NE(guide.find("```\n" + quoted + "```\n"), std::string::npos)
      << "docs/operator.md does not quote examples/rsyslog/forward.conf as it stands";

  const int port = testing::FreeTcpPort();
  ASSERT_GT(port, 0);
  testing::Rsyslogd central("module(load=\"imtcp\")\ninput(type=\"imtcp\" address=\"127.0.0.1\" port=\"" +
                            std::to_string(port) + "\")\n");
  testing::Rsyslogd device(forwardRule(port));
  ASSERT_TRUE(central.Start()) << central.Diagnostics();
  ASSERT_TRUE(device.Start()) << device.Diagnostics();

  // The forward is connected when the server goes away, as on a device
  // that ran for a while.
  ASSERT_TRUE(sendLine(device.Socket(), "line 0"));
  ASSERT_TRUE(waitFor([&] { return linesOf(central).count(0) != 0; }, std::chrono::seconds(30)))
      << device.Diagnostics();
  central.Stop();

  constexpr int kLines = 60;
  for (int k = 1; k <= kLines; ++k) ASSERT_TRUE(sendLine(device.Socket(), "line " + std::to_string(k)));
  // The device daemon took every line (its own file has them) and its
  // queue holds them on its storage, not in memory alone.
  ASSERT_TRUE(waitFor([&] { return linesOf(device).size() == kLines + 1; }, std::chrono::seconds(30)))
      << device.Diagnostics();
  EXPECT_TRUE(waitFor([&] { return queueOnDisk(device); }, std::chrono::seconds(30)))
      << "nothing in the device daemon's work directory while the server is away";

  device.Stop();
  ASSERT_TRUE(device.Start()) << device.Diagnostics();
  ASSERT_TRUE(central.Start()) << central.Diagnostics();

  const auto arrived = [&] {
    int n = 0;
    for (const auto& [k, times] : linesOf(central)) n += k >= 1 && k <= kLines;
    return n;
  };
  // Every line, or all but one and then nothing more for a while (the line
  // a restart gives up, below); lines sent twice come with the others.
  int seen = 0;
  waitFor(
      [&, quiet = 0]() mutable {
        const int now = arrived();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
        return now >= kLines || (now >= kLines - 1 && quiet >= 60);
      },
      std::chrono::seconds(40));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  device.Stop();
  central.Stop();

  const auto times = linesOf(central);
  int lost = 0, doubled = 0, firstLost = -1;
  for (int k = 1; k <= kLines; ++k) {
    const int n = times.count(k) != 0 ? times.at(k) : 0;
    if (n == 0 && firstLost < 0) firstLost = k;
    lost += n == 0;
    doubled += n > 1 ? n - 1 : 0;
  }
  std::printf("forwarding: %d lines sent during the outage, %d arrived, %d lost, %d arrived twice\n", kLines,
              kLines - lost, lost, doubled);
  // rsyslog gives up the one line its forwarding holds while retrying when
  // it is stopped (the guide says so); every line its queue holds arrives.
  EXPECT_LE(lost, 1) << "first lost: line " << firstLost << "\n" << device.Diagnostics();
}

}  // namespace
}  // namespace startup::log
