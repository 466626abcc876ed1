/*
 * Packs a list of source files into one cabinet through the platform's cabinet writer. A caller
 * fills the entry list singly or by mask, sets the target path and compression, then calls
 * MakeCabinet, which works out each stored name, forwards progress and turns a failed result into
 * an exception. Paths are cut by whole characters, because the second byte of a CP932 character
 * can have the value of "\".
 */
#include "app/foundation/CABFile.h"

#include <algorithm>
#include <system_error>

#include "app/foundation/ShellHelpers.h"
#include "platform/cab/Cabinet.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/ui/Dialogs.h"

namespace kiri {
namespace {

// The system's reason for a failed file call, shown as the cabinet interface's
// callbacks show it.
void ShowSystemError(int error) {
  MessageBox(Utf8ToCp932(std::generic_category().message(error)), "Error", TMsgButtons::OK, TMsgIcon::Warning);
}

// The byte offset just after the last separator that is a whole character.
std::size_t NameStart(std::string_view path) {
  // Stays 0 for a path without a separator, so the whole path is then the name. "C:\a\b.txt" gives
  // 5, where "b.txt" begins.
  std::size_t start = 0;
  ForEachChar(path, [&](std::size_t i, std::size_t n) {
    if (n == 1 && (path[i] == '\\' || path[i] == '/')) start = i + 1;
  });
  return start;
}

}  // namespace

std::string CabErrorText(int code) { return cab::ErrorText(code); }

ECABFileError::ECABFileError(int code) : std::runtime_error(CabErrorText(code)), code_(code) {}

int CabCompressionCode(TCompressionType type, TLZXMemory memory) {
  switch (type) {
    case TCompressionType::typNone: return 0;
    case TCompressionType::typMSZIP: return 1;
    case TCompressionType::typLZX: return 3843 + 256 * static_cast<int>(memory);
  }
  return 0;
}

void TCABFileContents::Add(std::string name, std::string relPath) {
  items_.push_back({std::move(name), std::move(relPath)});
}

void TCABFileContents::AddFiles(std::string_view mask, std::string_view relPath) {
  const std::size_t cut = NameStart(mask);
  const std::string folder(mask.substr(0, cut));  // ends in "\" (or is empty)
  const std::string_view pattern = mask.substr(cut);
  std::vector<std::string> names;
  for (std::string& name : os::Fs().List(folder.empty() ? std::string(".") : folder)) {
    // The cheap name tests come first, so attributes are asked only for names that match.
    if (name.empty() || name[0] == '.' || !FileMaskMatch(pattern, name)) continue;
    // A name whose attributes cannot be had is skipped like a folder.
    const auto a = os::Fs().Attributes(folder + name);
    if (a && !a->directory) names.push_back(std::move(name));
  }
  // Names that differ only in ASCII case compare equal; the stable sort keeps them in listing
  // order.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; });
  for (std::string& name : names) Add(folder + name, std::string(relPath));
}

std::string CabStoredName(const TCABFileEntry& entry) {
  const std::string file = entry.Name.substr(NameStart(entry.Name));
  if (entry.RelPath.empty()) return file;
  // A RelPath whose last character merely has "\" as its second byte still gets a separator.
  // "data" and "data\" both store a.dat as "data\a.dat".
  const bool endsInSeparator = entry.RelPath.back() == '\\' && !IsSecondByteAt(entry.RelPath, entry.RelPath.size() - 1);
  return entry.RelPath + (endsInSeparator ? "" : "\\") + file;
}

bool TCABFile::MakeCabinet() {
  cab::Compression compression = cab::Compression::MSZIP;
  switch (CompressionType) {
    case TCompressionType::typNone: compression = cab::Compression::None; break;
    case TCompressionType::typMSZIP: compression = cab::Compression::MSZIP; break;
    case TCompressionType::typLZX: compression = cab::Compression::LZX; break;
  }
  std::vector<cab::SourceFile> files;
  for (int i = 0; i < CABFileContents.Count(); ++i)
    files.push_back({CABFileContents.Items(i).Name, CabStoredName(CABFileContents.Items(i))});
  cab::Progress progress;
  if (OnCompressProgress)
    progress = [this](std::int64_t pos, std::int64_t tot) { OnCompressProgress(*this, pos, tot); };
  const cab::WriteResult result = cab::WriteCabinet(CABFile, files, compression, progress);
  if (result.Ok()) return true;
  // Other codes raise the exception without a message box.
  if (result.code == cab::kReadFile || result.code == cab::kCreateCabinet) ShowSystemError(result.systemError);
  throw ECABFileError(result.code);
}

}  // namespace kiri
