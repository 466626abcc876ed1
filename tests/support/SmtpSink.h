#pragma once
// A small SMTP server of the tests on loopback: it takes every message it is
// given and keeps its envelope and data (dot-stuffing undone).

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"

namespace kiri::test {

class SmtpSink {
 public:
  struct Mail {
    std::string from, to, data;
  };
  // stall: accept connections but never greet (a server that hangs).
  explicit SmtpSink(bool stall = false)
      : stall_(stall), server_([this](int c, const std::atomic<bool>& stop) { Session(c, stop); }) {}
  int port() const { return server_.port(); }
  std::vector<Mail> Mails() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mails_;
  }

 private:
  bool ReadLine(int c, std::string& line) {
    if (!LoopbackServer::ReadUntil(c, buffer_, "\r\n")) return false;
    const std::size_t eol = buffer_.find("\r\n");
    line = buffer_.substr(0, eol);
    buffer_.erase(0, eol + 2);
    return true;
  }
  static std::string Bracketed(const std::string& line) {
    return line.substr(line.find('<') + 1, line.find('>') - line.find('<') - 1);
  }
  void Session(int c, const std::atomic<bool>& stop) {
    if (stall_) {
      while (!stop) ::usleep(20000);
      return;
    }
    buffer_.clear();
    LoopbackServer::Say(c, "220 sink ESMTP\r\n");
    Mail mail;
    std::string line;
    while (ReadLine(c, line)) {
      const std::string verb = line.substr(0, 4);
      if (verb == "EHLO" || verb == "HELO") {
        LoopbackServer::Say(c, "250 sink\r\n");
      } else if (verb == "MAIL") {
        mail.from = Bracketed(line);
        LoopbackServer::Say(c, "250 OK\r\n");
      } else if (verb == "RCPT") {
        mail.to = Bracketed(line);
        LoopbackServer::Say(c, "250 OK\r\n");
      } else if (verb == "DATA") {
        LoopbackServer::Say(c, "354 go on\r\n");
        while (ReadLine(c, line) && line != ".") mail.data += (line.rfind(".", 0) == 0 ? line.substr(1) : line) + "\r\n";
        {
          std::lock_guard<std::mutex> lock(mutex_);
          mails_.push_back(mail);
        }
        LoopbackServer::Say(c, "250 queued\r\n");
      } else if (verb == "QUIT") {
        LoopbackServer::Say(c, "221 bye\r\n");
        return;
      } else {
        LoopbackServer::Say(c, "250 OK\r\n");
      }
    }
  }

  bool stall_;
  std::string buffer_;  // the serving thread's only
  std::mutex mutex_;
  std::vector<Mail> mails_;  // guarded by mutex_
  LoopbackServer server_;    // last: its thread starts once the rest is built, and ends first
};

}  // namespace kiri::test
