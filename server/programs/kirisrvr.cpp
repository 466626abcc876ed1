// kirisrvr: the database server program. Runs in the foreground until SIGTERM
// or SIGINT, then stops cleanly (every session's tables flushed and closed).
// Settings and command line: server/ServerConfig.h.

#include <signal.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/net/Net.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "server/Server.h"
#include "server/ServerConfig.h"

namespace {

using namespace kiri;
using namespace kiri::server;

int ChangeUsers(const TServerOptions& options) {
  TServerConfig config = LoadConfig(options);
  if (!options.RemoveUser.empty()) {
    if (!config.Users.Remove(Utf8ToCp932(options.RemoveUser))) {
      std::fprintf(stderr, "kirisrvr: no user %s\n", options.RemoveUser.c_str());
      return 1;
    }
  } else {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
      std::fprintf(stderr, "kirisrvr: an empty password is not accepted\n");
      return 1;
    }
    const bool set = config.Users.Set(Utf8ToCp932(options.SetUser), HashPassword(Utf8ToCp932(password)));
    password.assign(password.size(), '\0');
    if (!set) {
      std::fprintf(stderr, "kirisrvr: the user name %s is not accepted\n", options.SetUser.c_str());
      return 1;
    }
  }
  SaveUsers(options.SettingsFile, config.Users);
  return 0;
}

int Serve(const TServerOptions& options) {
  const TServerConfig config = LoadConfig(options);
  // The stop signals are taken by this thread alone, with sigwait; every thread
  // the server starts inherits the blocked mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  const std::string address = config.Address.empty() ? "*" : config.Address;
  const std::string folder = config.DataFolder;
  TServer server(config);
  if (!server.Start()) {
    std::fprintf(stderr, "kirisrvr: cannot listen at %s port %d (errno %d)\n", address.c_str(), config.Port,
                 os::LastSocketError());
    return 1;
  }
  // Start and stop go to standard output (a supervisor waits for them); the log to standard error.
  std::printf("kirisrvr: listening at %s port %d, data folder %s\n", address.c_str(), server.Port(), folder.c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  std::fprintf(stderr, "kirisrvr: stopping (signal %d)\n", signal);
  server.Stop();
  std::printf("kirisrvr: stopped\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const TServerOptions options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (options.Help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!options.SetUser.empty() || !options.RemoveUser.empty()) return ChangeUsers(options);
    return Serve(options);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "kirisrvr: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kirisrvr: %s\n", e.what());
    return 1;
  }
}
