#include "startup/log/target_syslog.hpp"

#include <errno.h>
#include <unistd.h>

#include "startup/log/internal/entry_text.hpp"
#include "startup/log/internal/severity.hpp"
#include "startup/log/internal/syslog_message.hpp"
#include "startup/log/internal/syslog_socket.hpp"

namespace startup::log {

namespace {

// The smallest limit a socket that refuses a size brings a message down to.
constexpr std::size_t kMinMessage = 512;

}  // namespace

SyslogTarget::SyslogTarget() : socket_(std::make_unique<internal::SyslogSocket>(Patience)) {}

SyslogTarget::~SyslogTarget() = default;

std::shared_ptr<SyslogTarget> NewSyslogTarget() { return std::make_shared<SyslogTarget>(); }

bool SyslogTarget::Connected() const { return socket_->Connected(); }

// A missing socket, or a daemon that does not accept, is told once and
// leaves the target in: each line looks for it again. The opening waits
// for no daemon.
base::Error SyslogTarget::openOutput(const WriterPtr&) {
  identity_ = Identity.empty() ? std::string(program_invocation_short_name) : Identity;
  limit_ = kMaxMessage;
  socket_->SetPatience(Patience);
  if (base::Error err = socket_->Connect(Socket, false)) tell(err);
  return {};
}

void SyslogTarget::write(std::span<const Entry* const> entries) {
  for (const Entry* e : entries) sendEntry(*e);
  // One huge line must not keep its memory for the life of the target.
  if (text_.capacity() > 2 * kMaxMessage) std::string().swap(text_);
}

void SyslogTarget::closeOutput() {
  reportUnsent();
  socket_->Close();
}

void SyslogTarget::sendEntry(const Entry& entry) {
  if (base::Error err = send(entry)) {
    lost(err);
  } else {
    sent();
  }
}

base::Error SyslogTarget::send(const Entry& entry) {
  makeMessage(entry);
  if (!socket_->Connected()) {
    if (base::Error err = socket_->Connect(Socket)) return err;
  }
  bool reconnected = false;
  for (;;) {
    base::Error err = socket_->Send(message_);
    if (!err) return {};
    if (err.Is(EMSGSIZE) && limit_ > kMinMessage) {
      limit_ /= 2;
      makeMessage(entry);
      continue;
    }
    if (reconnected || !internal::SyslogSocket::Gone(err)) return err;
    reconnected = true;
    if (base::Error cerr = socket_->Connect(Socket)) return cerr;
  }
}

void SyslogTarget::makeMessage(const Entry& entry) {
  std::string& text = text_;
  text.clear();
  for (std::string_view piece : internal::EntryText(entry)) text += piece;
  const internal::SyslogHeader header{static_cast<int>(Facility) * 8 + internal::SyslogSeverity(entry.Level),
                                      entry.Time, identity_, getpid()};
  internal::MakeSyslogMessage(message_, header, text, limit_, kCutMark);
}

void SyslogTarget::lost(const base::Error& err) {
  unsent_.fetch_add(1);
  tell(err);
}

void SyslogTarget::tell(const base::Error& err) {
  if (losing_) return;
  losing_ = true;
  print("SyslogTarget could not send to " + Socket + ": " + err.Text() + "\n");
}

void SyslogTarget::sent() { reportUnsent(); }

void SyslogTarget::reportUnsent() {
  losing_ = false;
  reportCount();
}

void SyslogTarget::Ending() { reportCount(); }

void SyslogTarget::reportCount() {
  const std::size_t n = unsent_.exchange(0);
  if (n == 0) return;
  print("SyslogTarget: " + std::to_string(n) + (n == 1 ? " line was" : " lines were") + " not sent\n");
}

}  // namespace startup::log
