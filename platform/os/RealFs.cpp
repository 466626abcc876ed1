// The POSIX file system behind the seam: one descriptor per physical file,
// per-handle positions, open-file-description locks plus an in-process registry,
// and share modes emulated by locks on kShareLockByte (see Os.h).

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/os/Os.h"
#include "platform/os/OsInternal.h"
#include "platform/text/Cp932.h"

namespace kiri::os {

namespace {

thread_local int tLastError = 0;
thread_local int tLastSocketError = 0;

// Marks an exclusive open made on a read-only descriptor (which cannot take a
// write lock on kShareLockByte).
constexpr std::int64_t kExclusiveMarkByte = kShareLockByte + 1;

// Records the error and hands back result, so that a failing call can leave in one return
// statement. The errno argument is read before local objects are destroyed, so a destructor that
// closes a descriptor cannot change what is recorded; an explicit close needs errno saved first.
template <typename T>
T Fail(int error, T result) {
  tLastError = error;
  return result;
}

bool IsReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

bool Writes(Access a) { return a != Access::Read; }
bool Reads(Access a) { return a != Access::Write; }

// Retries an open that a signal interrupted. O_CLOEXEC keeps the descriptor out of programs the
// process executes, and O_NOCTTY keeps a terminal device from becoming the controlling terminal.
// mode matters only when flags contains O_CREAT.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// A length of 0 reaches from offset to the largest possible offset; Close uses that to free
// everything at once.
struct flock Range(short type, std::int64_t offset, std::int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;  // required for open-file-description locks
  return fl;
}

// Sets or frees a lock without waiting: a conflict returns false at once, with errno set. The lock
// belongs to the open file description, so two calls on one descriptor never conflict with each
// other, and the registry in FileEntry has to catch that case.
bool SetLock(int fd, short type, std::int64_t offset, std::int64_t length) {
  struct flock fl = Range(type, offset, length);
  int r;
  do r = ::fcntl(fd, F_OFD_SETLK, &fl);
  while (r < 0 && errno == EINTR);
  return r == 0;
}

// True when another open file description (of any process, this one included)
// holds a lock on the range.
bool OtherHoldsLock(int fd, std::int64_t offset, std::int64_t length) {
  // Asking about a write lock makes another's read lock count as a conflict too. F_OFD_GETLK takes
  // no lock; it sets the type to F_UNLCK when the range is free.
  struct flock fl = Range(F_WRLCK, offset, length);
  if (::fcntl(fd, F_OFD_GETLK, &fl) < 0) return false;
  return fl.l_type != F_UNLCK;
}

// The best exclusive byte lock the descriptor allows (see Os.h, point 5).
bool LockBytes(int fd, bool writable, std::int64_t offset, std::int64_t length) {
  // fcntl grants a write lock only on a descriptor opened for writing, so the other case has to
  // make do with a test and a read lock.
  if (writable) return SetLock(fd, F_WRLCK, offset, length);
  if (OtherHoldsLock(fd, offset, length)) {
    errno = EAGAIN;
    return false;
  }
  return SetLock(fd, F_RDLCK, offset, length);
}

struct LockEntry {
  std::int64_t offset;
  std::int64_t length;
  Handle owner;
  // Compares first and last bytes, so both lengths must be above 0. Offset 90 with length 20
  // covers 90 to 109 and overlaps a range starting at 100; with length 10 it ends at 99 and does
  // not.
  bool Overlaps(std::int64_t start, std::int64_t len) const {
    return offset <= start + len - 1 && start <= offset + length - 1;
  }
};

// One physical file open in the process.
struct FileEntry {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  // Decides whether locks on fd are write locks and whether handles that write may join this
  // entry.
  bool writable = false;
  bool exclusive = false;
  bool deleteOnClose = false;
  std::string realPath;
  // Open handles on the file. This is counted apart from the shared_ptr, whose own count also
  // includes the copies held by running transfers.
  int handles = 0;
  // The registry of the process's byte-range locks on the file, by first byte.
  // They never overlap, so the only one that can overlap a new range is the
  // last one starting at or before the range's last byte. A transaction holds
  // a lock per changed record: lookups stay logarithmic in their number.
  std::map<std::int64_t, LockEntry> locks;

  ~FileEntry() {
    if (fd >= 0) ::close(fd);
  }
};

struct HandleEntry {
  std::shared_ptr<FileEntry> file;
  Access access = Access::Read;
  std::int64_t position = 0;
};

using FileKey = std::pair<dev_t, ino_t>;

class PosixFileSystem final : public FileSystem {
 public:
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
  // A copy of a handle's state for a transfer made outside the mutex.
  bool Lookup(Handle h, HandleEntry& out);
  Handle AddHandle(const std::shared_ptr<FileEntry>& file, Access access);  // mutex held
  bool OpenAnywhere(const std::string& real, const struct stat& st);
  bool TakeShareLock(FileEntry& file, Share share);

  std::mutex mutex_;  // guards everything below
  // Keyed by device and inode, so that different names of one file meet in one entry. The entry's
  // open descriptor keeps the inode number from being reused while the entry is listed.
  std::map<FileKey, std::shared_ptr<FileEntry>> files_;
  std::unordered_map<Handle, HandleEntry> handles_;
  // Raised before each use, so the first handle is 1 and the number of a closed handle does not
  // come back for a newer one.
  Handle lastHandle_ = 0;
};

// The copy includes the shared_ptr, so the descriptor stays open, and its number stays taken, even
// if another thread closes the handle during the transfer. Working on a copy lets slow transfers
// run without holding up every other call on the mutex.
bool PosixFileSystem::Lookup(Handle h, HandleEntry& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(h);
  if (it == handles_.end()) return false;
  out = it->second;
  return true;
}

Handle PosixFileSystem::AddHandle(const std::shared_ptr<FileEntry>& file, Access access) {
  Handle h = ++lastHandle_;
  handles_[h] = HandleEntry{file, access, 0};
  ++file->handles;
  return h;
}

bool PosixFileSystem::TakeShareLock(FileEntry& file, Share share) {
  if (share == Share::Shared) {
    // An exclusive open elsewhere on a read-only descriptor shows as the mark.
    if (OtherHoldsLock(file.fd, kExclusiveMarkByte, 1)) return false;
    return SetLock(file.fd, F_RDLCK, kShareLockByte, 1);
  }
  // A writable descriptor needs only the write lock, which conflicts with any other lock on the
  // byte. A read-only one must test first, because read locks do not conflict with each other, and
  // then locks the mark byte as well, so that a later shared open, whose read lock would be
  // granted, sees the mark and gives up.
  if (file.writable) return SetLock(file.fd, F_WRLCK, kShareLockByte, 1);
  if (OtherHoldsLock(file.fd, kShareLockByte, 2)) return false;
  return SetLock(file.fd, F_RDLCK, kShareLockByte, 2);
}

// True when the file is open in this process or, as its share lock shows, in another.
bool PosixFileSystem::OpenAnywhere(const std::string& real, const struct stat& st) {
  {
    // Held for this lookup only, not during the system calls below.
    std::lock_guard<std::mutex> lock(mutex_);
    if (files_.count({st.st_dev, st.st_ino})) return true;
  }
  if (!S_ISREG(st.st_mode)) return false;
  // A fresh open file description sees the locks of all others, and closing it frees none but its
  // own, so the test disturbs no lock this process holds. O_NONBLOCK avoids waiting should the
  // name lead to a FIFO by now.
  int fd = OpenRetrying(real.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;  // cannot tell; let the operation decide
  bool held = OtherHoldsLock(fd, kShareLockByte, 2);
  ::close(fd);
  return held;
}

// Opens and examines the file before taking the mutex, then joins the process's entry for that
// inode or builds a new one. A new entry is listed only once its share lock is granted, so a
// refused open leaves nothing in the tables.
Handle PosixFileSystem::Open(std::string_view path, Access access, Share share, bool temporary) {
  std::string real = MapPath(path);
  if (real.empty()) return Fail(ENOENT, kInvalidHandle);
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return Fail(errno, kInvalidHandle);
  if (S_ISDIR(st.st_mode)) return Fail(EISDIR, kInvalidHandle);

  bool writable = !IsReadOnlyMode(st.st_mode);
  int fd = writable ? OpenRetrying(real.c_str(), O_RDWR) : -1;
  if (fd < 0) {
    // These four errors mean that writing is refused while reading may still work; any other error
    // ends the open.
    if (writable && errno != EACCES && errno != EROFS && errno != EPERM && errno != ETXTBSY)
      return Fail(errno, kInvalidHandle);
    writable = false;
    fd = OpenRetrying(real.c_str(), O_RDONLY);
    if (fd < 0) return Fail(errno, kInvalidHandle);
  }
  // The descriptor decides: the name may have changed since the stat.
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(e, kInvalidHandle);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(EISDIR, kInvalidHandle);
  }
  if (IsReadOnlyMode(st.st_mode) && writable) {
    // Made read-only between the stat and the open: keep the rule for root too.
    writable = false;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find({st.st_dev, st.st_ino});
  if (it != files_.end()) {
    // Another handle of this process has the file: share its descriptor.
    ::close(fd);
    std::shared_ptr<FileEntry> file = it->second;
    // Handles of this process share one descriptor, whose lock cannot set them against each other,
    // so the exclusive rule is checked here in both directions.
    if (file->exclusive || share == Share::Exclusive) return Fail(EBUSY, kInvalidHandle);
    // A shared descriptor keeps the abilities it was first opened with.
    if (Writes(access) && !file->writable) return Fail(EACCES, kInvalidHandle);
    // One temporary open is enough to mark the file, and a later ordinary open does not clear the
    // mark.
    file->deleteOnClose = file->deleteOnClose || temporary;
    return AddHandle(file, access);
  }
  if (Writes(access) && !writable) {
    ::close(fd);
    return Fail(EACCES, kInvalidHandle);
  }
  auto file = std::make_shared<FileEntry>();
  file->fd = fd;
  file->device = st.st_dev;
  file->inode = st.st_ino;
  file->writable = writable;
  file->exclusive = share == Share::Exclusive;
  file->deleteOnClose = temporary;
  file->realPath = real;
  if (!TakeShareLock(*file, share)) return Fail(EBUSY, kInvalidHandle);  // closes fd
  files_[{st.st_dev, st.st_ino}] = file;
  return AddHandle(file, access);
}

Handle PosixFileSystem::Create(std::string_view path, bool /*temporary: a hint only*/) {
  std::string real = MapPath(path);
  if (real.empty()) return Fail(ENOENT, kInvalidHandle);
  // Not O_TRUNC: the file is emptied only once no other open can be harmed.
  int fd = OpenRetrying(real.c_str(), O_RDWR | O_CREAT, 0666);
  if (fd < 0) return Fail(errno, kInvalidHandle);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(e, kInvalidHandle);
  }
  // Root can open a read-only file for writing, so the mode bits are tested too.
  if (IsReadOnlyMode(st.st_mode)) {
    ::close(fd);
    return Fail(EACCES, kInvalidHandle);
  }

  std::lock_guard<std::mutex> lock(mutex_);
  if (files_.count({st.st_dev, st.st_ino})) {
    ::close(fd);
    return Fail(EBUSY, kInvalidHandle);
  }
  auto file = std::make_shared<FileEntry>();
  file->fd = fd;
  file->device = st.st_dev;
  file->inode = st.st_ino;
  file->writable = true;
  file->exclusive = true;
  file->realPath = real;
  if (!TakeShareLock(*file, Share::Exclusive)) return Fail(EBUSY, kInvalidHandle);
  // Runs only after the share lock is granted, since truncating earlier would empty a file that
  // another process has open. If it fails, the local entry goes out of scope and closes fd, which
  // frees the lock.
  if (::ftruncate(fd, 0) != 0) return Fail(errno, kInvalidHandle);
  files_[{st.st_dev, st.st_ino}] = file;
  return AddHandle(file, Access::ReadWrite);
}

Handle PosixFileSystem::CreateNew(std::string_view path, FileMode mode) {
  std::string real = MapPath(path);
  if (real.empty()) return Fail(ENOENT, kInvalidHandle);
  const mode_t bits = mode == FileMode::Private ? 0600 : 0666;
  // MapPath has already turned the name into that of an existing entry differing only in case, if
  // there is one, so O_EXCL refuses such a name as well.
  int fd = OpenRetrying(real.c_str(), O_RDWR | O_CREAT | O_EXCL, bits);
  if (fd < 0) return Fail(errno, kInvalidHandle);
  // The file is ours from here: a failure removes it again.
  auto discard = [&](int error) {
    ::close(fd);
    ::unlink(real.c_str());
    return Fail(error, kInvalidHandle);
  };
  // The mask can only take bits away; a private file is exactly 0600.
  if (mode == FileMode::Private && ::fchmod(fd, 0600) != 0) return discard(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) return discard(errno);

  std::lock_guard<std::mutex> lock(mutex_);
  if (files_.count({st.st_dev, st.st_ino})) return discard(EBUSY);
  auto file = std::make_shared<FileEntry>();
  file->device = st.st_dev;
  file->inode = st.st_ino;
  file->writable = true;
  file->exclusive = true;
  file->realPath = real;
  file->fd = fd;
  if (!TakeShareLock(*file, Share::Exclusive)) {
    // discard closes fd itself; the entry must give it up, or its destructor would close the same
    // number again.
    file->fd = -1;
    return discard(EBUSY);
  }
  files_[{st.st_dev, st.st_ino}] = file;
  return AddHandle(file, Access::ReadWrite);
}

bool PosixFileSystem::Close(Handle h) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(h);
  if (it == handles_.end()) return Fail(EBADF, false);
  std::shared_ptr<FileEntry> file = it->second.file;
  handles_.erase(it);

  // Registered ranges never overlap, so freeing those of this handle leaves the locks of other
  // handles on the shared descriptor in force.
  auto& locks = file->locks;
  for (auto l = locks.begin(); l != locks.end();) {
    if (l->second.owner == h) {
      SetLock(file->fd, F_UNLCK, l->second.offset, l->second.length);
      l = locks.erase(l);
    } else {
      ++l;
    }
  }
  if (--file->handles > 0) return true;

  if (file->deleteOnClose) {
    // Only the file this descriptor is on, should the name have been reused.
    struct stat st;
    if (::lstat(file->realPath.c_str(), &st) == 0 && st.st_dev == file->device &&
        st.st_ino == file->inode)
      ::unlink(file->realPath.c_str());
  }
  // Free every lock now, even should a transfer still hold the descriptor.
  SetLock(file->fd, F_UNLCK, 0, 0);
  // From here an open of the same file builds a new entry, while the old descriptor closes with
  // the last copy of its shared_ptr.
  files_.erase({file->device, file->inode});
  return true;
}

// The position changes only on success and may lie past the end of the file. From position 10,
// Current with -4 gives 6; with -11 the target would be -1, so the call fails with EINVAL and the
// position stays 10.
std::int64_t PosixFileSystem::Seek(Handle h, SeekOrigin origin, std::int64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(h);
  if (it == handles_.end()) return Fail(EBADF, std::int64_t{-1});
  HandleEntry& e = it->second;
  std::int64_t base = 0;
  switch (origin) {
    case SeekOrigin::Begin: base = 0; break;
    case SeekOrigin::Current: base = e.position; break;
    case SeekOrigin::End: {
      struct stat st;
      if (::fstat(e.file->fd, &st) != 0) return Fail(errno, std::int64_t{-1});
      base = st.st_size;
      break;
    }
    default: return Fail(EINVAL, std::int64_t{-1});
  }
  std::int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return Fail(EINVAL, std::int64_t{-1});
  e.position = target;
  return target;
}

// pread may deliver less than asked, so the loop runs until count is met or the end of the file
// gives 0: with 30 bytes left, a count of 100 returns 30. On an error the result is -1 and the
// position stays where it was, even if some bytes had arrived.
std::int32_t PosixFileSystem::Read(Handle h, void* buffer, std::int32_t count) {
  HandleEntry e;
  if (!Lookup(h, e)) return Fail(EBADF, -1);
  if (!Reads(e.access)) return Fail(EBADF, -1);
  if (count < 0) return Fail(EINVAL, -1);
  auto* p = static_cast<char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(e.file->fd, p + done, static_cast<std::size_t>(count - done), e.position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno, -1);
    }
    if (n == 0) break;
    done += static_cast<std::int32_t>(n);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(h);
  // The handle may have been closed during the transfer, and then there is no position to store.
  if (it != handles_.end()) it->second.position = e.position + done;
  return done;
}

std::int32_t PosixFileSystem::Write(Handle h, const void* buffer, std::int32_t count) {
  HandleEntry e;
  if (!Lookup(h, e)) return Fail(EBADF, -1);
  if (!Writes(e.access)) return Fail(EBADF, -1);
  if (count < 0) return Fail(EINVAL, -1);
  std::int64_t end;
  // Tested once up front, so that position + done cannot overflow in the loop.
  if (__builtin_add_overflow(e.position, std::int64_t{count}, &end)) return Fail(EFBIG, -1);
  const auto* p = static_cast<const char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(e.file->fd, p + done, static_cast<std::size_t>(count - done), e.position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The caller gets a short count, and no error is recorded for it.
      if (done > 0) break;  // report what reached the file
      return Fail(errno, -1);
    }
    done += static_cast<std::int32_t>(n);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(h);
  if (it != handles_.end()) it->second.position = e.position + done;
  return done;
}

// Cuts the file at the handle's position, or extends it with zero bytes when the position lies
// past the end. The position itself does not move.
bool PosixFileSystem::Truncate(Handle h) {
  HandleEntry e;
  if (!Lookup(h, e)) return Fail(EBADF, false);
  if (!Writes(e.access)) return Fail(EBADF, false);
  int r;
  do r = ::ftruncate(e.file->fd, e.position);
  while (r < 0 && errno == EINTR);
  return r == 0 ? true : Fail(errno, false);
}

bool PosixFileSystem::Flush(Handle h) {
  HandleEntry e;
  if (!Lookup(h, e)) return Fail(EBADF, false);
  // fdatasync also writes the size and whatever else reading the data needs.
  int r;
  do r = ::fdatasync(e.file->fd);
  while (r < 0 && errno == EINTR);
  return r == 0 ? true : Fail(errno, false);
}

std::int64_t PosixFileSystem::Size(Handle h) {
  HandleEntry e;
  if (!Lookup(h, e)) return Fail(EBADF, std::int64_t{-1});
  struct stat st;
  if (::fstat(e.file->fd, &st) != 0) return Fail(errno, std::int64_t{-1});
  return st.st_size;
}

bool PosixFileSystem::LockRange(Handle h, std::int64_t offset, std::int64_t length) {
  std::int64_t end;
  // The share-mode bytes and beyond belong to this layer.
  if (offset < 0 || length <= 0 || __builtin_add_overflow(offset, length, &end) || end > kShareLockByte)
    return Fail(EINVAL, false);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(h);
  if (it == handles_.end()) return Fail(EBADF, false);
  FileEntry& file = *it->second.file;
  // For offset 100 and length 10, end is 110 and upper_bound(109) finds the first lock starting
  // after the range, so the one before it is the only candidate. The handle's own locks count too:
  // locking the same range twice is refused.
  auto after = file.locks.upper_bound(end - 1);
  if (after != file.locks.begin() && std::prev(after)->second.Overlaps(offset, length))
    return Fail(EAGAIN, false);
  // The system may report a refused lock as EACCES or EAGAIN; callers get EAGAIN for both.
  if (!LockBytes(file.fd, file.writable, offset, length))
    return Fail(errno == EACCES ? EAGAIN : errno, false);
  file.locks.emplace_hint(after, offset, LockEntry{offset, length, h});
  return true;
}

bool PosixFileSystem::UnlockRange(Handle h, std::int64_t offset, std::int64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(h);
  if (it == handles_.end()) return Fail(EBADF, false);
  FileEntry& file = *it->second.file;
  auto l = file.locks.find(offset);
  if (l == file.locks.end() || l->second.owner != h || l->second.length != length) return Fail(ENOLCK, false);
  // The system's lock is freed first: if that fails, the registry still lists the range and the
  // two agree.
  if (!SetLock(file.fd, F_UNLCK, offset, length)) return Fail(errno, false);
  file.locks.erase(l);
  return true;
}

std::optional<FileAttributes> PosixFileSystem::Attributes(std::string_view path) {
  std::string real = MapPath(path);
  struct stat st;
  if (real.empty()) return Fail(ENOENT, std::optional<FileAttributes>{});
  // stat follows symbolic links, so the attributes are those of the file a link leads to.
  if (::stat(real.c_str(), &st) != 0) return Fail(errno, std::optional<FileAttributes>{});
  FileAttributes a;
  a.directory = S_ISDIR(st.st_mode);
  a.readOnly = IsReadOnlyMode(st.st_mode);
  a.size = st.st_size;
  a.modifiedUnix = st.st_mtime;
  return a;
}

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask() {
  // umask() can return the mask only by setting a new one, which would affect files that other
  // threads create meanwhile. 022 is used when the mask cannot be read here.
  FILE* f = ::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (!f) return mask;
  char line[256];
  while (::fgets(line, sizeof line, f)) {
    unsigned value;
    if (::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      break;
    }
  }
  ::fclose(f);
  return mask;
}

bool PosixFileSystem::SetReadOnly(std::string_view path, bool readOnly) {
  std::string real = MapPath(path);
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return Fail(errno, false);
  mode_t mode = st.st_mode & 07777;
  if (readOnly) {
    mode &= ~mode_t{0222};
  } else {
    // The owner may write again; group and others where they may read and the mask allows.
    mode_t write = S_IWUSR;
    if (mode & S_IRGRP) write |= S_IWGRP;
    if (mode & S_IROTH) write |= S_IWOTH;
    // Only the group and other write bits of the mask count, so the owner's bit is always set.
    // Mode 0444 with mask 022 gives write 0222, of which 0200 remains, so the file becomes 0644;
    // with mask 002 it becomes 0664.
    mode |= write & ~(CurrentUmask() & 0022);
  }
  if (::chmod(real.c_str(), mode) != 0) return Fail(errno, false);
  return true;
}

bool PosixFileSystem::Delete(std::string_view path) {
  std::string real = MapPath(path);
  struct stat st;
  if (::lstat(real.c_str(), &st) != 0) return Fail(errno, false);
  if (S_ISDIR(st.st_mode)) return Fail(EISDIR, false);
  // unlink needs permission on the folder, not on the file, so the read-only rule has to be kept
  // here.
  if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return Fail(EACCES, false);
  if (OpenAnywhere(real, st)) return Fail(EBUSY, false);
  if (::unlink(real.c_str()) != 0) return Fail(errno, false);
  return true;
}

// The parent folder of a system path, mapped, and the last name as written.
std::pair<std::string, std::string> SplitLast(std::string_view path) {
  // For DATA\Save.DAT the cut is at 4: the folder is DATA as MapPath resolves it, with '/' added,
  // and the name is Save.DAT. Stepping by whole characters keeps a second byte 0x5C from being
  // taken for a separator. A separator at the very end is no cut and is stripped from the name
  // below.
  std::size_t cut = std::string_view::npos;
  for (std::size_t i = 0; i < path.size(); i += CharLenAt(path, i))
    if (CharLenAt(path, i) == 1 && (path[i] == '\\' || path[i] == '/') && i + 1 < path.size()) cut = i;
  if (cut == std::string_view::npos) return {"", Cp932ToUtf8(path)};
  std::string folder = cut == 0 ? "/" : MapPath(path.substr(0, cut));
  if (folder.back() != '/') folder += '/';
  std::string_view name = path.substr(cut + 1);
  while (!name.empty() && (name.back() == '\\' || name.back() == '/') && !IsSecondByteAt(name, name.size() - 1))
    name.remove_suffix(1);
  return {folder, Cp932ToUtf8(name)};
}

bool PosixFileSystem::Rename(std::string_view from, std::string_view to) {
  std::string source = MapPath(from);
  std::string target = MapPath(to);
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return Fail(errno, false);
  struct stat existing;
  if (::lstat(target.c_str(), &existing) == 0) {
    // A target that differs from the source only in case maps to the source's own path. Another
    // file, or another hard link to the same one, counts as existing.
    if (existing.st_dev != st.st_dev || existing.st_ino != st.st_ino || target != source)
      return Fail(EEXIST, false);
    // The new name differs from the old in case only: rename to it as written.
    auto [folder, name] = SplitLast(to);
    target = folder + name;
    if (target == source) return true;
  }
  if (OpenAnywhere(source, st)) return Fail(EBUSY, false);
  // RENAME_NOREPLACE has the kernel refuse an existing target, even one created since the lstat
  // above.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Fail(errno, false);
  // The file system cannot refuse to replace: link (which never replaces) and unlink.
  if (S_ISDIR(st.st_mode)) return Fail(errno, false);
  if (::link(source.c_str(), target.c_str()) != 0) return Fail(errno, false);
  if (::unlink(source.c_str()) != 0) {
    // Removing the new link puts things back as they were, but may change errno, so the error is
    // kept first.
    int e = errno;
    ::unlink(target.c_str());
    return Fail(e, false);
  }
  return true;
}

bool PosixFileSystem::Replace(std::string_view from, std::string_view to) {
  std::string source = MapPath(from);
  std::string target = MapPath(to);
  if (source.empty() || target.empty()) return Fail(ENOENT, false);
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return Fail(errno, false);
  if (OpenAnywhere(source, st)) return Fail(EBUSY, false);
  // rename works within one file system only; across two it fails and both files stay as they
  // were.
  if (::rename(source.c_str(), target.c_str()) != 0) return Fail(errno, false);
  return true;
}

bool PosixFileSystem::CreateDirectory(std::string_view path) {
  std::string real = MapPath(path);
  if (real.empty()) return Fail(ENOENT, false);
  // Each prefix in turn; MapPath already resolved the names that exist.
  for (std::size_t i = 1; i <= real.size(); ++i) {
    // For "/a/b" the prefixes tried are "/a" at i = 2 and "/a/b" at i = 4.
    if (i < real.size() && real[i] != '/') continue;
    std::string prefix = real.substr(0, i);
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    // mkdir reports EEXIST for a plain file too, so the stat below checks that a folder is there.
    if (errno != EEXIST) return Fail(errno, false);
    struct stat st;
    if (::stat(prefix.c_str(), &st) != 0) return Fail(errno, false);
    if (!S_ISDIR(st.st_mode)) return Fail(ENOTDIR, false);
  }
  return true;
}

bool PosixFileSystem::RemoveDirectory(std::string_view path) {
  std::string real = MapPath(path);
  if (::rmdir(real.c_str()) != 0) return Fail(errno, false);
  return true;
}

std::vector<std::string> PosixFileSystem::List(std::string_view path) {
  std::string real = MapPath(path);
  DIR* dir = ::opendir(real.empty() ? "." : real.c_str());
  if (!dir) return Fail(errno, std::vector<std::string>{});
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    names.push_back(Utf8ToCp932(name));
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  // A failure also returns an empty list, so 0 here lets a caller recognise a folder that is
  // really empty.
  tLastError = 0;
  return names;
}

void PosixFileSystem::Sleep(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Null means that no double is in place and Fs falls back on RealFs.
std::atomic<FileSystem*> gCurrent{nullptr};

}  // namespace

FileSystem& RealFs() {
  // Never destroyed: handles may be closed from other static destructors.
  static FileSystem* real = new PosixFileSystem;
  return *real;
}

FileSystem& Fs() {
  FileSystem* fs = gCurrent.load(std::memory_order_acquire);
  return fs ? *fs : RealFs();
}

// Each scope restores the pointer it found, so nested scopes must end in reverse order, and fs
// must outlive its scope.
ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : previous_(gCurrent.exchange(&fs)) {}
ScopedFileSystem::~ScopedFileSystem() { gCurrent.store(previous_); }

bool AppendToRealFile(const std::string& realPath, std::string_view bytes) {
  int fd = OpenRetrying(realPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) return Fail(errno, false);
  bool ok = true;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // O_APPEND puts each write at the current end of the file. After a partial write the rest goes
    // out in another call, and bytes of other writers may land between the two.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = Fail(n < 0 ? errno : EIO, false);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can still report a write error. It is recorded only when nothing failed before, so the
  // first error stands.
  if (::close(fd) != 0 && ok) ok = Fail(errno, false);
  return ok;
}

int LastError() { return tLastError; }
void SetLastError(int error) { tLastError = error; }
int LastSocketError() { return tLastSocketError; }
void SetLastSocketError(int error) { tLastSocketError = error; }

}  // namespace kiri::os
