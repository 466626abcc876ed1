#include "platform/os/Shell.h"

#include <cstdlib>
#include <fstream>

#include "platform/os/Os.h"
#include "platform/os/OsInternal.h"
#include "platform/text/Cp932.h"

namespace kiri::os {
namespace {

std::string HomeReal() {
  const std::string home = HomeDirectory();
  return home.empty() ? std::string() : MapPath(home);
}

// A base folder from the environment when it is absolute, else home + fallback (real paths).
std::string BaseFolderReal(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const std::string home = HomeReal();
  return home.empty() ? std::string() : home + fallback;
}

std::string SystemForm(std::string real) {
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  return real.empty() ? std::string() : internal::ToSystemForm(real);
}

// The value of XDG_<name>_DIR in user-dirs.dirs (the file is shell text, so the
// last assignment counts): a double-quoted text beginning with "$HOME/" or "/", a
// backslash escaping the next character; "" when absent or malformed.
std::string UserDirsEntry(const std::string& configReal, std::string_view name, const std::string& home) {
  std::ifstream in(configReal + "/user-dirs.dirs");
  const std::string key = "XDG_" + std::string(name) + "_DIR=\"";
  std::string line, found;
  while (std::getline(in, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value;
    bool closed = false;
    for (std::size_t i = start + key.size(); i < line.size() && !closed; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
      } else {
        value += line[i];
      }
    }
    if (!closed) {
      found.clear();
    } else if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      found = home.empty() ? std::string() : home + value.substr(5);
    } else {
      found = value.rfind('/', 0) == 0 ? value : std::string();
    }
  }
  return found;
}

}  // namespace

std::string XdgConfigHome() { return SystemForm(BaseFolderReal("XDG_CONFIG_HOME", "/.config")); }

std::string XdgDataHome() { return SystemForm(BaseFolderReal("XDG_DATA_HOME", "/.local/share")); }

std::string XdgUserFolder(std::string_view name) {
  const std::string home = HomeReal();
  const std::string entry = UserDirsEntry(BaseFolderReal("XDG_CONFIG_HOME", "/.config"), name, home);
  if (!entry.empty()) return SystemForm(entry);
  if (home.empty()) return {};
  return SystemForm(name == "DESKTOP" ? home + "/Desktop" : home);
}

}  // namespace kiri::os
