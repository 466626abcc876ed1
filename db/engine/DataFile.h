#pragma once
// The table data file (<table>.DAT): header, field descriptors and records of
// one table, with the record cache in front of the records. One TDataFile per
// shared table; used by one thread at a time. All numbers little-endian.
//
// File layout (F field count, R record size, both from the header):
//   header                     0                              127
//   field descriptor i (1..F)  127 + 768 x (i - 1)            768 (FieldDesc.h)
//   record n (1, 2, ...)       127 + 768 x F + (n - 1) x R    R
// After every write-out the file is exactly 127 + 768 x F + (next record - 1) x R
// bytes long. A deleted record keeps its place; it is marked and chained.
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

#include "db/engine/FieldDesc.h"
#include "db/engine/RecordCache.h"
#include "db/engine/TableOwner.h"
#include "db/engine/TableProtocol.h"
#include "db/support/FileLayer.h"

namespace kiri {

constexpr int kDatHeaderSize = 127;
constexpr int kDhChangeCounter = 0;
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
// The recency-list records looked at before the binary search.
constexpr int kRecentProbeCount = 4;
// Cache capacity added when nothing can be reused.
constexpr std::size_t kCacheGrowth = 64;

// Record order of a block read.
enum : int { kReadBackward = 0, kReadForward = 1 };

class TDataFile : public TFileHandler {
 public:
  explicit TDataFile(TTableOwner& owner);
  ~TDataFile() override;

  // --- File level ---
  void OpenFile() override;
  void CloseFile() override;
  void CreateHeader(std::uint16_t languageId, std::uint16_t sortId, const TFieldDesc* descs, int fieldCount,
                    std::uint16_t blobBlockSize, std::string_view description, std::string_view password,
                    bool encrypted, std::uint16_t userMajor, std::uint16_t userMinor);
  void ReadHeader();
  bool RefreshHeader();
  bool WriteHeader(bool force);
  void MarkHeaderChanged();
  void ReadFieldDescs();
  bool WriteFieldDescs();
  void VerifyHeader();
  void CheckVersion() const;
  void EmptyData();
  // The write-out of the .DAT file: dirty records, then the header (forced or
  // when modified), then the descriptors when changed; one OS flush when any of
  // them wrote and a flush is asked for or the session forces it; then, with
  // trim, the cache is trimmed. When a write fails the file is cut back to the
  // record count of the header on disk, so it stays consistent, and every
  // buffered change is kept for the next write-out. Outside transactions only.
  bool FlushBuffers(bool trim, bool forceHeader, bool forceOsFlush);

  // --- Header image ---
  std::array<std::uint8_t, kDatHeaderSize> CopyHeader() const { return Header; }
  void SetHeaderTexts(std::string_view password, std::string_view description, std::int32_t lastAutoInc,
                      std::uint16_t userMajor, std::uint16_t userMinor);
  std::int32_t GetChangeCounter() const;
  std::uint16_t GetFieldCount() const;
  std::uint16_t GetBlobFieldCount() const;
  std::uint16_t GetRecordSize() const;
  std::int32_t GetBlobBlockSize() const;
  std::uint16_t GetLanguageId() const;
  std::uint16_t GetSortId() const;
  std::uint16_t GetUserMajorVersion() const;
  std::uint16_t GetUserMinorVersion() const;
  std::int32_t GetLastAutoInc() const;
  std::int32_t GetNextRecordNumber() const;
  std::int32_t GetLastRecordNumber() const { return GetNextRecordNumber() - 1; }
  std::int32_t GetFreeChainHead() const;
  std::int32_t GetBlobStamp() const;
  bool IsEncrypted() const { return Header[kDhEncrypted] != 0; }
  bool IsHeaderModified() const { return Header[kDhModified] != 0; }
  bool DescriptorsChanged() const { return DescsChanged; }
  std::string GetDescription() const;
  std::string GetPassword() const;
  std::string GetTableName() const { return Owner.GetTableName(); }
  std::string GetDatabaseName() const { return Owner.GetDatabaseName(); }
  TTableOwner& GetOwner() const { return Owner; }
  TScrambleSeeds Seeds() const { return CurrentSeeds; }

  // --- Deleted records and counters ---
  std::int32_t GetFreeRecordNumber() const;
  TRecord* AppendRecord(TTableCursor* cursor);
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

  // --- Locks ---
  bool LockRecord(std::int32_t number);
  bool UnlockRecord(std::int32_t number);
  bool UnlockAllRecords();
  bool LockHeader();
  bool UnlockHeader();

  // --- Copies for remote sessions ---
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
  TRecord* GetRecord(TTableCursor* cursor, std::int32_t number, bool readAhead, bool cursorCounted, int direction,
                     bool& success);
  void ReleaseRecord(TRecord* record);
  bool FlushRecords();
  void DropCachedRecords();
  void TrimCache();
  bool EvictRecord();
  std::unique_ptr<TRecord> AllocateRecord() { return Stack.Pop(); }
  void FreeRecord(std::unique_ptr<TRecord>& record) { Stack.Push(record); }

  std::int32_t GetReadAheadCount() const { return ReadAheadCount; }
  std::size_t GetCacheBudget() const;
  std::size_t GetCacheCapacity() const { return CacheCapacity; }
  std::size_t GetCachedRecordCount() const { return Cached.size(); }
  // The cached record of that number, nullptr when none (no pin, no recency change).
  TRecord* FindCachedRecord(std::int32_t number) const;
  // Offset of record n in the file.
  std::int64_t RecordOffset(std::int32_t number) const;
  std::int64_t DataOffset() const {
    return kDatHeaderSize + static_cast<std::int64_t>(kFieldDescSize) * GetFieldCount();
  }

 private:
  [[noreturn]] void Fail(TEngineErrorCode code, std::int64_t offset = -1) const;
  void ReadAt(std::int64_t offset, void* buffer, std::int32_t count);
  std::int32_t ReadAtShort(std::int64_t offset, void* buffer, std::int32_t count, bool shortAllowed);
  void WriteAt(std::int64_t offset, const void* buffer, std::int32_t count);
  void FlushFile();
  void SetModified() { Header[kDhModified] = 1; }
  void PutHeader32(int offset, std::int32_t value);
  std::uint16_t Get16(int offset) const;
  std::int32_t Get32(int offset) const;
  std::string UpperName(std::string_view name) const;
  void CutBackToDiskLength();

  // Cache internals.
  std::size_t LowerBound(std::int32_t number) const;
  void LinkAtHead(TRecord* record);
  void Unlink(TRecord* record);
  void MoveToHead(TRecord* record);
  TRecord* FindEvictionCandidate() const;
  TRecord* AcquireCacheSlot(std::int32_t number, std::size_t& insertionIndex);
  TRecord* NewCachedRecord(std::int32_t number, std::size_t& insertionIndex);
  TRecord* RecycleRecord(std::int32_t number, std::size_t& insertionIndex);
  std::size_t IndexOfCached(const TRecord* record) const;
  TRecord* ReadRecordBlock(std::int32_t number, std::int32_t count, int direction);
  void ResetCache();

  TTableOwner& Owner;
  TScrambleSeeds CurrentSeeds;
  std::array<std::uint8_t, kDatHeaderSize> Header{};
  bool DescsChanged = false;
  std::vector<TFieldDesc> Descs;
  std::unique_ptr<char[]> ReadBuffer;
  std::int32_t ReadBufferSize = 0;
  std::unique_ptr<char[]> WriteBuffer;
  std::int32_t WriteBufferSize = 0;
  // Next record number of the header as last read from or written to the file.
  std::int32_t DiskNextRecordNumber = 1;
  std::vector<std::int32_t> LockedRecordNumbers;

  // Record cache.
  std::int32_t ReadAheadCount = 1;
  std::int64_t ReadWindowOffset = 0;
  std::int64_t ReadWindowLength = 0;
  std::vector<std::unique_ptr<TRecord>> Cached;  // ascending by number
  std::size_t CacheCapacity = 0;
  TRecord* RecentHead = nullptr;  // most recently used
  TRecord* RecentTail = nullptr;  // least recently used
  std::vector<TRecord*> FlushList;
  TRecordStack Stack;
};

}  // namespace kiri
