#pragma once
// A small table and the changes a cursor would make to it, for the shared
// table tests and for the helper programs that work on the same files from a
// second process (tests/helpers). No test framework here: the helpers use it too.
//
// The table "Visits": ID integer (the record's identity), NAME string[20],
// MEMO memo; primary index on ID; index 31 over every record. A record's NAME
// and MEMO follow from its ID (ExpectedName, ExpectedMemo), so that any reader
// can check what it finds.
//
// The changes follow the write order of one change outside a transaction:
// write lock, record lock, the change in the caches (record, keys of indexes 0
// and 31, record count, BLOB chain), write-out of all three files, record
// unlock, write unlock. Inside a transaction the write-out only marks the
// headers, and the record unlock is deferred, as the table decides.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/engine/BlobStorage.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/DataTable.h"
#include "db/engine/FileBytes.h"
#include "db/engine/IndexKeys.h"
#include "db/engine/IndexPage.h"

namespace kiri::workload {

constexpr const char* kTableName = "Visits";
constexpr std::uint16_t kIdField = 1;
constexpr std::uint16_t kNameField = 2;
constexpr std::uint16_t kMemoField = 3;
constexpr int kNameSize = 20;

inline std::vector<TFieldDesc> Fields(bool withMemo = true) {
  std::vector<TFieldDesc> fields;
  std::uint16_t offset = kRecordPrefixSize;
  auto add = [&](const char* name, TEngineFieldType type, TEngineFieldSubType sub, std::uint8_t size) {
    TFieldDesc f;
    f.SetFieldNumber(static_cast<std::uint16_t>(fields.size() + 1));
    f.SetName(name);
    f.SetType(type, sub, size);
    f.SetOffset(offset);
    offset = static_cast<std::uint16_t>(offset + f.StoredSize() + 1);
    fields.push_back(f);
  };
  add("ID", eftInteger, estNone, 0);
  add("NAME", eftString, estNone, kNameSize);
  if (withMemo) add("MEMO", eftBlob, estMemo, 0);
  return fields;
}

inline TIndexDesc PrimaryOnId() {
  TIndexDesc d;
  d.SetKeyLength(5);  // key size 4 + the null byte
  d.Bytes[kIdUnique] = 1;
  d.Bytes[kIdFieldCount] = 1;
  d.SetFieldNumber(0, kIdField);
  return d;
}

inline TIndexDesc DefaultTextIndex() {
  TIndexDesc d;
  d.SetName("Sys Text");
  d.SetKeyLength(kTextKeyLength);
  d.Bytes[kIdCompression] = icFull;
  return d;
}

inline TTableFilesDefinition Definition(bool withMemo = true) {
  TTableFilesDefinition def;
  def.Fields = Fields(withMemo);
  def.Indexes = {PrimaryOnId()};
  def.TextIndex = DefaultTextIndex();
  def.Description = "visits";
  return def;
}

inline std::string ExpectedName(std::int32_t id) { return "N" + std::to_string(id); }

// 1 to 1500 bytes, so that a value takes one to three blocks of 512.
inline std::string ExpectedMemo(std::int32_t id) {
  const std::size_t length = static_cast<std::size_t>(id * 389 % 1500 + 1);
  std::string memo(length, '\0');
  for (std::size_t i = 0; i < length; ++i) memo[i] = static_cast<char>('a' + (static_cast<std::size_t>(id) + i) % 26);
  return memo;
}

// Creates the table's files and writes them out (the creator's close).
inline void CreateTable(TDataDirectory& db, bool withMemo = true, const char* name = kTableName) {
  TDataTable* table = nullptr;
  if (db.CreateSharedTable(name, false, false, Definition(withMemo), table) != 0) {
    RaiseEngineError(KIRI_OSEACCES, {}, {}, db.GetDatabaseName(), name);
  }
  db.CloseSharedTable(table, false, false, false);
}

// The index tree code's view of a cursor on one index of the table.
class TKeyCursor : public TIndexCursor {
 public:
  TKeyCursor(TDataTable& table, std::uint8_t index) {
    LoadIndexKeyDesc(Desc, index, table.GetIndexDesc(index), table.GetLanguageId(), table.GetSortId(),
                     [&table](std::uint16_t number, TFieldDesc& field) { return table.FindFieldDescByNumber(number, field); });
  }
  std::uint8_t GetCurrentIndexNumber() const override { return Desc.IndexNumber; }
  int CompareKeys(const void* a, const void* b, std::uint16_t length) override {
    return CompareIndexKeys(Desc, a, b, length);
  }
  TIndexPath& GetIndexPath() override { return Path; }

  TIndexKeyDesc Desc;
  TIndexPath Path;
};

// Field values of a record image of the table.
inline std::int32_t IdOf(const std::uint8_t* record) { return filebytes::GetI32(record + kRecordPrefixSize + 1); }
inline std::int32_t IdentityOf(const std::uint8_t* record) { return filebytes::GetI32(record + kRecAutoInc); }
inline std::string NameOf(const std::uint8_t* record) {
  const char* p = reinterpret_cast<const char*>(record + kRecordPrefixSize + 5 + 1);
  return std::string(p, strnlen(p, kNameSize + 1));
}
// The MEMO field's first block and stamp.
constexpr int kMemoOffset = kRecordPrefixSize + 5 + kNameSize + 2;
inline std::int32_t MemoBlockOf(const std::uint8_t* record) { return filebytes::GetI32(record + kMemoOffset + 1); }
inline std::int32_t MemoStampOf(const std::uint8_t* record) { return filebytes::GetI32(record + kMemoOffset + 5); }

inline std::vector<std::uint8_t> PrimaryKeyOf(const TIndexKeyDesc& desc, const std::uint8_t* record) {
  std::vector<std::uint8_t> key(kMaxKeyLength, 0);
  BuildIndexKey(desc, record,
                [](const TFieldDesc& field, const std::uint8_t* image, std::uint8_t* value) {
                  std::memcpy(value, image + field.Offset() + 1, field.StoredSize());
                  return image[field.Offset()] != 0;
                },
                key.data());
  key.resize(desc.KeyLength);
  return key;
}

inline std::vector<std::uint8_t> DeletedKeyOf(const std::uint8_t* record) {
  std::vector<std::uint8_t> key(kDeletedKeyLength, 0);
  BuildDeletedKey(record, kDeletedKeyLength, key.data());
  return key;
}

// Makes the changes of one cursor on an open table, in the table's order.
class TTableWriter {
 public:
  explicit TTableWriter(TDataTable& table) : Table(table), Primary(table, kPrimaryIndex), Deleted(table, kDeletedIndex) {}

  // A new record (taken from the deleted chain when there is one) with the
  // next identity as ID and the NAME and MEMO that follow from it; its number.
  std::int32_t Append() {
    Table.WriteLock();
    std::int32_t number = 0;
    try {
      TRecord* record = Table.AppendRecord(TMissCheck::NoCheck);
      number = record->GetNumber();
      std::uint8_t* b = record->GetBuffer();
      // A record taken from the chain still holds its deleted image (a new one is zeroed).
      const bool reused = b[kRecState] == 1;
      const std::vector<std::uint8_t> oldDeletedKey = reused ? DeletedKeyOf(b) : std::vector<std::uint8_t>{};
      Table.LockRecord(number);
      const std::int32_t id = Table.GetDataFile().NextAutoInc();
      std::memset(b, 0, record->GetSize());
      filebytes::PutI32(b + kRecLink, number);
      filebytes::PutI32(b + kRecAutoInc, id);
      b[kRecordPrefixSize] = 1;
      filebytes::PutI32(b + kRecordPrefixSize + 1, id);
      const std::string name = ExpectedName(id);
      b[kRecordPrefixSize + 5] = 1;
      std::memcpy(b + kRecordPrefixSize + 6, name.data(), name.size());
      if (Table.GetBlobFieldCount() > 0) {
        TLocalBlobStorage storage(Table.GetBlobFile(), Table);
        TBlobBuffer memo(storage);
        const std::string text = ExpectedMemo(id);
        memo.SetSize(static_cast<std::int32_t>(text.size()));
        std::memcpy(memo.GetData().data(), text.data(), text.size());
        memo.Stamp = Table.NextBlobStamp();
        memo.RecordNumber = number;
        memo.Save();
        b[kMemoOffset] = 1;
        filebytes::PutI32(b + kMemoOffset + 1, memo.FirstBlock);
        filebytes::PutI32(b + kMemoOffset + 5, memo.Stamp);
      }
      record->MarkDirty();
      std::vector<std::uint8_t> image(b, b + record->GetSize());
      Table.ReleaseRecord(record);
      InsertIndexKey(Primary, Table.GetIndexFile(), PrimaryKeyOf(Primary.Desc, image.data()).data(), number);
      if (!oldDeletedKey.empty()) DeleteIndexKey(Deleted, Table.GetIndexFile(), oldDeletedKey.data());
      InsertIndexKey(Deleted, Table.GetIndexFile(), DeletedKeyOf(image.data()).data(), number);
      Table.IncRecordCount();
      Table.FlushBuffers(false, true, true, Table.GetBlobFieldCount() > 0, false);
      Table.UnlockRecord(number);
    } catch (...) {
      Table.WriteUnlock();
      throw;
    }
    Table.WriteUnlock();
    return number;
  }

  // Deletes the record in use of that number: its BLOB chain, its keys, the
  // record itself (into the deleted chain) and the record count.
  void Delete(std::int32_t number) {
    Table.WriteLock();
    try {
      TRecord* record = Table.GetRecord(number, TMissCheck::NoCheck);
      std::uint8_t* b = record->GetBuffer();
      if (b[kRecState] != 0) {
        Table.ReleaseRecord(record);
        Table.WriteUnlock();
        return;
      }
      Table.LockRecord(number);
      const std::vector<std::uint8_t> primaryKey = PrimaryKeyOf(Primary.Desc, b);
      const std::vector<std::uint8_t> liveKey = DeletedKeyOf(b);
      if (Table.GetBlobFieldCount() > 0 && MemoBlockOf(b) != 0) {
        std::int32_t first = MemoBlockOf(b);
        Table.FreeChain(first, MemoStampOf(b), number, true);
        b[kMemoOffset] = 0;
        filebytes::PutI32(b + kMemoOffset + 1, 0);
      }
      Table.DeleteRecord(*record);
      const std::vector<std::uint8_t> deletedKey = DeletedKeyOf(b);
      Table.ReleaseRecord(record);
      DeleteIndexKey(Primary, Table.GetIndexFile(), primaryKey.data());
      DeleteIndexKey(Deleted, Table.GetIndexFile(), liveKey.data());
      InsertIndexKey(Deleted, Table.GetIndexFile(), deletedKey.data(), number);
      Table.DecRecordCount();
      Table.FlushBuffers(false, true, true, Table.GetBlobFieldCount() > 0, false);
      Table.UnlockRecord(number);
    } catch (...) {
      Table.WriteUnlock();
      throw;
    }
    Table.WriteUnlock();
  }

  // Rewrites the NAME of a record in use in place (data file only).
  void Rename(std::int32_t number, const std::string& name) {
    Table.WriteLock();
    try {
      Table.LockRecord(number);
      TRecord* record = Table.GetRecord(number, TMissCheck::NoCheck);
      std::uint8_t* b = record->GetBuffer();
      std::memset(b + kRecordPrefixSize + 6, 0, kNameSize + 1);
      std::memcpy(b + kRecordPrefixSize + 6, name.data(), std::min<std::size_t>(name.size(), kNameSize));
      record->MarkDirty();
      Table.ReleaseRecord(record);
      Table.FlushBuffers(false, true, false, false, false);
      Table.UnlockRecord(number);
    } catch (...) {
      Table.WriteUnlock();
      throw;
    }
    Table.WriteUnlock();
  }

  // Rewrites the MEMO of a record in use in its chain (BLOB file only: the
  // record keeps its reference and stamp).
  void RewriteMemo(std::int32_t number, const std::string& text) {
    Table.WriteLock();
    try {
      TRecord* record = Table.GetRecord(number, TMissCheck::NoCheck);
      const std::int32_t first = MemoBlockOf(record->GetBuffer());
      const std::int32_t stamp = MemoStampOf(record->GetBuffer());
      Table.ReleaseRecord(record);
      TLocalBlobStorage storage(Table.GetBlobFile(), Table);
      TBlobBuffer memo(storage);
      memo.SetSize(static_cast<std::int32_t>(text.size()));
      std::memcpy(memo.GetData().data(), text.data(), text.size());
      memo.FirstBlock = first;
      memo.Stamp = stamp;
      memo.RecordNumber = number;
      memo.Save();
      Table.FlushBuffers(false, false, false, true, false);
    } catch (...) {
      Table.WriteUnlock();
      throw;
    }
    Table.WriteUnlock();
  }

 private:
  TDataTable& Table;
  TKeyCursor Primary;
  TKeyCursor Deleted;
};

// The MEMO of a record image read through the table; throws on damage.
inline std::string ReadMemo(TDataTable& table, const std::uint8_t* record, std::int32_t number) {
  TLocalBlobStorage storage(table.GetBlobFile(), table);
  TBlobBuffer memo(storage);
  memo.FirstBlock = MemoBlockOf(record);
  memo.Stamp = MemoStampOf(record);
  memo.RecordNumber = number;
  memo.Load();
  return std::string(memo.GetData().begin(), memo.GetData().end());
}

}  // namespace kiri::workload
