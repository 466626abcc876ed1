#pragma once
// The one seam between the system and the operating system for files, byte-range
// locks, attributes and waits. Paths given to this layer are the system's own form:
// code page 932 bytes with '\' as separator. MapPath turns them into real UTF-8
// paths, resolving each name without regard to case when the exact name does not
// exist; new files are created with the name as written.
//
// Failures return false, -1 or an invalid handle and record the errno of the
// failure in a per-thread last error (LastError), which callers map to their own
// codes. Nothing here throws for an operating-system failure.
//
// Descriptors and locks (one process, any number of handles):
//  1. Each physical file (device and inode) has exactly one descriptor in the
//     process, opened O_CLOEXEC; every Handle on it has its own position and
//     transfers with pread/pwrite.
//  2. Byte-range locks are exclusive. Between processes they are open-file-
//     description locks (F_OFD_SETLK); inside the process a registry refuses a
//     lock that overlaps one held by any handle, as a second process would be
//     refused. Unlock must name exactly a range this handle locked.
//  3. Share modes: an exclusive open holds a write lock, a shared open a read lock,
//     on kShareLockByte, a byte beyond every range the locking protocol uses; an
//     exclusive open is refused while any other open exists (EBUSY), in this
//     process or another, and any open is refused while an exclusive one exists.
//  4. Closing the last handle of a file closes its descriptor, which frees every
//     lock the process held on it; a killed process loses its locks the same way.
//     Closing any handle frees the byte-range locks that handle took.
//  5. The descriptor is opened read/write unless the file is read-only (no write
//     permission bit) or the system refuses writing; handles then get the access
//     they asked for, checked on each call. On a read-only descriptor the system
//     grants only shared (read) locks, so such a descriptor takes the best it can:
//     it first tests that no other open file description holds any lock on the
//     range, then takes a read lock, which still refuses every writer's lock. Two
//     read-only descriptors racing for one byte may therefore both win; an
//     exclusive open on a read-only descriptor also marks kShareLockByte + 1, which
//     later opens test.
//
// Errors beyond the usual errno of the call: a refused byte-range lock EAGAIN; an
// unlock of a range this handle did not lock ENOLCK; a sharing conflict EBUSY
// (also Delete or Rename of a file open anywhere); a transfer on a handle without
// that access EBADF; a negative position EINVAL.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiri::os {

using Handle = std::int64_t;  // > 0 when valid
constexpr Handle kInvalidHandle = -1;

enum class Access { Read, Write, ReadWrite };
enum class Share { Exclusive, Shared };
enum class SeekOrigin : int { Begin = 0, Current = 1, End = 2 };

// The byte whose lock stands for the share mode of an open.
constexpr std::int64_t kShareLockByte = 0x7FFFFFFFFFFFFFF0LL;

// The permission bits of a file a call creates.
enum class FileMode {
  Normal,   // 0666 less the process's file-creation mask
  Private,  // 0600 whatever the mask: readable by the owner only, for secrets
};

struct FileAttributes {
  bool directory = false;
  bool readOnly = false;  // no write permission bit set (also for root)
  std::int64_t size = 0;
  std::int64_t modifiedUnix = 0;  // seconds since 1970
};

// The seam. The process has one current FileSystem (Fs()); tests put a double in
// its place with ScopedFileSystem.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file. A temporary open deletes the file when the last handle
  // on it closes. Refuses writing to a read-only file (EACCES), a directory (EISDIR).
  virtual Handle Open(std::string_view path, Access access, Share share, bool temporary) = 0;
  // Creates the file empty (truncating an existing one), opened read/write exclusively.
  // Refused while the file is open anywhere (EBUSY) or read-only (EACCES). The
  // temporary flag does not delete the file: a later temporary Open does.
  virtual Handle Create(std::string_view path, bool temporary) = 0;
  // Creates a file that must not exist yet (O_EXCL: of two creators one fails with
  // EEXIST; a name equal to an existing one without regard to case is refused too),
  // opened read/write exclusively, with the mode asked for.
  virtual Handle CreateNew(std::string_view path, FileMode mode) = 0;
  virtual bool Close(Handle h) = 0;

  virtual std::int64_t Seek(Handle h, SeekOrigin origin, std::int64_t offset) = 0;  // -1 on failure
  virtual std::int32_t Read(Handle h, void* buffer, std::int32_t count) = 0;        // bytes read, -1 on failure
  virtual std::int32_t Write(Handle h, const void* buffer, std::int32_t count) = 0; // bytes written, -1 on failure
  virtual bool Truncate(Handle h) = 0;  // at the handle's position
  virtual bool Flush(Handle h) = 0;
  virtual std::int64_t Size(Handle h) = 0;  // -1 on failure

  virtual bool LockRange(Handle h, std::int64_t offset, std::int64_t length) = 0;
  virtual bool UnlockRange(Handle h, std::int64_t offset, std::int64_t length) = 0;

  virtual std::optional<FileAttributes> Attributes(std::string_view path) = 0;  // nullopt when absent
  virtual bool SetReadOnly(std::string_view path, bool readOnly) = 0;
  // Refuses a read-only file (EACCES) and a file open anywhere (EBUSY).
  virtual bool Delete(std::string_view path) = 0;
  // Never replaces an existing file (EEXIST); a file open anywhere is refused (EBUSY).
  // A change of case only of the same file renames it.
  virtual bool Rename(std::string_view from, std::string_view to) = 0;
  // Renames from to to in one step, replacing to when it exists: a reader sees the
  // old file or the new one, never neither. A source open anywhere is refused (EBUSY).
  // Handles already open on the replaced file keep reading its old contents.
  virtual bool Replace(std::string_view from, std::string_view to) = 0;
  virtual bool CreateDirectory(std::string_view path) = 0;  // parents too; true when it exists
  virtual bool RemoveDirectory(std::string_view path) = 0;  // empty folders only
  // Names (code page 932) of the entries of a folder; empty on failure.
  virtual std::vector<std::string> List(std::string_view path) = 0;

  // Waits between lock retries; a test double returns at once.
  virtual void Sleep(int milliseconds) = 0;

  // Writes a file's whole contents so that it is never seen cut off: a temporary file
  // beside it is made with CreateNew, written, flushed, closed and put in its place
  // with Replace. On any failure the target stays as it was and the temporary file is
  // removed. The new file has the mode asked for, not the replaced one's. Built on the
  // calls above, so a fault double sees (and can fail) each step.
  bool AtomicWrite(std::string_view path, std::string_view content, FileMode mode = FileMode::Normal);
};

FileSystem& Fs();          // the current seam
FileSystem& RealFs();      // the POSIX implementation

// Puts a file system in place of the current one for its lifetime.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& fs);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// Per-thread last error: the errno of the last failure of this layer on this thread.
int LastError();
void SetLastError(int error);
// Per-thread last socket error, recorded by the network layer.
int LastSocketError();
void SetLastSocketError(int error);

// System path (code page 932, '\' separators) to a real UTF-8 path. Each existing
// name is matched exactly, else without regard to case (ICU simple case folding;
// of several such names the smallest in byte order); names that do not exist are
// kept as written. Two-byte characters whose second byte is 0x5C stay whole.
// Relative paths stay relative to the working directory.
std::string MapPath(std::string_view path);

// The session's private temporary folder (mkdtemp, mode 0700), made on first use
// and removed with its contents when the process exits; in the system's form
// ending without a separator.
const std::string& PrivateTempDir();
// A new empty file in the private folder, created with O_EXCL; returns its system
// path (the name starts with prefix and ends with extension).
std::string CreateTempFile(std::string_view prefix, std::string_view extension);

namespace detail {
// CreateTempFile's core: tries folder\prefix<token()>extension with O_EXCL until a
// name is free (at most 100 tokens); "" with LastError on failure.
std::string CreateExclusiveFile(std::string_view folder, std::string_view prefix,
                                std::string_view extension, const std::function<std::string()>& token);
}  // namespace detail

std::string WorkingDirectory();  // system form
std::string MachineName();       // host name, at most 15 bytes
std::string HomeDirectory();     // system form

// Appends bytes to the file at a real UTF-8 path (made with FileMode::Normal when
// absent), opened O_APPEND, so that each short line of several writers lands whole.
// Not through Fs(): it is for logs that watch the system from outside (the voice
// log of the tests), which a fault double put in place by a test must not disturb.
bool AppendToRealFile(const std::string& realPath, std::string_view bytes);

// Operations of the seam that a fault double can fail. Create counts Create and
// CreateNew, Rename counts Rename and Replace.
enum class Op { Open, Create, Close, Seek, Read, Write, Truncate, Flush, Lock, Unlock, Delete, Rename };

// A fault-injecting double over another file system: FailNth(op, n) makes the
// n-th call (1-based, counted from the call of FailNth) of that operation fail
// with the given errno; FailAlways fails every call until Clear. Counts of every
// operation are kept for tests that check how many calls a step makes.
class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner);
  // Wraps another double (it is not copied).
  explicit FaultyFileSystem(FaultyFileSystem& inner) : FaultyFileSystem(static_cast<FileSystem&>(inner)) {}

  void FailNth(Op op, int n, int error = 5 /* EIO */);
  void FailAlways(Op op, int error = 5);
  void Clear();
  int Count(Op op) const;
  int SleptMilliseconds() const { return slept_; }
  // Called before each operation; a true result fails it with LastError already set.
  // A failed Close still closes the inner handle, as close() does on failure.
  std::function<bool(Op)> hook;

  Handle Open(std::string_view path, Access access, Share share, bool temporary) override;
  Handle Create(std::string_view path, bool temporary) override;
  Handle CreateNew(std::string_view path, FileMode mode) override;
  bool Close(Handle h) override;
  std::int64_t Seek(Handle h, SeekOrigin origin, std::int64_t offset) override;
  std::int32_t Read(Handle h, void* buffer, std::int32_t count) override;
  std::int32_t Write(Handle h, const void* buffer, std::int32_t count) override;
  bool Truncate(Handle h) override;
  bool Flush(Handle h) override;
  std::int64_t Size(Handle h) override;
  bool LockRange(Handle h, std::int64_t offset, std::int64_t length) override;
  bool UnlockRange(Handle h, std::int64_t offset, std::int64_t length) override;
  std::optional<FileAttributes> Attributes(std::string_view path) override;
  bool SetReadOnly(std::string_view path, bool readOnly) override;
  bool Delete(std::string_view path) override;
  bool Rename(std::string_view from, std::string_view to) override;
  bool Replace(std::string_view from, std::string_view to) override;
  bool CreateDirectory(std::string_view path) override;
  bool RemoveDirectory(std::string_view path) override;
  std::vector<std::string> List(std::string_view path) override;
  void Sleep(int milliseconds) override;

 private:
  bool Fails(Op op);
  struct Rule {
    int countdown = 0;  // fail when it reaches 0 from 1
    bool always = false;
    int error = 0;
  };
  FileSystem& inner_;
  Rule rules_[12];
  int counts_[12] = {};
  int slept_ = 0;
  mutable std::mutex mutex_;  // guards rules_, counts_ and slept_
};

}  // namespace kiri::os
