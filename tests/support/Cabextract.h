#pragma once
// The independent cabinet reader of the tests: cabextract, started without a shell.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/Files.h"

extern char** environ;

namespace kiri::test {

// Extracts the cabinet into the folder; cabextract's exit status (-1 when it did not run).
inline int Cabextract(const std::filesystem::path& cabinet, const std::filesystem::path& folder) {
  std::vector<std::string> args = {"cabextract", "-q", "-d", folder.string(), cabinet.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "cabextract", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every file below the folder: its path relative to the folder (UTF-8) and its contents.
inline std::map<std::string, std::string> FilesBelow(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), folder).string()] = ReadFileBytes(e.path());
  return out;
}

}  // namespace kiri::test
