// The fault-injecting double over another file system.

#include <cerrno>

#include "platform/os/Os.h"

namespace kiri::os {

// Passes calls on to another file system and makes chosen ones fail. An operation that has an Op
// first goes through Fails, which counts it, applies the rule armed for that Op and then asks the
// hook. On a fault the caller gets the operation's usual failure value, and the inner system is
// not called, except by Close. Size, attribute, listing and folder calls pass straight through,
// neither counted nor failed. One mutex guards the rules, the counts and the time slept.
FaultyFileSystem::FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

// Counts from now, so n = 1 fails the very next call; 0 or less disarms. It replaces whatever rule
// the operation had.
void FaultyFileSystem::FailNth(Op op, int n, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Rule& r = rules_[static_cast<int>(op)];
  r.always = false;
  r.countdown = n > 0 ? n : 0;
  r.error = error;
}

// Holds until another rule or Clear replaces it. An error of 0 causes no fault, since Fails reads
// 0 as none.
void FaultyFileSystem::FailAlways(Op op, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Rule& r = rules_[static_cast<int>(op)];
  r.always = true;
  r.countdown = 0;
  r.error = error;
}

void FaultyFileSystem::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the rules are reset; the counts, the time slept and the hook stay.
  for (Rule& r : rules_) r = Rule{};
}

int FaultyFileSystem::Count(Op op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_[static_cast<int>(op)];
}

// A fault from the hook records no error here, so LastError is whatever the hook left.
bool FaultyFileSystem::Fails(Op op) {
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int i = static_cast<int>(op);
    ++counts_[i];
    Rule& r = rules_[i];
    if (r.always) {
      error = r.error;
    } else if (r.countdown > 0 && --r.countdown == 0) {
      // With n = 3 the countdown runs 2, 1, 0 and the third call fails. At 0 the test above no
      // longer holds, so the rule fires once.
      error = r.error;
    }
  }
  if (error != 0) {
    SetLastError(error);
    return true;
  }
  // The hook runs outside the lock so that it may arm further faults.
  return hook && hook(op);
}

Handle FaultyFileSystem::Open(std::string_view path, Access access, Share share, bool temporary) {
  return Fails(Op::Open) ? kInvalidHandle : inner_.Open(path, access, share, temporary);
}
Handle FaultyFileSystem::Create(std::string_view path, bool temporary) {
  return Fails(Op::Create) ? kInvalidHandle : inner_.Create(path, temporary);
}
Handle FaultyFileSystem::CreateNew(std::string_view path, FileMode mode) {
  return Fails(Op::Create) ? kInvalidHandle : inner_.CreateNew(path, mode);
}
bool FaultyFileSystem::Close(Handle h) {
  if (!Fails(Op::Close)) return inner_.Close(h);
  // The inner handle is closed even on a fault, so that none leaks; that close may change
  // LastError, hence the saved copy.
  int error = LastError();
  inner_.Close(h);
  SetLastError(error);
  return false;
}
std::int64_t FaultyFileSystem::Seek(Handle h, SeekOrigin origin, std::int64_t offset) {
  return Fails(Op::Seek) ? -1 : inner_.Seek(h, origin, offset);
}
std::int32_t FaultyFileSystem::Read(Handle h, void* buffer, std::int32_t count) {
  return Fails(Op::Read) ? -1 : inner_.Read(h, buffer, count);
}
std::int32_t FaultyFileSystem::Write(Handle h, const void* buffer, std::int32_t count) {
  return Fails(Op::Write) ? -1 : inner_.Write(h, buffer, count);
}
bool FaultyFileSystem::Truncate(Handle h) { return !Fails(Op::Truncate) && inner_.Truncate(h); }
bool FaultyFileSystem::Flush(Handle h) { return !Fails(Op::Flush) && inner_.Flush(h); }
std::int64_t FaultyFileSystem::Size(Handle h) { return inner_.Size(h); }
bool FaultyFileSystem::LockRange(Handle h, std::int64_t offset, std::int64_t length) {
  return !Fails(Op::Lock) && inner_.LockRange(h, offset, length);
}
bool FaultyFileSystem::UnlockRange(Handle h, std::int64_t offset, std::int64_t length) {
  return !Fails(Op::Unlock) && inner_.UnlockRange(h, offset, length);
}
std::optional<FileAttributes> FaultyFileSystem::Attributes(std::string_view path) {
  return inner_.Attributes(path);
}
bool FaultyFileSystem::SetReadOnly(std::string_view path, bool readOnly) {
  return inner_.SetReadOnly(path, readOnly);
}
bool FaultyFileSystem::Delete(std::string_view path) { return !Fails(Op::Delete) && inner_.Delete(path); }
bool FaultyFileSystem::Rename(std::string_view from, std::string_view to) {
  return !Fails(Op::Rename) && inner_.Rename(from, to);
}
bool FaultyFileSystem::Replace(std::string_view from, std::string_view to) {
  // Shares its Op with Rename, so one rule and one count cover both.
  return !Fails(Op::Rename) && inner_.Replace(from, to);
}
bool FaultyFileSystem::CreateDirectory(std::string_view path) { return inner_.CreateDirectory(path); }
bool FaultyFileSystem::RemoveDirectory(std::string_view path) { return inner_.RemoveDirectory(path); }
std::vector<std::string> FaultyFileSystem::List(std::string_view path) { return inner_.List(path); }
void FaultyFileSystem::Sleep(int milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Does not wait, only adds up the time asked for.
  slept_ += milliseconds;
}

}  // namespace kiri::os
