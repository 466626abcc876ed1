#include "app/foundation/CABFile.h"

#include <libgcab.h>

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>

#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/ui/Dialogs.h"

namespace kiri {
namespace {

// One packed file, read whole before the cabinet is written.
struct Packed {
  std::string name;  // UTF-8, as stored
  std::string data;
  std::int64_t modified = 0;
  bool readOnly = false;
};

template <class T>
struct GUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// The system's reason for a failed file call, shown as the cabinet interface's
// callbacks show it.
void ShowSystemError(int error) {
  MessageBox(Utf8ToCp932(std::generic_category().message(error)), "Error", TMsgButtons::OK, TMsgIcon::Warning);
}

// Windows-style wildcards over a name, ASCII letters in any case.
bool Matches(std::string_view mask, std::string_view name) {
  if (mask == "*.*" || mask == "*") return true;
  std::size_t m = 0, n = 0, star = std::string_view::npos, resume = 0;
  auto same = [](char a, char b) { return CompareTextAscii(std::string_view(&a, 1), std::string_view(&b, 1)) == 0; };
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || same(mask[m], name[n]))) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

// The byte offset just after the last separator that is a whole character.
std::size_t NameStart(std::string_view path) {
  std::size_t start = 0;
  ForEachChar(path, [&](std::size_t i, std::size_t n) {
    if (n == 1 && (path[i] == '\\' || path[i] == '/')) start = i + 1;
  });
  return start;
}

Packed ReadSource(const TCABFileEntry& entry) {
  os::FileSystem& fs = os::Fs();
  Packed p;
  p.name = Cp932ToUtf8(CabStoredName(entry));
  const auto attributes = fs.Attributes(entry.Name);
  const os::Handle h =
      attributes && !attributes->directory ? fs.Open(entry.Name, os::Access::Read, os::Share::Shared, false)
                                           : os::kInvalidHandle;
  if (h == os::kInvalidHandle) throw ECABFileError(1);
  p.modified = attributes->modifiedUnix;
  p.readOnly = attributes->readOnly;
  char buffer[65536];
  for (;;) {
    const std::int32_t n = fs.Read(h, buffer, static_cast<std::int32_t>(sizeof buffer));
    if (n < 0) {
      const int error = os::LastError();
      fs.Close(h);
      ShowSystemError(error);
      throw ECABFileError(2);
    }
    if (n == 0) break;
    p.data.append(buffer, static_cast<std::size_t>(n));
  }
  fs.Close(h);
  return p;
}

struct WriteProgress {
  TCABFile* cab;
  std::map<std::string, std::int64_t> sizes;
  std::int64_t pos = 0;
  std::int64_t tot = 0;
};

gboolean FileWritten(GCabFile* file, gpointer user) {
  auto* w = static_cast<WriteProgress*>(user);
  auto it = w->sizes.find(gcab_file_get_name(file));
  if (it != w->sizes.end()) w->pos += it->second;
  if (w->cab->OnCompressProgress) w->cab->OnCompressProgress(*w->cab, w->pos, w->tot);
  return TRUE;
}

}  // namespace

std::string CabErrorText(int code) {
  switch (code) {
    case 0: return "No error";
    case 1: return "Failure opening file to be stored in cabinet";
    case 2: return "Failure reading file to be stored in cabinet";
    case 3: return "Insufficient memory in FCI";
    case 4: return "Could not create a temporary file";
    case 5: return "Unknown compression type";
    case 6: return "Could not create cabinet file";
    case 7: return "Client requested abort";
    case 8: return "Failure compressing data";
    default: return "Unknown error";
  }
}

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
    if (name.empty() || name[0] == '.' || !Matches(pattern, name)) continue;
    const auto a = os::Fs().Attributes(folder + name);
    if (a && !a->directory) names.push_back(std::move(name));
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; });
  for (std::string& name : names) Add(folder + name, std::string(relPath));
}

std::string CabStoredName(const TCABFileEntry& entry) {
  const std::string file = entry.Name.substr(NameStart(entry.Name));
  if (entry.RelPath.empty()) return file;
  const bool endsInSeparator = entry.RelPath.back() == '\\' && !IsSecondByteAt(entry.RelPath, entry.RelPath.size() - 1);
  return entry.RelPath + (endsInSeparator ? "" : "\\") + file;
}

bool TCABFile::MakeCabinet() {
  int comptype = GCAB_COMPRESSION_NONE;
  switch (CompressionType) {
    case TCompressionType::typNone: comptype = GCAB_COMPRESSION_NONE; break;
    case TCompressionType::typMSZIP: comptype = GCAB_COMPRESSION_MSZIP; break;
    case TCompressionType::typLZX: throw ECABFileError(5);  // the library writes no LZX
  }

  WriteProgress progress{this, {}, 0, 0};
  for (int i = 0; i < CABFileContents.Count(); ++i)
    if (auto a = os::Fs().Attributes(CABFileContents.Items(i).Name); a && !a->directory) progress.tot += a->size;

  // A name given twice keeps the later file, as extracting a cabinet that held both would.
  std::vector<Packed> files;
  for (int i = 0; i < CABFileContents.Count(); ++i) {
    Packed p = ReadSource(CABFileContents.Items(i));
    auto same = std::find_if(files.begin(), files.end(), [&](const Packed& f) { return f.name == p.name; });
    if (same != files.end()) files.erase(same);
    files.push_back(std::move(p));
  }

  GPtr<GCabCabinet> cabinet(gcab_cabinet_new());
  GCabFolder* folder = gcab_folder_new(comptype);
  if (!folder) throw ECABFileError(5);
  GPtr<GCabFolder> folderOwner(folder);
  for (const Packed& p : files) {
    GBytes* bytes = g_bytes_new(p.data.data(), p.data.size());
    GPtr<GCabFile> file(gcab_file_new_with_bytes(p.name.c_str(), bytes));
    g_bytes_unref(bytes);
    guint32 attributes = GCAB_FILE_ATTRIBUTE_ARCH;
    if (p.readOnly) attributes |= GCAB_FILE_ATTRIBUTE_RDONLY;
    if (!IsAsciiText(p.name)) attributes |= GCAB_FILE_ATTRIBUTE_NAME_IS_UTF;
    gcab_file_set_attributes(file.get(), attributes);
    GDateTime* time = g_date_time_new_from_unix_local(p.modified);
    if (time) {
      gcab_file_set_date_time(file.get(), time);
      g_date_time_unref(time);
    }
    GError* error = nullptr;
    if (!gcab_folder_add_file(folder, file.get(), FALSE, nullptr, &error)) {
      if (error) g_error_free(error);
      throw ECABFileError(8);
    }
    progress.sizes[p.name] = static_cast<std::int64_t>(p.data.size());
  }
  GError* error = nullptr;
  if (!gcab_cabinet_add_folder(cabinet.get(), folder, &error)) {
    if (error) g_error_free(error);
    throw ECABFileError(8);
  }
  GPtr<GOutputStream> out(g_memory_output_stream_new_resizable());
  const gboolean written =
      gcab_cabinet_write(cabinet.get(), out.get(), FileWritten, nullptr, &progress, nullptr, &error);
  if (error) g_error_free(error);
  if (!written || !g_output_stream_close(out.get(), nullptr, nullptr)) throw ECABFileError(8);
  auto* memory = G_MEMORY_OUTPUT_STREAM(out.get());
  const std::string_view data(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                              g_memory_output_stream_get_data_size(memory));
  if (!os::Fs().AtomicWrite(CABFile, data)) {
    ShowSystemError(os::LastError());
    throw ECABFileError(6);
  }
  return true;
}

}  // namespace kiri
