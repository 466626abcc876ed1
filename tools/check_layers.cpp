// Layer check: every #include "..." in the product's folders names a header of its
// own folder or of a layer below it, never one above or beside it, and only the
// layers that may use Qt include Qt headers. The layers and what each stands on are
// the table below, the same order the libraries link in (the top CMakeLists.txt).
//
// Usage: kiri_check_layers <source root>
//        kiri_check_layers --file <file> --as <its path in the tree>   (the check's fixtures)
// Prints each offending include as file:line, exits 1 if any.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Layer {
  std::string folder;             // path from the source root, '/' separated
  std::vector<std::string> uses;  // the layers right below it; what they use counts too
  bool qt;                        // may include Qt headers
};

// Folders not made yet are here already, so that the first file in them is checked.
// A folder of the product that is missing from the table fails the check.
const std::vector<Layer>& Layers() {
  static const std::vector<Layer> layers = {
      {"platform/text", {}, false},                    // code page 932, width conversion, fuzzy match, string lists
      {"platform/os", {"platform/text"}, false},       // the seam for files, locks and waits
      // The platform interfaces beside the files, none of them with Qt.
      {"platform/crypto", {}, false},                  // Blowfish, SHA-256, random bytes (nettle)
      {"platform/cab", {"platform/os"}, false},        // writing cabinets (libgcab)
      {"platform/net", {"platform/os"}, false},        // sockets, names, downloads and mail (libcurl)
      {"platform/textfile", {"platform/os"}, false},   // INI files, text files, a string list's files
      {"platform/data", {"platform/textfile"}, false},
      {"db/support", {"platform/data"}, false},
      {"db/engine", {"db/support", "platform/net"}, false},  // remote sessions speak over platform/net
      {"db/sql", {"db/engine"}, false},
      // The desktop side, beside the database: voice output, windows, printing.
      {"platform/voice", {"platform/textfile"}, false},
      {"platform/ui", {"platform/voice", "platform/data"}, true},
      {"platform/print", {"platform/ui"}, true},
      // The programs' own code, in the order of building.
      // platform/crypto: the hashes of the start-up and user passwords.
      {"app/foundation", {"db/sql", "platform/print", "platform/cab", "platform/net", "platform/crypto"}, true},
      {"app/records", {"app/foundation"}, true},
      {"app/schedule", {"app/records"}, true},
      {"app/programs", {"app/schedule"}, true},  // the program entries on top of all windows
      {"installers", {"platform/print", "platform/crypto"}, true},
      {"server", {"db/sql", "platform/crypto"}, false},  // the database server; its users' hashes
  };
  return layers;
}

// The top folders whose files belong to some layer; nothing else is checked.
const std::set<std::string> kProductRoots = {"platform", "db", "app", "installers", "server"};

const Layer* FindLayer(const std::string& folder) {
  for (const Layer& l : Layers())
    if (l.folder == folder) return &l;
  return nullptr;
}

// Every layer below the given one (not itself).
const std::set<std::string>& Below(const std::string& folder) {
  static std::map<std::string, std::set<std::string>> memo;
  auto it = memo.find(folder);
  if (it != memo.end()) return it->second;
  std::set<std::string> out;
  if (const Layer* l = FindLayer(folder)) {
    for (const std::string& u : l->uses) {
      out.insert(u);
      const std::set<std::string>& more = Below(u);
      out.insert(more.begin(), more.end());
    }
  }
  return memo[folder] = out;
}

// The layer a tree path (a file or an included header) lies in: the longest folder
// of the table that is a whole-component prefix of it; "" when none.
std::string LayerOf(const std::string& path) {
  std::string best;
  for (const Layer& l : Layers())
    if (path.size() > l.folder.size() && path.compare(0, l.folder.size(), l.folder) == 0 &&
        path[l.folder.size()] == '/' && l.folder.size() > best.size())
      best = l.folder;
  return best;
}

bool IsQtHeader(const std::string& name) {
  if (name.size() >= 2 && name[0] == 'Q' && (std::isupper(static_cast<unsigned char>(name[1])) || name[1] == 't'))
    return true;  // QWidget, QtWidgets/QWidget, QtCore
  if (name.size() > 3 && name[0] == 'q' && name.find('/') == std::string::npos &&
      name.compare(name.size() - 2, 2, ".h") == 0)
    return true;  // qglobal.h
  std::string file = name.substr(name.rfind('/') + 1);
  return file.rfind("moc_", 0) == 0 || (file.size() > 4 && file.compare(file.size() - 4, 4, ".moc") == 0);
}

struct Include {
  int line;
  bool quoted;
  std::string name;
};

// The #include lines of C++ text, outside comments.
std::vector<Include> Includes(std::istream& in) {
  std::vector<Include> out;
  std::string text;
  bool inComment = false;
  for (int line = 1; std::getline(in, text); ++line) {
    std::size_t i = 0;
    if (inComment) {
      std::size_t end = text.find("*/");
      if (end == std::string::npos) continue;
      inComment = false;
      i = end + 2;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '#') {
      ++i;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (text.compare(i, 7, "include") == 0) {
        i += 7;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i < text.size() && (text[i] == '"' || text[i] == '<')) {
          char close = text[i] == '"' ? '"' : '>';
          std::size_t end = text.find(close, i + 1);
          if (end != std::string::npos) out.push_back({line, close == '"', text.substr(i + 1, end - i - 1)});
        }
      }
    }
    // A block comment opened on this line and not closed on it.
    for (std::size_t k = i; k + 1 < text.size(); ++k) {
      if (text[k] == '/' && text[k + 1] == '/') break;
      if (text[k] == '/' && text[k + 1] == '*') {
        std::size_t end = text.find("*/", k + 2);
        if (end == std::string::npos) {
          inComment = true;
          break;
        }
        k = end + 1;
      }
    }
  }
  return out;
}

// Checks one file lying at treePath; prints each finding, returns their number.
int CheckFile(const fs::path& file, const std::string& treePath, const std::string& shown) {
  std::string layer = LayerOf(treePath);
  if (layer.empty()) {
    std::cout << shown << ":1: the folder of this file is not in the layer table of tools/check_layers.cpp\n";
    return 1;
  }
  const Layer& self = *FindLayer(layer);
  const std::set<std::string>& below = Below(layer);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cout << shown << ":1: cannot be read\n";
    return 1;
  }
  int bad = 0;
  auto report = [&](const Include& inc, const std::string& why) {
    std::cout << shown << ":" << inc.line << ": " << layer << " includes " << (inc.quoted ? '"' : '<') << inc.name
              << (inc.quoted ? '"' : '>') << ": " << why << "\n";
    ++bad;
  };
  for (const Include& inc : Includes(in)) {
    if (IsQtHeader(inc.name)) {
      if (!self.qt) report(inc, "a Qt header in a layer that does not use Qt");
      continue;
    }
    if (!inc.quoted) continue;
    if (inc.name.find('/') == std::string::npos) continue;  // beside the file, in its own folder
    std::string target = LayerOf(inc.name);
    if (target.empty()) {
      report(inc, "names no layer of the product");
    } else if (target != layer && !below.count(target)) {
      report(inc, Below(target).count(layer) ? target + " lies above it" : target + " lies beside it");
    }
  }
  return bad;
}

bool IsSource(const fs::path& p) {
  static const std::set<std::string> exts = {".cpp", ".cc", ".cxx", ".h", ".hpp", ".hh", ".inc"};
  return exts.count(p.extension().string()) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--file" && args[2] == "--as") {
    int bad = CheckFile(args[1], args[3], args[1]);
    std::cout << bad << " include(s) cross the layers\n";
    return bad ? 1 : 0;
  }
  if (args.size() != 1) {
    std::cerr << "usage: kiri_check_layers <source root>\n"
                 "       kiri_check_layers --file <file> --as <its path in the tree>\n";
    return 2;
  }
  const fs::path root = args[0];
  int bad = 0;
  int files = 0;
  for (const std::string& top : kProductRoots) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      std::string treePath = fs::relative(entry.path(), root).generic_string();
      bad += CheckFile(entry.path(), treePath, treePath);
      ++files;
    }
  }
  if (bad) {
    std::cout << bad << " include(s) cross the layers\n";
    return 1;
  }
  std::cout << "layer check: " << files << " files, every include points down the layers\n";
  return 0;
}
