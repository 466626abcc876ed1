#pragma once
// A small HTTP server of the tests on loopback: each path answers as the test set
// it up (status, extra headers, body; a body cut short of its length; an answer
// that never comes), one request per connection. The paths asked for are kept.

#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"

namespace kiri::test {

class HttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string headers;          // extra header lines, each ending in CR LF
    std::size_t cutTo = std::string::npos;  // send only this many body bytes, then close
    bool stall = false;           // read the request, then answer nothing
  };

  HttpServer() : server_([this](int c, const std::atomic<bool>& stop) { Session(c, stop); }) {}
  int port() const { return server_.port(); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

  void Set(const std::string& path, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[path] = std::move(answer);
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Session(int c, const std::atomic<bool>& stop) {
    std::string request;
    if (!LoopbackServer::ReadUntil(c, request, "\r\n\r\n")) return;
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    Answer a;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(path);
      auto it = answers_.find(path);
      a = it != answers_.end() ? it->second : Answer{404, "not here", {}, std::string::npos, false};
    }
    if (a.stall) {
      while (!stop) ::usleep(20000);
      return;
    }
    LoopbackServer::Say(c, "HTTP/1.1 " + std::to_string(a.status) + " Answer\r\nContent-Length: " +
                               std::to_string(a.body.size()) + "\r\nConnection: close\r\n" + a.headers + "\r\n" +
                               a.body.substr(0, a.cutTo));
  }

  std::mutex mutex_;
  std::map<std::string, Answer> answers_;  // guarded by mutex_
  std::vector<std::string> requests_;      // guarded by mutex_
  LoopbackServer server_;                  // last: its thread starts once the rest is built, and ends first
};

}  // namespace kiri::test
