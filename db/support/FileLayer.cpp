// The engine's file layer: lock objects, buffer growth, the shared file objects
// (memory and disk), the process's file list with its copies, the handler base of
// the table files and the few system wrappers the engine uses.

#include "db/support/FileLayer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "db/support/EngineError.h"
#include "db/support/LibraryContext.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// Error codes travel negated because the same return value also carries handle ids and byte
// counts, which are zero or positive. A caller tests for a result below 0 and TFileHandler::Raise
// turns the sign back.
constexpr std::int32_t Negated(TEngineErrorCode code) { return -static_cast<std::int32_t>(code); }

// The mapped code of the thread's last OS error, negated.
std::int32_t NegatedLastOSError() { return Negated(MapLastOSError()); }

// The cast matters where char is signed: the bytes of two-byte characters from 0x80 up would
// otherwise compare as negative and be trimmed as control characters.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Blanks and control characters never occur inside a two-byte character, so
// trimming them by byte keeps characters whole.
std::string_view TrimBlanks(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsBlankOrControl(s[b])) ++b;
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Installed once by the engine's compression; read by every compressed copy.
TMutex gCompressorMutex;
TCopyBlockCompressor gCompressor KIRI_GUARDED_BY(gCompressorMutex);

TCopyBlockCompressor CurrentCompressor() {
  // Returns a copy, so the mutex is held only for the copying and not while a block is being
  // compressed.
  TMutexLock guard(gCompressorMutex);
  return gCompressor;
}

}  // namespace

// --- Lock objects ----------------------------------------------------------------

std::unique_ptr<TEngineLock> AllocateLock() { return std::make_unique<TEngineLock>(); }
// Empty because the lock is ready once AllocateLock has constructed it, and DisposeLock ends it by
// destroying it. The same holds for FinalizeLock.
void InitializeLock(TEngineLock*) {}
void AcquireLock(TEngineLock* lock) { lock->lock(); }
void ReleaseLock(TEngineLock* lock) { lock->unlock(); }
void FinalizeLock(TEngineLock*) {}
void DisposeLock(std::unique_ptr<TEngineLock>& lock) { lock.reset(); }

// --- Buffer growth ---------------------------------------------------------------

void EnsureBufferSize(std::int32_t size, std::int32_t step, std::unique_ptr<char[]>& buffer,
                      std::int32_t& capacity) {
  // Size 0 or less frees the block, while a smaller positive size never shrinks it. TMemoryFile
  // relies on both: creation and truncation to 0 release the memory, and other truncations keep
  // it.
  if (size <= 0) {
    buffer.reset();
    capacity = 0;
    return;
  }
  // Rounds up to a whole number of steps in 64 bits, so the sum cannot overflow: size 5000 with
  // step 4096 gives 9095 / 4096 = 2 steps, or 8192 bytes. A step of 0 or less counts as 1.
  std::int64_t unit = step > 0 ? step : 1;
  std::int64_t wanted = (static_cast<std::int64_t>(size) + unit - 1) / unit * unit;
  // The limit applies to the rounded size, so a request just below INT32_MAX can fail although the
  // size itself would fit. Buffer and capacity are still unchanged at this point.
  if (wanted > INT32_MAX) throw std::bad_alloc();
  if (capacity >= wanted) return;
  auto grown = std::make_unique<char[]>(static_cast<std::size_t>(wanted));  // zero-filled
  if (buffer && capacity > 0) std::memcpy(grown.get(), buffer.get(), static_cast<std::size_t>(capacity));
  buffer = std::move(grown);
  capacity = static_cast<std::int32_t>(wanted);
}

// --- TAbstractFile ---------------------------------------------------------------

TAbstractFile::TAbstractFile() = default;
TAbstractFile::~TAbstractFile() = default;

// The public methods take the object's mutex and hand over to the Locked method of the same name.
// Code that already holds Section must call the Locked form directly instead of taking the mutex a
// second time.
int TAbstractFile::IndexOfHandle(std::int32_t id) const {
  TMutexLock lock(Section);
  return IndexOfHandleLocked(id);
}

std::int64_t TAbstractFile::GetSize(std::int32_t id) {
  TMutexLock lock(Section);
  return GetSizeLocked(id);
}

std::int32_t TAbstractFile::CreateFileHandle() {
  TMutexLock lock(Section);
  return CreateFileHandleLocked();
}

std::int32_t TAbstractFile::OpenFileHandle() {
  TMutexLock lock(Section);
  return OpenFileHandleLocked();
}

void TAbstractFile::CloseFileHandle(std::int32_t id) {
  TMutexLock lock(Section);
  CloseFileHandleLocked(id);
}

std::int32_t TAbstractFile::Rename(std::string_view newName) {
  TMutexLock lock(Section);
  return RenameLocked(newName);
}

std::int32_t TAbstractFile::Delete() {
  TMutexLock lock(Section);
  return DeleteLocked();
}

std::int32_t TAbstractFile::Read(std::int32_t id, void* buffer, std::int32_t count) {
  TMutexLock lock(Section);
  return ReadLocked(id, buffer, count);
}

std::int32_t TAbstractFile::Write(std::int32_t id, const void* buffer, std::int32_t count) {
  TMutexLock lock(Section);
  return WriteLocked(id, buffer, count);
}

bool TAbstractFile::Flush(std::int32_t id) {
  TMutexLock lock(Section);
  return FlushLocked(id);
}

std::int64_t TAbstractFile::Seek(std::int32_t id, int origin, std::int64_t offset) {
  TMutexLock lock(Section);
  return SeekLocked(id, origin, offset);
}

// Seek and read happen under one hold of the mutex, so no other thread can move the position
// between the two. Separate calls to Seek and Read do not give that.
std::int32_t TAbstractFile::ReadAt(std::int32_t id, std::int64_t offset, void* buffer, std::int32_t count) {
  TMutexLock lock(Section);
  return ReadAtLocked(id, offset, buffer, count);
}

std::int32_t TAbstractFile::WriteAt(std::int32_t id, std::int64_t offset, const void* buffer, std::int32_t count) {
  TMutexLock lock(Section);
  return WriteAtLocked(id, offset, buffer, count);
}

bool TAbstractFile::LockRange(std::int32_t id, std::int64_t start, std::int64_t length) {
  TMutexLock lock(Section);
  return LockRangeLocked(id, start, length);
}

bool TAbstractFile::UnlockRange(std::int32_t id, std::int64_t start, std::int64_t length) {
  TMutexLock lock(Section);
  return UnlockRangeLocked(id, start, length);
}

int TAbstractFile::IndexOfHandleLocked(std::int32_t id) const {
  Section.AssertHeld();
  // OpenCount and the number of entries in Handles move together: AddHandle raises both and
  // CloseFileHandleLocked lowers both.
  if (OpenCount == 0) return -1;
  for (std::size_t i = 0; i < Handles.size(); ++i) {
    if (Handles[i].Id == id) return static_cast<int>(i);
  }
  return -1;
}

std::int64_t TAbstractFile::GetSizeLocked(std::int32_t) {
  Section.AssertHeld();
  return Size;
}

std::int32_t TAbstractFile::AddHandle() {
  Section.AssertHeld();
  // Checked before anything is changed, so a refused handle leaves the object as it was. At most
  // 32767 handles are open at a time; ids keep counting up and are not handed out again after a
  // close.
  if (OpenCount == INT16_MAX || LastHandleId == INT32_MAX) return Negated(KIRI_OSEMFILE);
  ++OpenCount;
  ++LastHandleId;
  Handles.push_back({LastHandleId, 0});
  return LastHandleId;
}

std::int32_t TAbstractFile::CreateFileHandleLocked() {
  Section.AssertHeld();
  Size = 0;
  return AddHandle();
}

std::int32_t TAbstractFile::OpenFileHandleLocked() { return AddHandle(); }

void TAbstractFile::CloseFileHandleLocked(std::int32_t id) {
  int index = IndexOfHandleLocked(id);
  // An unknown or already closed id is ignored, which keeps a second close from lowering OpenCount
  // for a handle that someone else still uses.
  if (index < 0) return;
  Handles.erase(Handles.begin() + index);
  --OpenCount;
}

std::int32_t TAbstractFile::RenameLocked(std::string_view newName) {
  Section.AssertHeld();
  FileName.assign(newName);
  return 0;
}

std::int32_t TAbstractFile::DeleteLocked() { return 0; }

bool TAbstractFile::FlushLocked(std::int32_t) { return true; }

// Origin 0 counts from the start, 1 from the current position, 2 from the end. With size 100 and
// position 40, an offset of -10 is refused for origin 0, gives 30 for origin 1 and 90 for origin
// 2. A target beyond the end is accepted, and the file does not grow until something is written
// there.
std::int64_t TAbstractFile::SeekLocked(std::int32_t id, int origin, std::int64_t offset) {
  int index = IndexOfHandleLocked(id);
  if (index < 0) return 0;
  std::int64_t& position = Handles[static_cast<std::size_t>(index)].Position;
  std::int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position; break;
    case 2: base = Size; break;
    default: return -1;
  }
  std::int64_t target;
  // A position before the start (or past the 64-bit range) is refused and the
  // position stays where it was.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  position = target;
  return target;
}

std::int32_t TAbstractFile::ReadAtLocked(std::int32_t id, std::int64_t offset, void* buffer, std::int32_t count) {
  Section.AssertHeld();
  // The seek must land exactly on the offset, or the read would take bytes from another place. The
  // handle's position is moved for good: afterwards it stands behind the bytes read, not where it
  // was before the call.
  if (offset < 0 || SeekLocked(id, 0, offset) != offset) return -1;
  return ReadLocked(id, buffer, count);
}

std::int32_t TAbstractFile::WriteAtLocked(std::int32_t id, std::int64_t offset, const void* buffer,
                                          std::int32_t count) {
  Section.AssertHeld();
  if (offset < 0 || SeekLocked(id, 0, offset) != offset) return -1;
  return WriteLocked(id, buffer, count);
}

bool TAbstractFile::LockRangeLocked(std::int32_t, std::int64_t start, std::int64_t length) {
  Section.AssertHeld();
  std::int64_t last;
  // The last byte is inclusive, so bytes 100 to 109 are start 100 and length 10. A range whose end
  // passes the 64-bit limit is refused.
  if (__builtin_add_overflow(start, length - 1, &last)) return false;
  // A range that begins inside the new one.
  auto next = Locks.lower_bound(start);
  // Against a held range of 100 to 109, a request for 95 to 104 finds 100 at or below 104 and is
  // refused. The handle id plays no part, so a second request through the same handle conflicts
  // too.
  if (next != Locks.end() && next->first <= last) return false;
  // A range that holds the new one's first byte: ranges of bytes never overlap,
  // so only the nearest one before it (passing empty ones) can.
  for (auto it = Locks.upper_bound(start); it != Locks.begin();) {
    // Against a held range of 100 to 109, a request at 105 steps back to the entry at 100, whose
    // last byte 109 is not below 105, and is refused. A request at 110 passes. Empty entries hold
    // no byte and are stepped over.
    --it;
    if (it->second.Length <= 0) continue;
    if (start <= it->second.Last) return false;
    break;
  }
  Locks.emplace(start, TLockEntry{start, last, length});
  return true;
}

bool TAbstractFile::UnlockRangeLocked(std::int32_t, std::int64_t start, std::int64_t length) {
  Section.AssertHeld();
  // Start and length must both match what was locked. Part of a range cannot be released, and two
  // neighbouring locks cannot be released as one.
  auto [first, end] = Locks.equal_range(start);
  for (auto it = first; it != end; ++it) {
    if (it->second.Length == length) {
      Locks.erase(it);
      return true;
    }
  }
  return false;
}

// --- TMemoryFile -----------------------------------------------------------------

std::int32_t TMemoryFile::CreateFileHandleLocked() {
  Section.AssertHeld();
  // The old block is freed before the base class sets Size to 0, so a file created again starts
  // without its earlier contents.
  EnsureBufferSize(0, kMemoryFileStep, Data, Capacity);
  return TAbstractFile::CreateFileHandleLocked();
}

std::int32_t TMemoryFile::ReadLocked(std::int32_t id, void* buffer, std::int32_t count) {
  int index = IndexOfHandleLocked(id);
  if (index < 0) return 0;
  if (count < 0) return -1;
  std::int64_t& position = Handles[static_cast<std::size_t>(index)].Position;
  // A position beyond the end, which SeekLocked permits, reads nothing and is left where it is.
  if (position < 0 || position > Size) return 0;
  // The count is cut at the end of the file: with size 100 and position 90, a read of 20 returns
  // 10 and leaves the position at 100, so the next read returns 0.
  std::int64_t n = std::min<std::int64_t>(count, Size - position);
  if (n > 0) std::memcpy(buffer, Data.get() + position, static_cast<std::size_t>(n));
  position += n;
  return static_cast<std::int32_t>(n);
}

std::int32_t TMemoryFile::WriteLocked(std::int32_t id, const void* buffer, std::int32_t count) {
  int index = IndexOfHandleLocked(id);
  if (index < 0) return 0;
  if (count < 0) return -1;
  std::int64_t& position = Handles[static_cast<std::size_t>(index)].Position;
  std::int64_t end = position + count;
  // The block's capacity is a 32-bit count.
  if (position < 0 || end > INT32_MAX) return -1;
  // Growth comes before any change to Size or the position, so a failed allocation returns -1 and
  // leaves the file's contents and length as they were.
  try {
    // A write of no bytes is the way this layer sets a file's length, so callers with nothing to
    // write must not call it by accident. At position 60 of a 100-byte file it leaves 60 bytes; at
    // position 150 it extends the file with 50 zero bytes.
    if (count == 0) {
      // Truncation (or extension) to the position.
      EnsureBufferSize(static_cast<std::int32_t>(position), kMemoryFileStep, Data, Capacity);
      if (position > Size) std::memset(Data.get() + Size, 0, static_cast<std::size_t>(position - Size));
      Size = position;
      return 0;
    }
    EnsureBufferSize(static_cast<std::int32_t>(end), kMemoryFileStep, Data, Capacity);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Bytes between the old end and a write beyond it read as zeros, not as what an
  // earlier truncation left in the block.
  if (position > Size) std::memset(Data.get() + Size, 0, static_cast<std::size_t>(position - Size));
  std::memcpy(Data.get() + position, buffer, static_cast<std::size_t>(count));
  // Overwriting inside the file keeps its length: 10 bytes written at 20 of a 100-byte file end at
  // 30, and Size stays 100.
  if (end > Size) Size = end;
  position = end;
  return count;
}

// --- TPhysicalFile ---------------------------------------------------------------

namespace {
// The name as the operating system gets it: list names match trimmed, so the
// disk name is trimmed too.
std::string DiskName(std::string_view name) { return std::string(TrimBlanks(name)); }
}  // namespace

// No other thread can reach an object being destroyed: the list frees it only
// with no handle left, under its own mutex.
TPhysicalFile::~TPhysicalFile() {
  // Throughout this class a handle above 0 is open and 0 means none, which is why each close is
  // followed by setting OSHandle to 0 while the object lives on.
  if (OSHandle > 0) os::Fs().Close(OSHandle);
}

std::int64_t TPhysicalFile::GetSizeLocked(std::int32_t) {
  Section.AssertHeld();
  if (OSHandle <= 0) return 0;
  return os::Fs().Size(OSHandle);
}

std::int32_t TPhysicalFile::CreateFileHandleLocked() {
  Section.AssertHeld();
  // An OS handle left from before is closed first, so that it neither leaks when OSHandle is
  // overwritten nor stands in the way of creating the file again.
  if (OSHandle > 0) {
    os::Fs().Close(OSHandle);
    OSHandle = 0;
  }
  os::Handle h = os::Fs().Create(DiskName(FileName), Temporary);
  if (h <= 0) return NegatedLastOSError();
  OSHandle = h;
  // A file just created by us is writable.
  ReadOnly = false;
  ReadOnlyByAttribute = false;
  // The base class hands out the id. If it cannot and no other id is open, no later
  // CloseFileHandleLocked would close the new OS handle, so it is closed here.
  std::int32_t id = TAbstractFile::CreateFileHandleLocked();
  if (id < 0 && OpenCount == 0) {
    os::Fs().Close(OSHandle);
    OSHandle = 0;
  }
  return id;
}

std::int32_t TPhysicalFile::OpenFileHandleLocked() {
  Section.AssertHeld();
  // Only the first handle opens the file in the operating system. Later ones share that OS handle,
  // and with it the access and share mode chosen then.
  if (OpenCount == 0) {
    std::string name = DiskName(FileName);
    ReadOnlyByAttribute = false;
    std::optional<os::FileAttributes> attributes = os::Fs().Attributes(name);
    if (!attributes) {
      // Without a recorded error there would be nothing to map to a failure code, so missing
      // attributes are reported as a file that does not exist.
      if (os::LastError() == 0) os::SetLastError(ENOENT);
      return NegatedLastOSError();
    }
    // ReadOnlyByAttribute separates a file marked read-only on disk from one that merely could not
    // be opened for writing, as in the fallback below.
    if (attributes->readOnly) {
      ReadOnly = true;
      ReadOnlyByAttribute = true;
    }
    os::Share share = Exclusive ? os::Share::Exclusive : os::Share::Shared;
    os::Handle h = os::Fs().Open(name, ReadOnly ? os::Access::Read : os::Access::ReadWrite, share, Temporary);
    if (h <= 0) {
      // The first attempt already asked for read access only, so a second one would gain nothing.
      if (ReadOnly) return NegatedLastOSError();
      // Not writable for some other reason: read-only is the best that can be had.
      h = os::Fs().Open(name, os::Access::Read, share, Temporary);
      if (h <= 0) return NegatedLastOSError();
      ReadOnly = true;
    }
    OSHandle = h;
  }
  std::int32_t id = AddHandle();
  if (id < 0 && OpenCount == 0 && OSHandle > 0) {
    os::Fs().Close(OSHandle);
    OSHandle = 0;
  }
  return id;
}

void TPhysicalFile::CloseFileHandleLocked(std::int32_t id) {
  // Without this test an unknown id would still reach the check below, which acts on the object's
  // OS handle and not on the id.
  if (IndexOfHandleLocked(id) < 0) return;
  TAbstractFile::CloseFileHandleLocked(id);
  // The OS handle goes with the last id. Until then closing one id must leave it open for the
  // others.
  if (OpenCount == 0 && OSHandle > 0) {
    os::Fs().Close(OSHandle);
    OSHandle = 0;
  }
}

std::int32_t TPhysicalFile::RenameLocked(std::string_view newName) {
  Section.AssertHeld();
  // FileName changes only after the disk rename has succeeded, so on failure the object still
  // matches the file under its old name.
  if (!os::Fs().Rename(DiskName(FileName), DiskName(newName))) return NegatedLastOSError();
  FileName.assign(newName);
  return 0;
}

std::int32_t TPhysicalFile::DeleteLocked() {
  Section.AssertHeld();
  if (!os::Fs().Delete(DiskName(FileName))) return NegatedLastOSError();
  return 0;
}

// The id is not used: the ids of one object share a single OS handle and therefore a single file
// position, unlike TMemoryFile, where each handle has its own. A caller that seeks and then reads
// must hold the mutex across both.
std::int32_t TPhysicalFile::ReadLocked(std::int32_t, void* buffer, std::int32_t count) {
  Section.AssertHeld();
  if (OSHandle <= 0 || count < 0) return -1;
  return os::Fs().Read(OSHandle, buffer, count);
}

std::int32_t TPhysicalFile::WriteLocked(std::int32_t, const void* buffer, std::int32_t count) {
  Section.AssertHeld();
  if (OSHandle <= 0 || count < 0) return -1;
  // Follows the layer's convention that a write of no bytes sets the length, so it must not be
  // passed on as an ordinary write.
  if (count == 0) return os::Fs().Truncate(OSHandle) ? 0 : -1;
  return os::Fs().Write(OSHandle, buffer, count);
}

bool TPhysicalFile::FlushLocked(std::int32_t) {
  Section.AssertHeld();
  return OSHandle > 0 && os::Fs().Flush(OSHandle);
}

std::int64_t TPhysicalFile::SeekLocked(std::int32_t, int origin, std::int64_t offset) {
  Section.AssertHeld();
  // The bounds keep the cast to os::SeekOrigin within the three origins used here. An unsuitable
  // origin fails with -1 before the system is asked.
  if (OSHandle <= 0 || origin < 0 || origin > 2) return -1;
  return os::Fs().Seek(OSHandle, static_cast<os::SeekOrigin>(origin), offset);
}

bool TPhysicalFile::LockRangeLocked(std::int32_t, std::int64_t start, std::int64_t length) {
  Section.AssertHeld();
  // Disk ranges are locked by the operating system and are not entered in the base class's Locks,
  // which serve files without an OS handle.
  return OSHandle > 0 && os::Fs().LockRange(OSHandle, start, length);
}

bool TPhysicalFile::UnlockRangeLocked(std::int32_t, std::int64_t start, std::int64_t length) {
  Section.AssertHeld();
  return OSHandle > 0 && os::Fs().UnlockRange(OSHandle, start, length);
}

// --- Names -----------------------------------------------------------------------

bool SameFileName(std::string_view a, std::string_view b) {
  // Case is ignored for ASCII letters only, so " Data.DB" and "DATA.db " name the same file. Names
  // of different length after trimming never match.
  a = TrimBlanks(a);
  b = TrimBlanks(b);
  if (a.size() != b.size()) return false;
  std::size_t i = 0;
  while (i < a.size()) {
    // Compared character by character because the second byte of a two-byte character can have the
    // value of an ASCII letter. The pairs 83 41 and 83 61 are different characters, yet folding
    // byte by byte would make them equal.
    std::size_t na = CharLenAt(a, i);
    std::size_t nb = CharLenAt(b, i);
    if (na != nb) return false;
    if (na == 1) {
      if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    } else if (a.substr(i, na) != b.substr(i, nb)) {
      return false;
    }
    i += na;
  }
  return true;
}

// --- TFileList -------------------------------------------------------------------

namespace {

// Mutexes of file objects this thread holds through handler sections: a list
// operation must find none (rule L2), or it could wait for the list while
// another thread in the list waits for the object.
thread_local int tSectionsHeld = 0;

void AssertNoSectionHeld() {
  // The assertion disappears in builds with NDEBUG, so callers must keep the rule themselves:
  // leave the handler's section before a list operation.
  assert(tSectionsHeld == 0 && "file list operation inside a handler's file section");
}

}  // namespace

void SetCopyBlockCompressor(TCopyBlockCompressor compressor) {
  TMutexLock guard(gCompressorMutex);
  gCompressor = std::move(compressor);
}

TFileList::TFileList() = default;
TFileList::~TFileList() = default;

TFileList::TFiles::iterator TFileList::FindEntry(std::string_view name, bool inMemory) {
  Section.AssertHeld();
  return std::find_if(Files.begin(), Files.end(), [&](const std::unique_ptr<TAbstractFile>& f) {
    // Memory and disk files are separate name spaces, so one name may be listed once in each. The
    // iterator is good only while the list's mutex stays held.
    return f->IsInMemory() == inMemory && SameFileName(f->FileName, name);
  });
}

TAbstractFile* TFileList::Find(std::string_view name, bool inMemory) {
  AssertNoSectionHeld();
  TMutexLock guard(Section);
  auto it = FindEntry(name, inMemory);
  // The pointer is returned after the mutex is released, and closing a disk file's last handle
  // frees its object. Keep the pointer only while a handle on the file is known to stay open.
  return it == Files.end() ? nullptr : it->get();
}

std::size_t TFileList::Count() {
  AssertNoSectionHeld();
  TMutexLock guard(Section);
  return Files.size();
}

namespace {
// The name is set before the object is opened or listed, because opening a disk file and FindEntry
// both depend on it.
std::unique_ptr<TAbstractFile> MakeFile(bool inMemory, std::string_view name) {
  std::unique_ptr<TAbstractFile> f;
  if (inMemory) {
    f = std::make_unique<TMemoryFile>();
  } else {
    f = std::make_unique<TPhysicalFile>();
  }
  f->FileName.assign(name);
  return f;
}
}  // namespace

std::int32_t TFileList::CreateFile(std::string_view name, bool inMemory, bool temporary, TAbstractFile*& file) {
  AssertNoSectionHeld();
  TMutexLock guard(Section);
  return CreateFileLocked(name, inMemory, temporary, file);
}

std::int32_t TFileList::CreateFileLocked(std::string_view name, bool inMemory, bool temporary,
                                         TAbstractFile*& file) {
  Section.AssertHeld();
  file = nullptr;
  auto it = FindEntry(name, inMemory);
  if (it != Files.end()) {
    TAbstractFile* f = it->get();
    TMutexLock fileGuard(f->Section);
    // Creating empties the file, so it is refused while anyone has it open. A listed file without
    // handles is reused, with its object and place in the list kept.
    if (f->OpenCount > 0) return Negated(KIRI_OSEACCES);
    f->Exclusive = true;
    f->Temporary = temporary;
    std::int32_t id = f->CreateFileHandleLocked();  // stays registered also on failure
    if (id >= 0) file = f;
    return id;
  }
  std::unique_ptr<TAbstractFile> f = MakeFile(inMemory, name);
  std::int32_t id;
  {
    // Nobody else can reach the new object yet, but the Locked methods require the mutex to be
    // held.
    TMutexLock fileGuard(f->Section);
    f->Exclusive = true;
    f->Temporary = temporary;
    id = f->CreateFileHandleLocked();
  }
  // A new object enters the list only after its file was created; on failure it is destroyed here
  // and no entry is left behind.
  if (id >= 0) {
    file = f.get();
    Files.push_back(std::move(f));
  }
  return id;
}

std::int32_t TFileList::OpenFile(std::string_view name, bool inMemory, bool temporary, bool exclusive,
                                 bool& readOnly, bool& readOnlyByAttribute, TAbstractFile*& file) {
  AssertNoSectionHeld();
  TMutexLock guard(Section);
  return OpenFileLocked(name, inMemory, temporary, exclusive, readOnly, readOnlyByAttribute, file);
}

std::int32_t TFileList::OpenFileLocked(std::string_view name, bool inMemory, bool temporary, bool exclusive,
                                       bool& readOnly, bool& readOnlyByAttribute, TAbstractFile*& file) {
  Section.AssertHeld();
  file = nullptr;
  auto it = FindEntry(name, inMemory);
  if (it != Files.end()) {
    TAbstractFile* f = it->get();
    TMutexLock fileGuard(f->Section);
    if (f->OpenCount > 0) {
      // Exclusive use works in both directions: an exclusive holder keeps others out, and an
      // exclusive request fails if someone is already in. Two shared opens pass.
      if (f->Exclusive || exclusive) return Negated(KIRI_OSEACCES);
    } else {
      // Mode flags change only while no handle is open, because the existing handles were granted
      // under the old ones.
      f->Exclusive = exclusive;
      f->Temporary = temporary;
    }
    std::int32_t id = f->OpenFileHandleLocked();
    readOnly = f->ReadOnly;
    readOnlyByAttribute = f->ReadOnlyByAttribute;
    if (id >= 0) file = f;
    return id;
  }
  // A memory file exists only as a list entry, so one that is not found cannot be opened and must
  // be created first.
  if (inMemory) return Negated(KIRI_OSENOENT);
  std::unique_ptr<TAbstractFile> f = MakeFile(false, name);
  std::int32_t id;
  {
    TMutexLock fileGuard(f->Section);
    f->Exclusive = exclusive;
    f->Temporary = temporary;
    id = f->OpenFileHandleLocked();
    readOnly = f->ReadOnly;
    readOnlyByAttribute = f->ReadOnlyByAttribute;
  }
  if (id >= 0) {
    file = f.get();
    Files.push_back(std::move(f));
  }
  return id;
}

std::int32_t TFileList::CloseFile(TAbstractFile* file, bool inMemory, std::int32_t handleId) {
  AssertNoSectionHeld();
  TMutexLock guard(Section);
  auto it = std::find_if(Files.begin(), Files.end(), [&](const std::unique_ptr<TAbstractFile>& f) {
    // The pointer is compared by address and not followed until it is found in the list, so a file
    // that has already been freed gives an error code. Memory files stay listed after their last
    // close, since the object holds their contents; DeleteFile removes them.
    return f.get() == file && f->IsInMemory() == inMemory;
  });
  if (it == Files.end()) return Negated(KIRI_OSENOENT);
  // Carries the outcome out of the inner block, because the object and its mutex must not be
  // destroyed while the guard still holds that mutex.
  bool lastClosed;
  {
    TMutexLock fileGuard((*it)->Section);
    if ((*it)->OpenCount == 0) return Negated(KIRI_OSENOENT);
    (*it)->CloseFileHandleLocked(handleId);
    lastClosed = (*it)->OpenCount == 0;
  }
  // With no handle left nothing but the list reaches the object, and the list's
  // mutex is held: it is freed unlocked.
  if (lastClosed && !inMemory) Files.erase(it);
  return 0;
}

std::int32_t TFileList::RenameFile(std::string_view oldName, bool inMemory, std::string_view newName) {
  AssertNoSectionHeld();
  TMutexLock guard(Section);
  auto it = FindEntry(oldName, inMemory);
  if (it != Files.end()) {
    TAbstractFile* f = it->get();
    TMutexLock fileGuard(f->Section);
    // The caller's own handle counts too: a file must be closed by everyone before it can be
    // renamed.
    if (f->OpenCount > 0) return Negated(KIRI_OSEACCES);
    if (inMemory) {
      // Two memory files under one name could never be told apart again.
      auto other = FindEntry(newName, true);
      if (other != Files.end() && other->get() != f) return Negated(KIRI_OSEACCES);
    }
    return f->RenameLocked(newName);
  }
  if (inMemory) return Negated(KIRI_OSENOENT);
  // An unlisted disk file is renamed through a temporary object that never enters the list, so the
  // result code is mapped as it is for listed files.
  TPhysicalFile transient;
  transient.FileName.assign(oldName);
  return transient.Rename(newName);
}

std::int32_t TFileList::DeleteFile(std::string_view name, bool inMemory) {
  AssertNoSectionHeld();
  TMutexLock guard(Section);
  auto it = FindEntry(name, inMemory);
  if (it != Files.end()) {
    std::int32_t result;
    {
      TMutexLock fileGuard((*it)->Section);
      if ((*it)->OpenCount > 0) return Negated(KIRI_OSEACCES);
      result = (*it)->DeleteLocked();
    }
    // The entry goes even if the disk delete failed, and the caller gets the error. A later
    // attempt then takes the path for unlisted files below. The guard's block has ended by now, as
    // the mutex is destroyed with the entry.
    Files.erase(it);
    return result;
  }
  if (inMemory) return Negated(KIRI_OSENOENT);
  TPhysicalFile transient;
  transient.FileName.assign(name);
  return transient.Delete();
}

bool TFileList::FileExists(std::string_view name, bool inMemory) {
  AssertNoSectionHeld();
  TMutexLock guard(Section);
  // A listed name counts as existing without a look at the disk. For memory files the list is the
  // sole authority.
  if (FindEntry(name, inMemory) != Files.end()) return true;
  return !inMemory && DiskFileExists(name);
}

namespace {

// Holds the mutexes of a copy's two objects, the one at the lower address first,
// so that no two copies can take a pair in opposite orders.
class KIRI_SCOPED_CAPABILITY TPairLock {
 public:
  TPairLock(TAbstractFile& a, TAbstractFile& b) KIRI_ACQUIRE(a.Section, b.Section)
      : first_(std::less<TAbstractFile*>()(&b, &a) ? &b : &a), second_(first_ == &a ? &b : &a) {
    // If both references are the same object its mutex is taken once, here and in the destructor.
    // second_ is computed from first_, so the two members must stay declared in this order.
    first_->Section.Lock();
    if (second_ != first_) second_->Section.Lock();
  }
  ~TPairLock() KIRI_RELEASE() {
    if (second_ != first_) second_->Section.Unlock();
    first_->Section.Unlock();
  }
  TPairLock(const TPairLock&) = delete;
  TPairLock& operator=(const TPairLock&) = delete;

 private:
  TAbstractFile* first_;
  TAbstractFile* second_;
};

}  // namespace

std::int32_t TFileList::CopyBlocks(TAbstractFile* source, std::int32_t sourceHandle, TAbstractFile* target,
                                   std::int32_t targetHandle, std::uint16_t progressStep,
                                   const TCopyProgress& progress, bool compress) {
  Section.AssertHeld();
  TPairLock pair(*source, *target);
  std::vector<char> buffer(kCopyBufferSize);
  std::vector<char> packed;
  // The function is copied once, so every block of a copy is packed by the same compressor even if
  // another is installed meanwhile.
  TCopyBlockCompressor compressor = compress ? CurrentCompressor() : TCopyBlockCompressor{};
  if (compress && !compressor) return Negated(KIRI_COMPRESS);

  // Seeking to the end yields the total for the progress figures; both files are then set to their
  // start, wherever their handles stood before.
  std::int64_t total = source->SeekLocked(sourceHandle, 2, 0);
  if (total < 0 || source->SeekLocked(sourceHandle, 0, 0) != 0) return Negated(KIRI_READERR);
  if (target->SeekLocked(targetHandle, 0, 0) != 0) return Negated(KIRI_WRITEERR);

  std::int64_t done = 0;
  int lastReported = 0;
  std::int32_t n;
  do {
    n = source->ReadLocked(sourceHandle, buffer.data(), kCopyBufferSize);
    if (n < 0) return Negated(KIRI_READERR);
    if (n == 0) break;
    if (compress) {
      packed.clear();
      if (!compressor(buffer.data(), n, packed) || packed.size() > INT32_MAX) return Negated(KIRI_COMPRESS);
      std::int32_t size = static_cast<std::int32_t>(packed.size());
      // A compressor may return no bytes for a block. That block is skipped, because a write of 0
      // bytes would set the target's length instead.
      if (size > 0 && target->WriteLocked(targetHandle, packed.data(), size) != size) {
        return Negated(KIRI_WRITEERR);
      }
    } else if (target->WriteLocked(targetHandle, buffer.data(), n) != n) {
      return Negated(KIRI_WRITEERR);
    }
    if (progress) {
      done += n;
      // Progress counts source bytes, so it runs the same with and without compression. The ratio
      // is capped at 1, and an empty total counts as complete.
      double ratio = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
      int percent = static_cast<int>(std::min(ratio, 1.0) * 100.0);
      // With step 10 and blocks of 4 percent, calls come at 12, 24, 36 and so on to 96; 100 is
      // below 106 and is not reported, so a receiver must not wait for it. Step 0 reports each
      // block.
      if (percent >= lastReported + progressStep) {
        // The callback runs with the list's mutex and both files' mutexes held, so it must not
        // call the list or use either file. An exception from it ends the copy.
        progress(static_cast<std::uint16_t>(percent));
        lastReported = percent;
      }
    }
  } while (n == kCopyBufferSize);
  // Nothing of the target's earlier contents may outlive the copy.
  if (target->WriteLocked(targetHandle, nullptr, 0) != 0) return Negated(KIRI_WRITEERR);
  return 0;
}

std::int32_t TFileList::CopyToFile(TAbstractFile* source, std::int32_t sourceHandle, std::uint16_t progressStep,
                                   const TCopyProgress& progress, bool compress, std::string_view targetName,
                                   bool inMemory) {
  AssertNoSectionHeld();
  TMutexLock guard(Section);
  // Tested before the target is created, since creation would already have emptied an existing
  // file by the time CopyBlocks found no compressor.
  if (compress && !CurrentCompressor()) return Negated(KIRI_COMPRESS);
  TAbstractFile* target = nullptr;
  std::int32_t targetHandle = CreateFileLocked(targetName, inMemory, false, target);
  if (targetHandle < 0) return targetHandle;
  std::int32_t result = Negated(KIRI_WRITEERR);
  try {
    result = CopyBlocks(source, sourceHandle, target, targetHandle, progressStep, progress, compress);
  } catch (...) {
    // CopyBlocks has released both mutexes by the time the exception arrives, so the public,
    // locking close is the right one. The target keeps whatever had been written.
    target->CloseFileHandle(targetHandle);
    throw;
  }
  target->CloseFileHandle(targetHandle);  // stays registered, closed
  return result;
}

std::int32_t TFileList::CopyFromFile(TAbstractFile* target, std::int32_t targetHandle, std::uint16_t progressStep,
                                     const TCopyProgress& progress, bool compress, std::string_view sourceName,
                                     bool inMemory) {
  AssertNoSectionHeld();
  TMutexLock guard(Section);
  if (compress && !CurrentCompressor()) return Negated(KIRI_COMPRESS);
  TAbstractFile* source = nullptr;
  bool readOnly = false;
  bool readOnlyByAttribute = false;
  std::int32_t sourceHandle =
      OpenFileLocked(sourceName, inMemory, false, true, readOnly, readOnlyByAttribute, source);
  if (sourceHandle < 0) return sourceHandle;
  std::int32_t result = Negated(KIRI_READERR);
  try {
    result = CopyBlocks(source, sourceHandle, target, targetHandle, progressStep, progress, compress);
  } catch (...) {
    source->CloseFileHandle(sourceHandle);
    throw;
  }
  source->CloseFileHandle(sourceHandle);  // stays registered, closed
  return result;
}

// --- The process's list ----------------------------------------------------------

TFileList* FileList() { return LibraryContext().Files(); }

TFileList& EngineFileList() {
  TFileList* list = FileList();
  // Raised before the list has been made or after it was destroyed. Code that must work then, such
  // as TFileHandler::CloseFile, uses FileList and tests for null.
  if (!list) RaiseEngineError(KIRI_NOTINITIALIZED);
  return *list;
}

void CreateFileList() { LibraryContext().MakeFileList(); }

void DestroyFileList() { LibraryContext().FreeFileList(); }

// --- TFileHandler ----------------------------------------------------------------

namespace {

// Runs the operation on the handler's file object with the object's mutex held:
// taken here, or already held by the handler's section (rule L4).
template <typename Operation>
auto WithFile(TAbstractFile& file, bool sectionHeld, Operation&& operation) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  // The flag must tell the truth about the calling thread: if it is true without the mutex being
  // held, the operation runs unprotected; if it is false although it is held, the mutex is taken
  // twice.
  if (sectionHeld) {
    file.Section.AssertHeld();
    return operation(file);
  }
  TMutexLock lock(file.Section);
  return operation(file);
}

}  // namespace

TFileHandler::~TFileHandler() {
  if (Open_) {
    // An exception must not leave a destructor, so a failing close is swallowed here.
    try {
      TFileHandler::CloseFile();
    } catch (...) {
    }
  }
  DropFileSection();
}

void TFileHandler::Raise(std::int32_t code) const {
  // Takes both forms: the negated codes that the list returns and the positive constants that the
  // handler's own methods pass.
  std::int32_t positive = code < 0 ? -code : code;
  RaiseTableError(static_cast<TEngineErrorCode>(positive), FileName_);
}

void TFileHandler::OpenFile() {
  if (Open_) return;
  TFileList& list = EngineFileList();
  // The list's mutex is released between this check and the open, so the file may vanish in
  // between; the result of the open is therefore tested as well.
  if (!list.FileExists(FileName_, InMemory_)) Raise(KIRI_OSENOENT);
  ReadOnlyByAttribute_ = false;
  TAbstractFile* file = nullptr;
  std::int32_t id = list.OpenFile(FileName_, InMemory_, Temporary_, Exclusive_, ReadOnly_, ReadOnlyByAttribute_, file);
  if (id < 0) Raise(id);
  // The handler's handle, object and open flag are set together after success, so a failed open
  // leaves the handler closed.
  HandleId_ = id;
  SharedFile_ = file;
  Open_ = true;
}

void TFileHandler::CloseFile() {
  // A section still held would be taken again by the close, and the object may
  // go with it.
  DropFileSection();
  // The list may already have been destroyed; the handler then just clears its own fields.
  if (HandleId_ != 0 && SharedFile_) {
    // -11010 (not registered or not open) is of no interest to a closing handler.
    if (TFileList* list = FileList()) list->CloseFile(SharedFile_, InMemory_, HandleId_);
  }
  SharedFile_ = nullptr;
  HandleId_ = 0;
  Open_ = false;
}

void TFileHandler::CreateFile() {
  TAbstractFile* file = nullptr;
  std::int32_t id = EngineFileList().CreateFile(FileName_, InMemory_, Temporary_, file);
  if (id < 0) Raise(id);
  HandleId_ = id;
  SharedFile_ = file;
  ReadOnly_ = false;
  ReadOnlyByAttribute_ = false;
  Open_ = true;
}

void TFileHandler::DeleteFile() {
  std::int32_t result = EngineFileList().DeleteFile(FileName_, InMemory_);
  if (result < 0) Raise(result);
}

void TFileHandler::RenameFile(std::string_view newName) {
  // The list refuses while a handle is open, this handler's own included, so close first.
  // FileName_ follows only after success.
  std::int32_t result = EngineFileList().RenameFile(FileName_, InMemory_, newName);
  if (result < 0) Raise(result);
  FileName_.assign(newName);
}

void TFileHandler::CopyToFile(std::string_view targetName, bool compress, const TCopyProgress& progress,
                              std::uint16_t progressStep) {
  // A handler that is not open copies nothing and reports no error. The copy's other end is of the
  // same kind as this file, because InMemory_ is passed for it too.
  if (!Open_ || !SharedFile_) return;
  std::int32_t result =
      EngineFileList().CopyToFile(SharedFile_, HandleId_, progressStep, progress, compress, targetName, InMemory_);
  if (result < 0) Raise(result);
}

void TFileHandler::CopyFromFile(std::string_view sourceName, bool compress, const TCopyProgress& progress,
                                std::uint16_t progressStep) {
  if (!Open_ || !SharedFile_) return;
  std::int32_t result =
      EngineFileList().CopyFromFile(SharedFile_, HandleId_, progressStep, progress, compress, sourceName, InMemory_);
  if (result < 0) Raise(result);
}

std::int32_t TFileHandler::ReadData(void* buffer, std::int32_t count, bool shortReadAllowed) {
  if (!SharedFile_) Raise(KIRI_READERR);
  std::int32_t n = WithFile(*SharedFile_, HoldsFileSection(), [&](TAbstractFile& f) KIRI_NO_THREAD_SAFETY_ANALYSIS {
    return f.ReadLocked(HandleId_, buffer, count);
  });
  // With short reads allowed the result may also be negative for a failed read, so such callers
  // must test for that and not just for fewer bytes.
  if ((n < 0 || n < count) && !shortReadAllowed) Raise(KIRI_READERR);
  return n;
}

void TFileHandler::WriteData(const void* buffer, std::int32_t count) {
  if (!SharedFile_) Raise(KIRI_WRITEERR);
  std::int32_t n = WithFile(*SharedFile_, HoldsFileSection(), [&](TAbstractFile& f) KIRI_NO_THREAD_SAFETY_ANALYSIS {
    return f.WriteLocked(HandleId_, buffer, count);
  });
  // A count of 0 sets the file's length at the current position and returns 0 on success, so it
  // does not raise.
  if (n < count || n < 0) Raise(KIRI_WRITEERR);
}

void TFileHandler::FlushData() {
  if (!SharedFile_) return;
  bool flushed = WithFile(*SharedFile_, HoldsFileSection(), [&](TAbstractFile& f) KIRI_NO_THREAD_SAFETY_ANALYSIS {
    return f.FlushLocked(HandleId_);
  });
  if (!flushed) Raise(KIRI_WRITEERR);
}

std::int32_t TFileHandler::ReadAt(std::int64_t offset, void* buffer, std::int32_t count) {
  if (!SharedFile_) return -1;
  return WithFile(*SharedFile_, HoldsFileSection(), [&](TAbstractFile& f) KIRI_NO_THREAD_SAFETY_ANALYSIS {
    return f.ReadAtLocked(HandleId_, offset, buffer, count);
  });
}

std::int32_t TFileHandler::WriteAt(std::int64_t offset, const void* buffer, std::int32_t count) {
  // Unlike WriteData, the offset forms raise nothing themselves: the caller must compare the
  // returned count with the one it asked for.
  if (!SharedFile_) return -1;
  return WithFile(*SharedFile_, HoldsFileSection(), [&](TAbstractFile& f) KIRI_NO_THREAD_SAFETY_ANALYSIS {
    return f.WriteAtLocked(HandleId_, offset, buffer, count);
  });
}

bool TFileHandler::LockOrUnlockRegion(bool lock, std::int64_t offset, std::int64_t length) {
  if (!SharedFile_) return false;
  return WithFile(*SharedFile_, HoldsFileSection(), [&](TAbstractFile& f) KIRI_NO_THREAD_SAFETY_ANALYSIS {
    return lock ? f.LockRangeLocked(HandleId_, offset, length) : f.UnlockRangeLocked(HandleId_, offset, length);
  });
}

std::int64_t TFileHandler::SeekTo(std::uint16_t origin, std::int64_t offset) {
  if (!SharedFile_) return 0;
  return WithFile(*SharedFile_, HoldsFileSection(), [&](TAbstractFile& f) KIRI_NO_THREAD_SAFETY_ANALYSIS {
    return f.SeekLocked(HandleId_, origin, offset);
  });
}

bool TFileHandler::TryFlush() {
  if (!SharedFile_) return false;
  return WithFile(*SharedFile_, HoldsFileSection(),
                  [&](TAbstractFile& f) KIRI_NO_THREAD_SAFETY_ANALYSIS { return f.FlushLocked(HandleId_); });
}

std::int64_t TFileHandler::GetSize() const {
  if (!SharedFile_) return -1;
  return WithFile(*SharedFile_, HoldsFileSection(),
                  [&](TAbstractFile& f) KIRI_NO_THREAD_SAFETY_ANALYSIS { return f.GetSizeLocked(HandleId_); });
}

std::int64_t TFileHandler::GetFileLength() {
  if (!SharedFile_) return 0;
  return WithFile(*SharedFile_, HoldsFileSection(), [&](TAbstractFile& f) KIRI_NO_THREAD_SAFETY_ANALYSIS {
    // Measures by seeking to the end and then restores the position. The three seeks run under one
    // hold of the mutex, so other users of the file do not see the position moved.
    std::int64_t position = f.SeekLocked(HandleId_, 1, 0);
    std::int64_t end = f.SeekLocked(HandleId_, 2, 0);
    f.SeekLocked(HandleId_, 0, position);
    return end;
  });
}

bool TFileHandler::Exists() { return EngineFileList().FileExists(FileName_, InMemory_); }

void TFileHandler::EnterFileSection() KIRI_NO_THREAD_SAFETY_ANALYSIS {
  if (!SharedFile_) return;
  // Calls nest and only the outermost takes the mutex. The depth belongs to the handler and not to
  // a thread, so while a section is open the handler must be used by the thread that entered it.
  if (SectionDepth++ > 0) return;
  SharedFile_->Section.Lock();
  ++tSectionsHeld;
}

void TFileHandler::LeaveFileSection() KIRI_NO_THREAD_SAFETY_ANALYSIS {
  if (!SharedFile_ || SectionDepth == 0) return;
  // Each enter needs its own leave; the mutex is released by the last one. It must run on the
  // entering thread, because both the mutex and tSectionsHeld belong to that thread.
  if (--SectionDepth > 0) return;
  --tSectionsHeld;
  SharedFile_->Section.Unlock();
}

void TFileHandler::DropFileSection() KIRI_NO_THREAD_SAFETY_ANALYSIS {
  if (SectionDepth == 0) return;
  // Ends the section at whatever depth it stands, so leaves that come afterwards find depth 0 and
  // do nothing.
  SectionDepth = 0;
  if (!SharedFile_) return;
  --tSectionsHeld;
  SharedFile_->Section.Unlock();
}

// --- System wrappers ------------------------------------------------------------

bool DiskFileExists(std::string_view name) {
  // Trimmed in the same way as for opening, so that the check and the open refer to one file. A
  // directory of that name does not count, nor does a name of blanks alone.
  std::string trimmed = DiskName(name);
  if (trimmed.empty()) return false;
  std::optional<os::FileAttributes> attributes = os::Fs().Attributes(trimmed);
  return attributes && !attributes->directory;
}

std::string GetWorkingDirectory() { return os::WorkingDirectory(); }

std::string GetTempDirectory() {
  std::string dir = os::PrivateTempDir();
  // In code page 932 the second byte of a two-byte character can be 5C, the backslash. A path
  // ending in such a character looks terminated but is not, and still gets its separator.
  if (dir.empty() || dir.back() != '\\' || IsSecondByteAt(dir, dir.size() - 1)) dir += '\\';
  return dir;
}

std::string GetMachineName() { return os::MachineName(); }

std::int32_t ReadLastOSError() { return os::LastError(); }
std::int32_t ReadLastSocketError() { return os::LastSocketError(); }

}  // namespace kiri
