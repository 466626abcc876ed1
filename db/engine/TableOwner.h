#pragma once
// What a table file object (the data file with its record cache, and the index
// and BLOB files built the same way) needs of the objects around it: the shared
// table that owns it, the session whose settings apply, and the cursor on whose
// behalf a cache miss reads. The shared table implements TTableOwner and the
// cursor TTableCursor; tests put small doubles in their place.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/support/EngineError.h"
#include "db/support/Scramble.h"

namespace kiri {

// Session settings that the table files read. The values are the session's;
// they are the same for every table of a session.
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

// The shared table as its file objects see it.
class TTableOwner {
 public:
  virtual ~TTableOwner() = default;

  // Error context of every failure of the table's files.
  virtual std::string GetTableName() const = 0;
  virtual std::string GetDatabaseName() const = 0;

  // The session is a client of a database server: no file is ever opened and
  // no cache is kept.
  virtual bool IsRemote() const = 0;
  virtual TTableFileSettings GetFileSettings() const = 0;

  // Set whenever a file object writes its header, records, pages or blocks, or
  // marks its header changed inside a transaction; cleared when the table closes.
  virtual bool GetWrittenSinceOpen() const = 0;
  virtual void SetWrittenSinceOpen() = 0;

  // The table holds its transaction lock: nothing may be written before commit.
  virtual bool HoldsTransactionLock() const = 0;

  // The index file's no-primary-key flag: such a table keeps natural record
  // order and never reuses deleted records.
  virtual bool GetNoPrimaryKey() const = 0;

  // Local date and time (days since 1899-12-30) for the header's write stamp.
  virtual double GetLocalDateTime() const;
};

// The cursor on whose behalf a cache reads.
class TTableCursor {
 public:
  virtual ~TTableCursor() = default;

  // The change check run before a cache miss reads from the file (read lock
  // and header refresh; the cursor repositions itself when another user changed
  // the table). True when such a change was seen: the caller restarts its move.
  virtual bool CheckTableChanged() = 0;

  // How many records, starting with `number` and including it, follow in the
  // cursor's order with consecutive numbers in the direction (1 forward, 0
  // backward); at most `limit`, at least 1.
  virtual std::int32_t CountConsecutiveRecords(std::int32_t number, int direction, std::int32_t limit) = 0;
};

// The one place that raises a failure of a table file: the code with the table
// and database names, and, for damage found in the file, the file name and the
// offset of the damaged part (offset -1: none) as the extra text.
[[noreturn]] void RaiseTableFileError(const TTableOwner& owner, TEngineErrorCode code, std::string_view fileName = {},
                                      std::int64_t offset = -1);

}  // namespace kiri
