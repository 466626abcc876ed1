#pragma once
// The cabinet writer TCABFile: packs a list of files into one Microsoft cabinet
// archive (reading is not offered). The mail to the developer packs its attached
// tables with it. The packing itself is platform/cab's (names, times, marks, one
// folder of one cabinet); this component adds the names in the cabinet, its
// properties and events, and the errors as exceptions.
//
// Names in the cabinet are RelPath + "\" + the file's name (the name alone without
// a RelPath).
//
// Failures raise ECABFileError with the text of the cabinet interface's error code:
//   1 "Failure opening file to be stored in cabinet"   2 "Failure reading file to be stored in cabinet"
//   3 "Insufficient memory in FCI"                     4 "Could not create a temporary file"
//   5 "Unknown compression type"                       6 "Could not create cabinet file"
//   7 "Client requested abort"                         8 "Failure compressing data"
//   0 "No error", others "Unknown error".
// LZX is not written by the library: typLZX raises error 5. A file that cannot be
// read, or a cabinet that cannot be written, shows the system's reason in a
// message box (caption "Error") before the error is raised.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kiri {

class ECABFileError : public std::runtime_error {
 public:
  explicit ECABFileError(int code);
  int Code() const { return code_; }

 private:
  int code_;
};
// The text of a cabinet interface error code.
std::string CabErrorText(int code);

enum class TCompressionType { typNone, typMSZIP, typLZX };
enum class TLZXMemory { lzxLowest, lzxLower, lzxLow, lzxMedium, lzxHigh, lzxHigher, lzxHighest };
// The compression codes of the cabinet interface: 0, 1, and for LZX 3843 + 256 * memory.
int CabCompressionCode(TCompressionType type, TLZXMemory memory);

struct TCABFileEntry {
  std::string Name;     // the source file (system path)
  std::string RelPath;  // a folder inside the cabinet, "" for the root
};

class TCABFileContents {
 public:
  void Add(std::string name, std::string relPath = {});
  // One entry for every ordinary file of the mask's folder whose name matches the
  // mask as the shell helpers match (FileMaskMatch: "*" and "?" over whole
  // characters, ASCII letters in any case; "*.*" matches every name), in name order.
  // Folders and hidden files (a leading ".") are left out: Linux has no archive
  // attribute, and these are the files that would lack it.
  void AddFiles(std::string_view mask, std::string_view relPath = {});
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  const TCABFileEntry& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }

 private:
  std::vector<TCABFileEntry> items_;
};

// The name a file is stored under: RelPath + "\" (unless it ends in one) + the
// file's name, or the name alone when RelPath is empty.
std::string CabStoredName(const TCABFileEntry& entry);

class TCABFile {
 public:
  TCABFileContents CABFileContents;
  std::string CABFile;      // the cabinet to write (system path)
  TCompressionType CompressionType = TCompressionType::typMSZIP;
  TLZXMemory LZXMemory = TLZXMemory::lzxLowest;
  std::string TargetPath;   // not used when writing
  // pos: bytes of source data packed so far; tot: the size of all files packed.
  std::function<void(TCABFile& sender, std::int64_t pos, std::int64_t tot)> OnCompressProgress;
  // Never raised: only writing is offered.
  std::function<void(TCABFile& sender, const std::string& fileName, std::int64_t pos, std::int64_t tot)>
      OnDecompressProgress;
  std::function<void(TCABFile& sender, const std::string& fileName, bool& allow)> OnOverWriteFile;

  std::string Version() const { return "1.4.0.0"; }
  // Writes the cabinet; true when written (the library is linked, so it is always
  // there); ECABFileError on any failure, the cabinet then left as it was.
  bool MakeCabinet();
};

}  // namespace kiri
