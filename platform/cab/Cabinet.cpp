/*
 * Builds a cabinet entirely in memory and puts it on disk as the last step. WriteCabinet loads the
 * sources into Packed records, drops repeated names and totals the sizes; Pack hands the records
 * to libgcab and collects the archive from a memory stream. While libgcab writes, it calls
 * FileWritten, which shares a WriteProgress with Pack and turns file names back into byte counts
 * for the caller's callback. Memory use therefore grows with the sum of the sources plus the
 * finished archive.
 */
#include "platform/cab/Cabinet.h"

#include <libgcab.h>

#include <algorithm>
#include <map>
#include <memory>

#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri::cab {
namespace {

// One packed file, read whole before the cabinet is written.
struct Packed {
  // Also the key for spotting duplicates and for looking up sizes in WriteProgress, so those
  // comparisons are on the converted name.
  std::string name;  // UTF-8, as stored
  std::string data;
  std::int64_t modified = 0;
  bool readOnly = false;
};

template <class T>
struct GUnref {
  // unique_ptr skips the deleter for a null pointer, so this gives back exactly one reference per
  // object held.
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// Reads one source; a failure's code (and errno) in result.
bool ReadSource(const SourceFile& source, Packed& p, WriteResult& result) {
  os::FileSystem& fs = os::Fs();
  p.name = Cp932ToUtf8(source.storedName);
  const auto attributes = fs.Attributes(source.path);
  // A missing path and a folder both become an invalid handle without an Open, so one test below
  // covers them and a failed Open. Past that test attributes is known to hold a value.
  const os::Handle h = attributes && !attributes->directory
                           ? fs.Open(source.path, os::Access::Read, os::Share::Shared, false)
                           : os::kInvalidHandle;
  if (h == os::kInvalidHandle) {
    result.code = kOpenFile;
    return false;
  }
  p.modified = attributes->modifiedUnix;
  p.readOnly = attributes->readOnly;
  char buffer[65536];
  for (;;) {
    const std::int32_t n = fs.Read(h, buffer, static_cast<std::int32_t>(sizeof buffer));
    if (n < 0) {
      // The error is taken before Close so that closing cannot change the code reported.
      result = {kReadFile, os::LastError()};
      fs.Close(h);
      return false;
    }
    if (n == 0) break;
    p.data.append(buffer, static_cast<std::size_t>(n));
  }
  fs.Close(h);
  return true;
}

struct WriteProgress {
  const Progress* progress;
  // Filled by Pack before the write starts, because FileWritten reads it during the write.
  std::map<std::string, std::int64_t> sizes;
  std::int64_t pos = 0;
  std::int64_t tot = 0;
};

gboolean FileWritten(GCabFile* file, gpointer user) {
  auto* w = static_cast<WriteProgress*>(user);
  // Finding the size by name works because WriteCabinet leaves each name once. For files of 100
  // and 50 bytes the callback gets (100, 150), then (150, 150).
  auto it = w->sizes.find(gcab_file_get_name(file));
  if (it != w->sizes.end()) w->pos += it->second;
  // The pointer is set by WriteCabinet, but the function it points to may be empty, as it is by
  // default; calling an empty one would throw.
  if (*w->progress) (*w->progress)(w->pos, w->tot);
  return TRUE;
}

// The files as one folder of a cabinet, written into memory; the code of a failure.
int Pack(const std::vector<Packed>& files, int comptype, WriteProgress& progress, std::string& out) {
  GPtr<GCabCabinet> cabinet(gcab_cabinet_new());
  GCabFolder* folder = gcab_folder_new(comptype);
  if (!folder) return kUnknownCompression;
  // The owner releases this function's reference on every return below; the cabinet takes its own
  // reference when the folder is added.
  GPtr<GCabFolder> folderOwner(folder);
  GError* error = nullptr;
  for (const Packed& p : files) {
    GBytes* bytes = g_bytes_new(p.data.data(), p.data.size());
    GPtr<GCabFile> file(gcab_file_new_with_bytes(p.name.c_str(), bytes));
    // The file object holds its own reference to the bytes, so this one can go at once.
    g_bytes_unref(bytes);
    guint32 attributes = GCAB_FILE_ATTRIBUTE_ARCH;
    if (p.readOnly) attributes |= GCAB_FILE_ATTRIBUTE_RDONLY;
    if (!IsAsciiText(p.name)) attributes |= GCAB_FILE_ATTRIBUTE_NAME_IS_UTF;
    gcab_file_set_attributes(file.get(), attributes);
    // GLib gives null for a time it cannot represent; the file is then packed without a date being
    // set here.
    if (GDateTime* time = g_date_time_new_from_unix_local(p.modified)) {
      gcab_file_set_date_time(file.get(), time);
      g_date_time_unref(time);
    }
    if (!gcab_folder_add_file(folder, file.get(), FALSE, nullptr, &error)) {
      if (error) g_error_free(error);
      return kCompress;
    }
    progress.sizes[p.name] = static_cast<std::int64_t>(p.data.size());
  }
  if (!gcab_cabinet_add_folder(cabinet.get(), folder, &error)) {
    if (error) g_error_free(error);
    return kCompress;
  }
  GPtr<GOutputStream> stream(g_memory_output_stream_new_resizable());
  const gboolean written =
      gcab_cabinet_write(cabinet.get(), stream.get(), FileWritten, nullptr, &progress, nullptr, &error);
  if (error) g_error_free(error);
  if (!written || !g_output_stream_close(stream.get(), nullptr, nullptr)) return kCompress;
  auto* memory = G_MEMORY_OUTPUT_STREAM(stream.get());
  // Copied out because the stream frees its buffer when it is released on return. The data size is
  // the number of bytes written, not the buffer's larger capacity.
  out.assign(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
             g_memory_output_stream_get_data_size(memory));
  return kNoError;
}

}  // namespace

std::string ErrorText(int code) {
  switch (code) {
    case kNoError: return "No error";
    case kOpenFile: return "Failure opening file to be stored in cabinet";
    case kReadFile: return "Failure reading file to be stored in cabinet";
    case kNoMemory: return "Insufficient memory in FCI";
    case kTempFile: return "Could not create a temporary file";
    case kUnknownCompression: return "Unknown compression type";
    case kCreateCabinet: return "Could not create cabinet file";
    case kAborted: return "Client requested abort";
    case kCompress: return "Failure compressing data";
    default: return "Unknown error";
  }
}

WriteResult WriteCabinet(std::string_view cabinet, const std::vector<SourceFile>& files, Compression compression,
                         const Progress& progress) {
  int comptype = GCAB_COMPRESSION_NONE;
  switch (compression) {
    case Compression::None: comptype = GCAB_COMPRESSION_NONE; break;
    case Compression::MSZIP: comptype = GCAB_COMPRESSION_MSZIP; break;
    case Compression::LZX: return {kUnknownCompression, 0};  // the library writes no LZX
  }

  WriteResult result;
  std::vector<Packed> packed;
  for (const SourceFile& source : files) {
    Packed p;
    if (!ReadSource(source, p, result)) return result;
    // The earlier entry is removed and the later one goes to the end, so the sources a, b, a are
    // packed as b, then the second a. The match is exact, so names differing in case stay
    // separate.
    auto same = std::find_if(packed.begin(), packed.end(), [&](const Packed& f) { return f.name == p.name; });
    if (same != packed.end()) packed.erase(same);
    packed.push_back(std::move(p));
  }

  WriteProgress written{&progress, {}, 0, 0};
  // Summed after duplicates are dropped; counting a replaced file would keep pos from reaching
  // tot.
  for (const Packed& p : packed) written.tot += static_cast<std::int64_t>(p.data.size());
  std::string data;
  if (const int code = Pack(packed, comptype, written, data); code != kNoError) return {code, 0};
  // Nothing has touched the target path until here, so earlier failures return with an existing
  // cabinet unchanged.
  if (!os::Fs().AtomicWrite(cabinet, data)) return {kCreateCabinet, os::LastError()};
  return result;
}

}  // namespace kiri::cab
