#pragma once
// What a table file object (the data, index and BLOB files) needs of the
// objects around it: the shared table that owns the three files, and the
// session settings that apply to them. The shared table implements
// TTableOwner; the tests put small doubles in its place.
//
// Change detection runs from above. A file object never calls into a cursor:
// when a cache miss has to read from the file it asks its owner for the one
// step "lock, refresh the three headers, invalidate what changed"
// (LockAndRefresh, TableProtocol.h). The owner may drop any cache in that step;
// buffers the caller still holds stay valid (BufferCache.h), and a fetch that
// learns of a change returns without a buffer so that its caller restarts.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/support/EngineError.h"
#include "db/support/Scramble.h"

namespace kiri {

// Session settings that the table files read: one object per session, the same
// for every table of it. The session owns it (TDataSession::GetFileSettings) and
// changes it only through its setters; the defaults here are the session's.
struct TTableFileSettings {
  bool ForceBufferFlush = false;           // flush the OS buffers at every write-out
  bool StrictChangeDetection = false;      // the cursor holds the read lock over each operation
  std::int32_t RecordBufferSize = 16384;   // bytes of record cache per table
  std::int32_t RecordBufferCount = 8192;   // record-count limit of that cache
  std::int32_t IndexBufferSize = 16384;    // bytes of index page buffers
  std::int32_t BlobBufferSize = 32768;     // bytes of BLOB block cache
  std::int32_t BlobBufferCount = 8192;     // block-count limit of that cache
  TScrambleSeeds Seeds = ScrambleSeeds();  // the key of encrypted tables
};

// Whether a fetch that misses its cache runs the change check before reading.
// Fetches made under the write lock (inside a change) need none.
enum class TMissCheck : std::uint8_t { Check, NoCheck };

// The shared table as its file objects see it.
class TTableOwner {
 public:
  virtual ~TTableOwner() = default;

  // Error context of every failure of the table's files.
  virtual std::string GetTableName() const = 0;
  virtual std::string GetDatabaseName() const = 0;

  virtual const TTableFileSettings& GetFileSettings() const = 0;

  // Set whenever a file object writes its header, records, pages or blocks, or
  // marks its header changed inside a transaction; cleared when the table closes.
  virtual bool GetWrittenSinceOpen() const = 0;
  virtual void SetWrittenSinceOpen() = 0;

  // The table holds its transaction lock: nothing may be written before commit.
  virtual bool HoldsTransactionLock() const = 0;

  // A full cache writes nothing to make room (it grows instead): inside a
  // transaction, and while a change is between its first step and its
  // write-out, so that a change that fails half-way never reaches the files.
  virtual bool DefersWrites() const { return HoldsTransactionLock(); }

  // The index file's no-primary-key flag: such a table keeps natural record
  // order and never reuses deleted records.
  virtual bool GetNoPrimaryKey() const = 0;

  // The change check before a cache miss reads (unless the session's strict
  // change detection is on, when the operation already holds the read lock):
  // takes the table's read lock when the table takes locks and holds none that
  // keeps writers out, re-reads the three headers and drops the caches another
  // user's writes invalidated. True when such a change was seen.
  virtual bool LockAndRefresh() = 0;

  // Local date and time (days since 1899-12-30) for the header's write stamp.
  virtual double GetLocalDateTime() const;
};

// The cursor on whose behalf the data file reads ahead.
class TTableCursor {
 public:
  virtual ~TTableCursor() = default;

  // How many records, starting with `number` and including it, follow in the
  // cursor's order with consecutive numbers in the direction (1 forward, 0
  // backward); at most `limit`, at least 1. Answered from what the cursor
  // holds (its filter bitmap, its pinned index page); it reads no file.
  virtual std::int32_t CountConsecutiveRecords(std::int32_t number, int direction, std::int32_t limit) = 0;
};

// The one place that raises a failure of a table file: the code with the table
// and database names, and, for damage found in the file, the file name and the
// offset of the damaged part (offset -1: none) as the extra text.
[[noreturn]] void RaiseTableFileError(const TTableOwner& owner, TEngineErrorCode code, std::string_view fileName = {},
                                      std::int64_t offset = -1);

}  // namespace kiri
