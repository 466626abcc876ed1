#pragma once
// The engine's file layer. Every engine file (a table's .DAT, .IDX and .BLB, backup
// copies, result tables) is reached through a TFileHandler. A handler owns no OS
// file: while open it holds a logical handle on one shared file object, of which the
// process has exactly one per file name and kind:
//   TPhysicalFile  a disk file over one platform/os handle; its position is that
//                  handle's position, shared by every handler of the process;
//   TMemoryFile    one heap block, living only in this process.
// All file objects are owned by the process's one TFileList (held by the library
// context: CreateFileList or library start-up, DestroyFileList or shut-down);
// every create, open, close, rename, copy, delete and existence test goes through it.
//
// Rules:
//  1. Names match after trimming blanks and control characters at both ends and
//     without regard to ASCII letter case (two-byte characters compare whole and
//     exactly); the kind (disk or memory) is part of the match.
//  2. Handle ids of an object start at 1 and are never reused within its life.
//  3. A disk file object is freed at its last close; a memory file object stays
//     registered with its contents until TFileList::DeleteFile or the list's end.
//  4. File-object and list operations return failures as negated engine codes
//     (-11010 not found, -11013 in use, or the mapped OS error); TFileHandler raises
//     them positive with its FileName as the table context.
//
// Locks (any number of threads; one thread at a time per handler):
//  L1. The list and each file object have a mutex of their own (TMutex, never
//      re-entered). The list's Section guards the registry and every object's
//      FileName; an object's Section guards the rest of its state.
//  L2. Order: the list's mutex before any object's; of the two objects of a copy,
//      the one at the lower address first. No list operation runs while its
//      thread holds an object's mutex (a debug build checks this).
//  L3. Every public operation of a file object takes the object's mutex; the
//      ...Locked forms require it held and are what a locked operation calls
//      when it needs another one. ReadAt and WriteAt seek and transfer as one
//      step, so positioned transfers need nothing of their callers.
//  L4. A handler's section (EnterFileSection/LeaveFileSection, TFileSectionGuard)
//      holds its object's mutex over a seek and the transfer that uses it, so
//      that no other handler's seek comes between them. It re-enters per handler:
//      while the handler holds it, the handler's own transfers (SeekTo, ReadData,
//      WriteData, FlushData, ReadAt, WriteAt, GetFileLength, LockOrUnlockRegion)
//      run the object's Locked forms under the held mutex. Inside the section
//      nothing else may touch the object: neither another handler of the same
//      file nor a list operation (open, close, copy, ...). A handler closed while
//      holding its section releases it first.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Mutex.h"
#include "platform/os/Os.h"

namespace kiri {

// --- Lock objects ----------------------------------------------------------------

// The engine's lock objects (critical sections): each re-enters on the same
// thread, as the callers of these functions expect. The file layer's own
// sections are TMutex and never re-enter.
using TEngineLock = std::recursive_mutex;

std::unique_ptr<TEngineLock> AllocateLock();
void InitializeLock(TEngineLock* lock);  // the lock is ready once allocated; kept for callers
void AcquireLock(TEngineLock* lock);
void ReleaseLock(TEngineLock* lock);
void FinalizeLock(TEngineLock* lock);    // nothing to do before DisposeLock
void DisposeLock(std::unique_ptr<TEngineLock>& lock);

// --- Buffer growth ---------------------------------------------------------------

// The engine's growth rule for heap buffers. A size of 0 or less frees the buffer
// and sets the capacity to 0. Otherwise the size is rounded up to a multiple of the
// step; when the capacity is smaller the buffer grows to that size, contents kept
// and new bytes zeroed. Never shrinks. Throws std::bad_alloc when the rounded size
// does not fit in 32 bits.
void EnsureBufferSize(std::int32_t size, std::int32_t step, std::unique_ptr<char[]>& buffer,
                      std::int32_t& capacity);

// In-memory files grow in steps of this size.
constexpr std::int32_t kMemoryFileStep = 4096;
// Copies move this many bytes per call.
constexpr std::int32_t kCopyBufferSize = 65536;

// --- Shared file objects ---------------------------------------------------------

struct THandleEntry {
  std::int32_t Id = 0;
  std::int64_t Position = 0;  // memory files only
};

struct TLockEntry {
  std::int64_t Start = 0;
  std::int64_t Last = 0;  // Start + Length - 1
  std::int64_t Length = 0;
};

// One shared file object. Every public operation takes the object's Section; the
// Locked forms require it held (rule L3). The fields are public for the file
// list and for tests; touch them with Section held.
class TAbstractFile {
 public:
  TAbstractFile();
  virtual ~TAbstractFile();
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  // Position of the id in Handles; -1 when not open or unknown.
  int IndexOfHandle(std::int32_t id) const KIRI_EXCLUDES(Section);
  std::int64_t GetSize(std::int32_t id) KIRI_EXCLUDES(Section);
  // Creates the file empty and adds a logical handle; the new id or a negated code.
  std::int32_t CreateFileHandle() KIRI_EXCLUDES(Section);
  // Adds a logical handle; the new id or a negated code.
  std::int32_t OpenFileHandle() KIRI_EXCLUDES(Section);
  // Removes the handle entry (an unknown id changes nothing).
  void CloseFileHandle(std::int32_t id) KIRI_EXCLUDES(Section);
  // 0 or a negated code; on success FileName becomes the new name.
  std::int32_t Rename(std::string_view newName) KIRI_EXCLUDES(Section);
  std::int32_t Delete() KIRI_EXCLUDES(Section);  // 0 or a negated code
  // Bytes transferred, -1 on failure. A write of 0 bytes truncates at the position.
  std::int32_t Read(std::int32_t id, void* buffer, std::int32_t count) KIRI_EXCLUDES(Section);
  std::int32_t Write(std::int32_t id, const void* buffer, std::int32_t count) KIRI_EXCLUDES(Section);
  bool Flush(std::int32_t id) KIRI_EXCLUDES(Section);
  // Origin 0 start, 1 current, 2 end; the new position, -1 when refused (a negative
  // position or an unknown origin), 0 for an unknown handle id.
  std::int64_t Seek(std::int32_t id, int origin, std::int64_t offset) KIRI_EXCLUDES(Section);
  // A seek to the offset and the transfer, as one step under the object's
  // mutex, so that no other handler's seek comes between them. Bytes
  // transferred, -1 on failure (the seek included). A write of 0 bytes truncates.
  std::int32_t ReadAt(std::int32_t id, std::int64_t offset, void* buffer, std::int32_t count)
      KIRI_EXCLUDES(Section);
  std::int32_t WriteAt(std::int32_t id, std::int64_t offset, const void* buffer, std::int32_t count)
      KIRI_EXCLUDES(Section);
  bool LockRange(std::int32_t id, std::int64_t start, std::int64_t length) KIRI_EXCLUDES(Section);
  bool UnlockRange(std::int32_t id, std::int64_t start, std::int64_t length) KIRI_EXCLUDES(Section);

  // The same operations for a caller that holds Section.
  int IndexOfHandleLocked(std::int32_t id) const KIRI_REQUIRES(Section);
  virtual std::int64_t GetSizeLocked(std::int32_t id) KIRI_REQUIRES(Section);
  virtual std::int32_t CreateFileHandleLocked() KIRI_REQUIRES(Section);
  virtual std::int32_t OpenFileHandleLocked() KIRI_REQUIRES(Section);
  virtual void CloseFileHandleLocked(std::int32_t id) KIRI_REQUIRES(Section);
  virtual std::int32_t RenameLocked(std::string_view newName) KIRI_REQUIRES(Section);
  virtual std::int32_t DeleteLocked() KIRI_REQUIRES(Section);
  virtual std::int32_t ReadLocked(std::int32_t id, void* buffer, std::int32_t count) KIRI_REQUIRES(Section) = 0;
  virtual std::int32_t WriteLocked(std::int32_t id, const void* buffer, std::int32_t count)
      KIRI_REQUIRES(Section) = 0;
  virtual bool FlushLocked(std::int32_t id) KIRI_REQUIRES(Section);
  virtual std::int64_t SeekLocked(std::int32_t id, int origin, std::int64_t offset) KIRI_REQUIRES(Section);
  std::int32_t ReadAtLocked(std::int32_t id, std::int64_t offset, void* buffer, std::int32_t count)
      KIRI_REQUIRES(Section);
  std::int32_t WriteAtLocked(std::int32_t id, std::int64_t offset, const void* buffer, std::int32_t count)
      KIRI_REQUIRES(Section);
  virtual bool LockRangeLocked(std::int32_t id, std::int64_t start, std::int64_t length) KIRI_REQUIRES(Section);
  virtual bool UnlockRangeLocked(std::int32_t id, std::int64_t start, std::int64_t length) KIRI_REQUIRES(Section);

  virtual bool IsInMemory() const = 0;

  // Guards the object's state (below and in the derived classes).
  mutable TMutex Section;
  bool Exclusive KIRI_GUARDED_BY(Section) = false;
  bool ReadOnly KIRI_GUARDED_BY(Section) = false;
  bool ReadOnlyByAttribute KIRI_GUARDED_BY(Section) = false;
  bool Temporary KIRI_GUARDED_BY(Section) = false;
  // As first given (untrimmed). Changed only with the list's Section held as well
  // as this one, so that the list may read every name under its own mutex.
  std::string FileName;
  std::int64_t Size KIRI_GUARDED_BY(Section) = 0;  // memory files; disk files ask the system
  // Memory files: the locked ranges by their first byte (a long transaction holds
  // many, so finding one must not walk them all).
  std::multimap<std::int64_t, TLockEntry> Locks KIRI_GUARDED_BY(Section);
  std::int16_t OpenCount KIRI_GUARDED_BY(Section) = 0;
  std::vector<THandleEntry> Handles KIRI_GUARDED_BY(Section);
  std::int32_t LastHandleId KIRI_GUARDED_BY(Section) = 0;

 protected:
  // Adds a handle entry with the next id; the id, or -11012 when no id or count is left.
  std::int32_t AddHandle() KIRI_REQUIRES(Section);
};

// An in-memory file: one heap block of Capacity bytes, Size of them in use.
class TMemoryFile : public TAbstractFile {
 public:
  TMemoryFile() = default;
  std::int32_t CreateFileHandleLocked() override KIRI_REQUIRES(Section);
  std::int32_t ReadLocked(std::int32_t id, void* buffer, std::int32_t count) override KIRI_REQUIRES(Section);
  std::int32_t WriteLocked(std::int32_t id, const void* buffer, std::int32_t count) override
      KIRI_REQUIRES(Section);
  bool IsInMemory() const override { return true; }

  std::unique_ptr<char[]> Data KIRI_GUARDED_BY(Section);
  std::int32_t Capacity KIRI_GUARDED_BY(Section) = 0;
};

// A disk file over one platform/os handle, shared by all logical handles.
class TPhysicalFile : public TAbstractFile {
 public:
  TPhysicalFile() = default;
  ~TPhysicalFile() override;

  std::int64_t GetSizeLocked(std::int32_t id) override KIRI_REQUIRES(Section);
  std::int32_t CreateFileHandleLocked() override KIRI_REQUIRES(Section);
  std::int32_t OpenFileHandleLocked() override KIRI_REQUIRES(Section);
  void CloseFileHandleLocked(std::int32_t id) override KIRI_REQUIRES(Section);
  std::int32_t RenameLocked(std::string_view newName) override KIRI_REQUIRES(Section);
  std::int32_t DeleteLocked() override KIRI_REQUIRES(Section);
  std::int32_t ReadLocked(std::int32_t id, void* buffer, std::int32_t count) override KIRI_REQUIRES(Section);
  std::int32_t WriteLocked(std::int32_t id, const void* buffer, std::int32_t count) override
      KIRI_REQUIRES(Section);
  bool FlushLocked(std::int32_t id) override KIRI_REQUIRES(Section);
  std::int64_t SeekLocked(std::int32_t id, int origin, std::int64_t offset) override KIRI_REQUIRES(Section);
  bool LockRangeLocked(std::int32_t id, std::int64_t start, std::int64_t length) override KIRI_REQUIRES(Section);
  bool UnlockRangeLocked(std::int32_t id, std::int64_t start, std::int64_t length) override
      KIRI_REQUIRES(Section);
  bool IsInMemory() const override { return false; }

  os::Handle OSHandle KIRI_GUARDED_BY(Section) = 0;  // 0 when closed
};

// --- The file list ---------------------------------------------------------------

// Called during a copy with the percentage done.
using TCopyProgress = std::function<void(std::uint16_t percent)>;

// Compression of one copy block into out; false on failure. The engine's block
// compression installs itself here (SetCopyBlockCompressor); until then a copy
// with the compress flag fails with -15001.
using TCopyBlockCompressor = std::function<bool(const char* data, std::int32_t count, std::vector<char>& out)>;
void SetCopyBlockCompressor(TCopyBlockCompressor compressor);

class TFileList {
 public:
  TFileList();
  ~TFileList();
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // The new handle id; -11013 when the file is open; or a negated mapped OS error.
  std::int32_t CreateFile(std::string_view name, bool inMemory, bool temporary, TAbstractFile*& file)
      KIRI_EXCLUDES(Section);
  // The new handle id; -11010 for an unregistered memory file; -11013 on a sharing
  // conflict; or a negated mapped OS error.
  std::int32_t OpenFile(std::string_view name, bool inMemory, bool temporary, bool exclusive, bool& readOnly,
                        bool& readOnlyByAttribute, TAbstractFile*& file) KIRI_EXCLUDES(Section);
  // 0; -11010 when the object is not registered with that kind or has no open handle.
  std::int32_t CloseFile(TAbstractFile* file, bool inMemory, std::int32_t handleId) KIRI_EXCLUDES(Section);
  // 0; -11013 when the file is open (or, for a memory file, when another memory
  // file holds the new name); -11010 for an unregistered memory file; or a negated
  // mapped OS error.
  std::int32_t RenameFile(std::string_view oldName, bool inMemory, std::string_view newName)
      KIRI_EXCLUDES(Section);
  // 0; -11013 when open; -11010 for an unregistered memory file; or a negated mapped OS error.
  std::int32_t DeleteFile(std::string_view name, bool inMemory) KIRI_EXCLUDES(Section);
  bool FileExists(std::string_view name, bool inMemory) KIRI_EXCLUDES(Section);
  // Copies the source (an open handle) into a new file of the same kind; 0 or a
  // negated code (-9217 read failure, -9218 write failure, -15001 compression).
  std::int32_t CopyToFile(TAbstractFile* source, std::int32_t sourceHandle, std::uint16_t progressStep,
                          const TCopyProgress& progress, bool compress, std::string_view targetName,
                          bool inMemory) KIRI_EXCLUDES(Section);
  // Copies a file of the same kind into the target (an open handle), replacing
  // its contents; 0 or a negated code as CopyToFile.
  std::int32_t CopyFromFile(TAbstractFile* target, std::int32_t targetHandle, std::uint16_t progressStep,
                            const TCopyProgress& progress, bool compress, std::string_view sourceName,
                            bool inMemory) KIRI_EXCLUDES(Section);

  // Number of registered file objects.
  std::size_t Count() KIRI_EXCLUDES(Section);
  // The registered object of that name and kind, nullptr when none. A disk file
  // object stays valid only while a handle on it is open.
  TAbstractFile* Find(std::string_view name, bool inMemory) KIRI_EXCLUDES(Section);

 private:
  using TFiles = std::vector<std::unique_ptr<TAbstractFile>>;

  TFiles::iterator FindEntry(std::string_view name, bool inMemory) KIRI_REQUIRES(Section);
  std::int32_t CreateFileLocked(std::string_view name, bool inMemory, bool temporary, TAbstractFile*& file)
      KIRI_REQUIRES(Section);
  std::int32_t OpenFileLocked(std::string_view name, bool inMemory, bool temporary, bool exclusive,
                              bool& readOnly, bool& readOnlyByAttribute, TAbstractFile*& file)
      KIRI_REQUIRES(Section);
  // Holds both objects' mutexes (rule L2) over the whole copy.
  std::int32_t CopyBlocks(TAbstractFile* source, std::int32_t sourceHandle, TAbstractFile* target,
                          std::int32_t targetHandle, std::uint16_t progressStep, const TCopyProgress& progress,
                          bool compress) KIRI_REQUIRES(Section);

  // Guards Files and the FileName of every registered object; taken before any
  // object's mutex.
  TMutex Section;
  TFiles Files KIRI_GUARDED_BY(Section);
};

// Whether two file names are the same name for the file list.
bool SameFileName(std::string_view a, std::string_view b);

// The process's one file list, held by the library context; nullptr before
// CreateFileList (or library start) and after DestroyFileList (or library stop).
TFileList* FileList();
// The file list; raises 10758 (engine not initialized) when there is none.
TFileList& EngineFileList();
// Both safe to call from any thread; destroy only when no thread uses the list.
void CreateFileList();   // no effect when the list exists
void DestroyFileList();  // frees every file object

// --- Handlers --------------------------------------------------------------------

// The base of the table files: one logical handle on a shared file object.
// A derived class that overrides CloseFile closes itself in its own destructor.
// A handler is used by one thread at a time; its file object is shared.
class TFileHandler {
 public:
  TFileHandler() = default;
  virtual ~TFileHandler();
  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  virtual void OpenFile();
  virtual void CloseFile();
  virtual void CreateFile();
  virtual void DeleteFile();
  virtual void RenameFile(std::string_view newName);
  virtual void CopyToFile(std::string_view targetName, bool compress, const TCopyProgress& progress,
                          std::uint16_t progressStep);
  virtual void CopyFromFile(std::string_view sourceName, bool compress, const TCopyProgress& progress,
                            std::uint16_t progressStep);
  // Bytes read; raises 9217 on a short read unless allowed (then -1 reports a failure).
  virtual std::int32_t ReadData(void* buffer, std::int32_t count, bool shortReadAllowed = false);
  // Raises 9218 on a short write; a count of 0 truncates at the position.
  virtual void WriteData(const void* buffer, std::int32_t count);
  virtual void FlushData();

  // Positioned transfers that need no section of the caller (rule L3): bytes
  // transferred, -1 on failure; nothing is raised. A write of 0 bytes truncates
  // at the offset.
  std::int32_t ReadAt(std::int64_t offset, void* buffer, std::int32_t count);
  std::int32_t WriteAt(std::int64_t offset, const void* buffer, std::int32_t count);
  bool TruncateAt(std::int64_t offset) { return WriteAt(offset, nullptr, 0) == 0; }
  // The same for a flush (false on failure) and the file's size (-1 on failure,
  // no seek), for callers that raise with a context of their own.
  bool TryFlush();
  std::int64_t GetSize() const;

  bool LockOrUnlockRegion(bool lock, std::int64_t offset, std::int64_t length);
  std::int64_t SeekTo(std::uint16_t origin, std::int64_t offset);
  std::int64_t GetFileLength();
  bool Exists();
  // The handler's section (rule L4): holds the file object's mutex; re-enters
  // for this handler. No effect while closed. Each Enter needs its Leave; prefer
  // TFileSectionGuard.
  void EnterFileSection();
  void LeaveFileSection();
  bool HoldsFileSection() const { return SectionDepth > 0; }

  // --- Options: set while closed; the open or create uses them ---
  const std::string& GetFileName() const { return FileName_; }
  void SetFileName(std::string_view name) { FileName_.assign(name); }
  bool GetInMemory() const { return InMemory_; }
  void SetInMemory(bool inMemory) { InMemory_ = inMemory; }
  bool GetExclusive() const { return Exclusive_; }
  void SetExclusive(bool exclusive) { Exclusive_ = exclusive; }
  bool GetTemporary() const { return Temporary_; }
  void SetTemporary(bool temporary) { Temporary_ = temporary; }
  // Asked for before an open; after it, whether the file could only be opened read-only.
  bool GetReadOnly() const { return ReadOnly_; }
  void SetReadOnly(bool readOnly) { ReadOnly_ = readOnly; }

  // --- State of an open handler ---
  bool IsOpen() const { return Open_; }
  // The file carries the read-only attribute (known after an open).
  bool GetReadOnlyByAttribute() const { return ReadOnlyByAttribute_; }
  TAbstractFile* GetSharedFile() const { return SharedFile_; }
  std::int32_t GetHandleId() const { return HandleId_; }

 protected:
  [[noreturn]] void Raise(std::int32_t code) const;

 private:
  // Releases a section still held (a close inside it).
  void DropFileSection();

  std::string FileName_;
  bool InMemory_ = false;
  bool Exclusive_ = false;
  bool Temporary_ = false;
  bool ReadOnly_ = false;
  bool ReadOnlyByAttribute_ = false;
  bool Open_ = false;
  TAbstractFile* SharedFile_ = nullptr;
  std::int32_t HandleId_ = 0;
  int SectionDepth = 0;  // Enter minus Leave since the section was taken
};

// Holds a handler's shared file section over a seek and the transfer that uses it
// (rule L4). The table files move to ReadAt/WriteAt, which need none.
class TFileSectionGuard {
 public:
  explicit TFileSectionGuard(TFileHandler& file) : File(file) { File.EnterFileSection(); }
  ~TFileSectionGuard() { File.LeaveFileSection(); }
  TFileSectionGuard(const TFileSectionGuard&) = delete;
  TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

 private:
  TFileHandler& File;
};

// --- System wrappers ------------------------------------------------------------

// True when the name is an existing file that is not a directory.
bool DiskFileExists(std::string_view name);
std::string GetWorkingDirectory();  // the process's current folder, system form
std::string GetTempDirectory();     // the private temporary folder, ending with '\'
std::string GetMachineName();       // at most 15 bytes
std::int32_t ReadLastOSError();
std::int32_t ReadLastSocketError();

}  // namespace kiri
