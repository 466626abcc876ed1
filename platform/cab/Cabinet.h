#pragma once
// The cabinet layer (libgcab): writes one Microsoft cabinet archive of a list of
// files. Reading is not offered.
//
// Each source is a file of the system (read through platform/os) and the name it is
// stored under (code page 932, '\' between folders). Names are stored as UTF-8,
// with the cabinet's UTF-8 name flag when they are not plain ASCII, so that any
// reader shows them as written. Each file keeps its last-write time (local time)
// and its read-only mark; the archive mark is set. All files go into one folder of
// one cabinet, never split. A stored name given twice keeps the later file, as
// extracting a cabinet that held both would. The cabinet is written in one step
// (AtomicWrite): on any failure it is left as it was.
//
// Failures are the cabinet interface's error codes (ErrorText gives their texts).
// LZX is not written by the library: it fails with kUnknownCompression before any
// file is read.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kiri::cab {

enum ErrorCode : int {
  kNoError = 0,
  kOpenFile = 1,            // a source cannot be opened (missing, a folder)
  kReadFile = 2,            // a source cannot be read
  kNoMemory = 3,
  kTempFile = 4,
  kUnknownCompression = 5,
  kCreateCabinet = 6,       // the cabinet cannot be written
  kAborted = 7,
  kCompress = 8,            // the library failed packing
};
// "No error", "Failure opening file to be stored in cabinet", ...; "Unknown error" for other codes.
std::string ErrorText(int code);

enum class Compression { None, MSZIP, LZX };

struct SourceFile {
  std::string path;        // the file (system path)
  std::string storedName;  // its name in the cabinet (code page 932)
};

struct WriteResult {
  int code = kNoError;
  int systemError = 0;  // the errno behind kReadFile and kCreateCabinet
  bool Ok() const { return code == kNoError; }
};

// pos: bytes of source data packed so far; tot: the size of all files packed.
using Progress = std::function<void(std::int64_t pos, std::int64_t tot)>;

// Packs the files, in the order given, into the cabinet at the system path.
WriteResult WriteCabinet(std::string_view cabinet, const std::vector<SourceFile>& files, Compression compression,
                         const Progress& progress = {});

}  // namespace kiri::cab
