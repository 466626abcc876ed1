#pragma once
// The table data file (<table>.DAT): header, field descriptors and records of
// one table, with the record cache in front of the records. One TDataFile per
// shared table; used by one thread at a time. All numbers little-endian. The
// header image, its change counter and the checked transfers are the table-file
// base's (TableFile.h); the record cache is a TBufferCache (BufferCache.h).
//
// File layout (F field count, R record size, both from the header):
//   header                     0                              127
//   field descriptor i (1..F)  127 + 768 x (i - 1)            768 (FieldDesc.h)
//   record n (1, 2, ...)       127 + 768 x F + (n - 1) x R    R
// The file holds at least the records its header counts: 127 + 768 x F +
// (next record - 1) x R bytes. Whole records beyond them are left by a
// write-out that stopped before its header (a killed process); they count for
// nothing and are overwritten as the table grows. A deleted record keeps its
// place; it is marked and chained.
//
// Crash order of the deleted-record chain: a write-out that makes a record
// taken from the chain live again first writes the header with an empty chain
// (and the record count of the file), then the records, then the real header.
// Cut off anywhere, the chain on disk never names a record in use; at worst
// the deleted records of that moment are no longer reused.
//
// Header (127 bytes; never scrambled):
// offset | size | meaning
// -------+------+---------------------------------------------------------------
//    0   |  4 s | change counter: +1 at every header write; 0 after creation
//        |      | and emptying; other users compare it to notice changes
//    4   |  4 s | BLOB block size of the .BLB file (0 means 512)
//    8   |  1   | format, always 5
//    9   |  4 s | deleted-record chain head (0: empty chain)
//   13   |  4 s | next record number (1 in an empty table)
//   17   |  4 s | last auto-increment value handed out
//   21   |  2 u | record size R, the 9-byte prefix included
//   23   |  2 u | field count F, 1 to 1024
//   25   |  2 u | BLOB field count (type 3 fields), at most 128
//   27   |  8 f | write stamp: local date-time of the last header write (days
//        |      | since 1899-12-30); written, never read
//   35   | 51   | description, ShortString[50]; characters scrambled (pair B)
//        |      | when encrypted, the length byte plain
//   86   |  1   | encrypted: records, descriptors, index and BLOB files scrambled
//   87   | 16   | password, ShortString[15], characters scrambled (pair B);
//        |      | empty unless encrypted
//  103   |  2 u | language id (0: byte order)
//  105   |  2 u | sort id
//  107   |  2 u | user major version
//  109   |  2 u | user minor version
//  111   |  1   | modified flag of the image, as it was when written
//  112   |  4 s | BLOB stamp counter (+1 per posted BLOB, wraps to 1)
//  116   |  8   | engine version, the 64-bit integer 33000 (3.30)
//  124   |  3   | reserved, zero
//
// Record (R bytes):
//    0   |  1   | state: 0 in use, 1 deleted
//    1   |  4 s | in use: the record's own number; deleted: next deleted record
//    5   |  4 s | the auto-increment value (the auto-increment field's place)
//    9   | ...  | every other field in descriptor order: a null byte (1 = has a
//        |      | value) and its stored size bytes
// Encrypted tables scramble each record image whole (pair A) and the descriptor
// block as one run of F x 768 bytes (pair A).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/BufferCache.h"
#include "db/engine/FieldDesc.h"
#include "db/engine/RecordCache.h"
#include "db/engine/RecordSort.h"
#include "db/engine/TableFile.h"
#include "db/engine/TableOwner.h"
#include "db/engine/TableProtocol.h"

namespace kiri {

constexpr int kDatHeaderSize = 127;
constexpr int kDhChangeCounter = kHcChangeCounter;
constexpr int kDhBlobBlockSize = 4;
constexpr int kDhFormat = 8;
constexpr int kDhChainHead = 9;
constexpr int kDhNextRecordNumber = 13;
constexpr int kDhLastAutoInc = 17;
constexpr int kDhRecordSize = 21;
constexpr int kDhFieldCount = 23;
constexpr int kDhBlobFieldCount = 25;
constexpr int kDhWriteStamp = 27;
constexpr int kDhDescription = 35;
constexpr int kDhDescriptionRoom = 50;
constexpr int kDhEncrypted = 86;
constexpr int kDhPassword = 87;
constexpr int kDhPasswordRoom = 15;
constexpr int kDhLanguageId = 103;
constexpr int kDhSortId = 105;
constexpr int kDhUserMajorVersion = 107;
constexpr int kDhUserMinorVersion = 109;
constexpr int kDhModified = 111;
constexpr int kDhBlobStamp = 112;
constexpr int kDhEngineVersion = 116;
constexpr int kDhReserved = 124;

constexpr int kRecState = 0;
constexpr int kRecLink = 1;
constexpr int kRecAutoInc = 5;
constexpr int kRecordPrefixSize = 9;

constexpr std::uint8_t kDataFileFormat = 5;
constexpr std::int64_t kEngineVersionValue = 33000;
constexpr std::int32_t kDefaultBlobBlockSize = 512;
constexpr int kMaxFieldCount = 1024;
constexpr int kMaxBlobFieldCount = 128;
constexpr std::int32_t kMaxRecordSize = 65535;
constexpr std::int32_t kMaxRecordNumber = 200000000;
constexpr std::int64_t kMaxTableFileSize = 4000000000LL;
constexpr std::int32_t kMaxCounterValue = 2147483647;
// Bytes of records per block read, and the file buffers' growth step.
constexpr std::int32_t kReadAheadBytes = 8192;
constexpr std::int32_t kFileBufferStep = 4096;
// Cache capacity added when nothing can be reused.
constexpr std::size_t kCacheGrowth = 64;

// Record order of a block read.
enum : int { kReadBackward = 0, kReadForward = 1 };

class TDataFile : public TTableFile {
 public:
  explicit TDataFile(TTableOwner& owner);
  ~TDataFile() override;

  // --- File level ---
  void OpenFile() override;
  void CloseFile() override;
  void CreateHeader(std::uint16_t languageId, std::uint16_t sortId, const TFieldDesc* descs, int fieldCount,
                    std::uint16_t blobBlockSize, std::string_view description, std::string_view password,
                    bool encrypted, std::uint16_t userMajor, std::uint16_t userMinor);
  void ReadFieldDescs();
  bool WriteFieldDescs();
  void VerifyHeader();
  void CheckVersion() const;
  // Removes every record. The emptied header is written before the file is cut
  // back, and the stored one put back when the cut fails, so that the file on
  // disk always holds as many records as its header says; on failure nothing
  // changed. The image keeps change counter 0 and the modified flag: the next
  // write-out writes it again, with counter 1.
  void EmptyData();
  // The write-out of the .DAT file: dirty records, then the header (forced or
  // when modified), then the descriptors when changed; one OS flush when any of
  // them wrote and a flush is asked for or the session forces it; then, with
  // trim, the cache is trimmed. When a write fails the file is cut back to the
  // record count of the header on disk, so it stays consistent, and every
  // buffered change is kept for the next write-out. Outside transactions only.
  bool FlushBuffers(bool trim, bool forceHeader, bool forceOsFlush);

  // --- Header image ---
  std::array<std::uint8_t, kDatHeaderSize> CopyHeader() const;
  void SetHeaderTexts(std::string_view password, std::string_view description, std::int32_t lastAutoInc,
                      std::uint16_t userMajor, std::uint16_t userMinor);
  std::uint16_t GetFieldCount() const { return GetHeader16(kDhFieldCount); }
  std::uint16_t GetBlobFieldCount() const { return GetHeader16(kDhBlobFieldCount); }
  std::uint16_t GetRecordSize() const { return GetHeader16(kDhRecordSize); }
  std::int32_t GetBlobBlockSize() const;
  std::uint16_t GetLanguageId() const { return GetHeader16(kDhLanguageId); }
  std::uint16_t GetSortId() const { return GetHeader16(kDhSortId); }
  std::uint16_t GetUserMajorVersion() const { return GetHeader16(kDhUserMajorVersion); }
  std::uint16_t GetUserMinorVersion() const { return GetHeader16(kDhUserMinorVersion); }
  std::int32_t GetLastAutoInc() const { return GetHeader32(kDhLastAutoInc); }
  std::int32_t GetNextRecordNumber() const { return GetHeader32(kDhNextRecordNumber); }
  std::int32_t GetLastRecordNumber() const { return GetNextRecordNumber() - 1; }
  std::int32_t GetFreeChainHead() const { return GetHeader32(kDhChainHead); }
  std::int32_t GetBlobStamp() const { return GetHeader32(kDhBlobStamp); }
  bool IsEncrypted() const { return HeaderBytes()[kDhEncrypted] != 0; }
  bool DescriptorsChanged() const { return DescsChanged; }
  std::string GetDescription() const;
  std::string GetPassword() const;
  TScrambleSeeds Seeds() const { return CurrentSeeds; }

  // --- Deleted records and counters ---
  std::int32_t GetFreeRecordNumber() const;
  // The pinned buffer for a new record (see GetRecord for `check` and nullptr).
  TRecord* AppendRecord(TMissCheck check);
  void DeleteRecord(TRecord& record);
  void SetFreeChainHead(std::int32_t number);
  std::int32_t NextAutoInc();
  void SetLastAutoInc(std::int32_t value);
  std::int32_t NextBlobStamp();

  // --- Descriptors ---
  bool GetFieldDesc(std::uint16_t n, TFieldDesc& desc) const;
  bool FindFieldDescByNumber(std::uint16_t number, TFieldDesc& desc) const;
  bool FindFieldDescByName(std::string_view name, TFieldDesc& desc) const;
  std::uint16_t GetFieldNumber(std::string_view name) const;
  void UpdateFieldDesc(std::uint16_t n, const TFieldDesc& desc);

  // --- Locks (byte ranges of TableProtocol.h) ---
  // One try at the byte of record n; which cursor holds it is the shared table's.
  bool LockRecord(std::int32_t number);
  bool UnlockRecord(std::int32_t number);
  bool LockHeader();
  bool UnlockHeader();

  // --- Copies for remote sessions (they fill the images only) ---
  // One 127-byte header item and one 768-byte item per field of that header.
  void ReadRemoteHeader(std::string_view header, const std::vector<std::string>& descriptors);
  // Record count, last auto-increment value and write stamp (a day count from
  // 0001-01-01, as the server sends it) of a session reply.
  void ReadRemoteCounters(std::int32_t recordCount, std::int32_t lastAutoInc, double writeStamp);
  // The same three items from the reply a cursor holds for its record blocks.
  void ReadRemoteCursorCounters(std::int32_t recordCount, std::int32_t lastAutoInc, double writeStamp) {
    ReadRemoteCounters(recordCount, lastAutoInc, writeStamp);
  }

  // --- Record cache (RecordCache.cpp) ---
  // The pinned record of that number; give it back with ReleaseRecord. The
  // number after the last record makes a new zeroed record at the end. A miss
  // first runs the owner's change check (LockAndRefresh) when `check` asks for
  // it and the session's strict change detection is off; when that check saw
  // another user's change the result is nullptr and the caller restarts. Then
  // it reads one block: the record alone, or with readAhead up to the
  // read-ahead count of records in the direction, as many as `countingCursor`
  // counts in its order when given, else as far as the table goes.
  TRecord* GetRecord(std::int32_t number, TMissCheck check, bool readAhead = false, int direction = kReadForward,
                     TTableCursor* countingCursor = nullptr);
  // Gives back a pin of GetRecord or AppendRecord; nullptr is ignored.
  void ReleaseRecord(TRecord* record) { Cache.Release(record); }
  // Writes every dirty unpinned record outside the read window; true when any.
  bool FlushRecords();
  // Every cached record out of the cache, changes and all; a record still
  // pinned stays valid for its holder until released, and reaches no file.
  void DropCachedRecords() { Cache.DropAll(); }
  void TrimCache();
  bool EvictRecord();
  // A record buffer of the table's record size for a holder outside the cache
  // (a cursor's current record or edit buffer): zeroed, clean, number 0.
  std::unique_ptr<TRecord> AllocateRecord();
  // Keeps the buffer as a spare (or frees it); the reference becomes nullptr.
  void FreeRecord(std::unique_ptr<TRecord>& record);

  std::int32_t GetReadAheadCount() const { return ReadAheadCount; }
  std::size_t GetCacheBudget() const;
  std::size_t GetCacheCapacity() const { return Cache.Capacity(); }
  std::size_t GetCachedRecordCount() const { return Cache.Size(); }
  // Records dropped while pinned that their holders have not released yet.
  std::size_t GetOrphanedRecordCount() const { return Cache.OrphanCount(); }
  // The cached record of that number, nullptr when none (no pin, no recency change).
  TRecord* FindCachedRecord(std::int32_t number) const { return Cache.Find(number); }
  // Offset of record n in the file.
  std::int64_t RecordOffset(std::int32_t number) const;
  std::int64_t DataOffset() const {
    return kDatHeaderSize + static_cast<std::int64_t>(kFieldDescSize) * GetFieldCount();
  }

  // --- Sorting of result records (RecordSort.cpp, RecordSort.h) ---
  // Puts the records into key order in place (exclusive use of the table),
  // dropping or folding rows as asked; with DISTINCT, grouping or a limit the
  // file is cut back after the produced rows and the header counts them. Read
  // and write failures raise 9217 / 9218; the table's records then stay as
  // far as the sort had rewritten them and its header is not shortened.
  TRecordSortResult SortRecords(const TRecordSortRequest& request);
  // The sort key of a record image under the request (key length bytes).
  static std::int32_t SortKeyLength(const TRecordSortRequest& request);
  void BuildSortKey(const TRecordSortRequest& request, const std::uint8_t* record, std::uint8_t* key) const;
  // -1, 0, 1; without full the trailing bytes 5-8 are not compared.
  int CompareSortKeys(const TRecordSortRequest& request, const std::uint8_t* a, const std::uint8_t* b,
                      std::int32_t length, bool full) const;

 protected:
  void CheckHeaderImage(const std::uint8_t* image) const override;
  void BeforeHeaderWrite() override;
  void HeaderLoaded() override;
  void HeaderWritten() override;

 private:
  void PutHeader16(int offset, std::uint16_t value);
  std::string UpperName(std::string_view name) const;
  void CutBackToDiskLength();
  // The header with an empty chain and the record count of the file, before
  // records taken from the chain are written.
  void WriteChainGuardHeader();

  // Cache internals (RecordCache.cpp).
  void ResetCache();
  TRecord* InsertRecord(std::int32_t number);
  TRecord* ReadRecordBlock(std::int32_t number, std::int32_t count, int direction);
  // Writes dirty records; without `appended`, only those the header on disk
  // already counts (a record beyond it is written by the write-out alone, right
  // before the header, so that the file never outgrows its header for long).
  bool WriteDirtyRecords(bool appended);
  // The flush that makes room in a full cache: nothing inside a transaction.
  bool FlushForRoom();

  TScrambleSeeds CurrentSeeds;
  bool DescsChanged = false;
  std::vector<TFieldDesc> Descs;
  std::unique_ptr<char[]> ReadBuffer;
  std::int32_t ReadBufferSize = 0;
  std::unique_ptr<char[]> WriteBuffer;
  std::int32_t WriteBufferSize = 0;
  // Next record number of the header as last read from or written to the file.
  std::int32_t DiskNextRecordNumber = 1;
  // A record left the deleted chain since the header on disk was written.
  bool ChainTakenSinceWrite = false;

  // Record cache.
  std::int32_t ReadAheadCount = 1;
  TBufferCache<TRecord> Cache;
  std::vector<TRecord*> FlushList;
};

}  // namespace kiri
