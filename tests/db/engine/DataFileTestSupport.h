#pragma once
// Doubles of the shared table and the cursor for the data file tests, and small
// builders of table definitions.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FileBytesTestSupport.h"
#include "db/engine/DataFile.h"
#include "db/support/FileLayer.h"
#include "support/TempDir.h"

namespace kiri::test {

class TTestTableOwner : public TTableOwner {
 public:
  std::string TableName = "orders";
  std::string DatabaseName = "testdb";
  TTableFileSettings Settings;
  bool WrittenSinceOpen = false;
  bool TransactionLock = false;
  bool NoPrimaryKey = false;
  double Clock = 46000.25;
  // The change check of a cache miss: counted, answered with ReportChange,
  // after OnCheck (which may drop the caches, as the shared table's check does).
  bool ReportChange = false;
  int ChangeChecks = 0;
  std::function<void()> OnCheck;

  std::string GetTableName() const override { return TableName; }
  std::string GetDatabaseName() const override { return DatabaseName; }
  const TTableFileSettings& GetFileSettings() const override { return Settings; }
  bool LockAndRefresh() override {
    ++ChangeChecks;
    if (OnCheck) OnCheck();
    return ReportChange;
  }
  bool GetWrittenSinceOpen() const override { return WrittenSinceOpen; }
  void SetWrittenSinceOpen() override { WrittenSinceOpen = true; }
  bool HoldsTransactionLock() const override { return TransactionLock; }
  bool GetNoPrimaryKey() const override { return NoPrimaryKey; }
  double GetLocalDateTime() const override { return Clock; }
};

class TTestCursor : public TTableCursor {
 public:
  std::int32_t Consecutive = 1;  // what the cursor counts in its order
  std::int32_t CountConsecutiveRecords(std::int32_t, int, std::int32_t limit) override {
    return Consecutive < limit ? Consecutive : limit;
  }
};

struct FieldDef {
  const char* Name;
  TEngineFieldType Type;
  TEngineFieldSubType SubType = estNone;
  std::uint8_t Size = 0;
  std::uint8_t Decimals = 0;
};

// Descriptors numbered 1..n with running offsets, as table creation hands them over.
inline std::vector<TFieldDesc> BuildFields(const std::vector<FieldDef>& defs) {
  std::vector<TFieldDesc> descs;
  std::uint16_t offset = kRecordPrefixSize;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    TFieldDesc d;
    d.SetFieldNumber(static_cast<std::uint16_t>(i + 1));
    d.SetName(defs[i].Name);
    d.SetType(defs[i].Type, defs[i].SubType, defs[i].Size, defs[i].Decimals);
    if (d.IsAutoInc()) {
      d.SetOffset(kRecAutoInc);
    } else {
      d.SetOffset(offset);
      offset = static_cast<std::uint16_t>(offset + d.StoredSize() + 1);
    }
    descs.push_back(d);
  }
  return descs;
}

// A record size of 100 bytes: the prefix and one string field of 89 characters.
inline std::vector<TFieldDesc> HundredByteFields() { return BuildFields({{"TEXT", eftString, estNone, 89}}); }

// A temporary folder, the engine's file list, and a table owner.
class DataFileFixture : public ::testing::Test {
 protected:
  void SetUp() override { CreateFileList(); }
  void TearDown() override { DestroyFileList(); }

  std::string PathOf(const std::string& name = "orders.DAT") const { return dir / name; }

  std::unique_ptr<TDataFile> NewFile(const std::string& name = "orders.DAT") {
    auto file = std::make_unique<TDataFile>(owner);
    file->SetFileName(PathOf(name));
    return file;
  }

  // Creates the table and writes its header and descriptors, as table creation does.
  std::unique_ptr<TDataFile> CreateTable(const std::vector<TFieldDesc>& fields, bool encrypted = false,
                                         const std::string& name = "orders.DAT") {
    auto file = NewFile(name);
    file->CreateHeader(0, 0, fields.data(), static_cast<int>(fields.size()), 0, "Test table", "secret", encrypted, 1,
                       2);
    file->FlushBuffers(false, true, false);
    return file;
  }

  std::unique_ptr<TDataFile> OpenTable(const std::string& name = "orders.DAT") {
    auto file = NewFile(name);
    file->OpenFile();
    return file;
  }

  // Appends a record whose first field (a string at offset 9) holds the text.
  static std::int32_t AppendText(TDataFile& file, const std::string& text, TMissCheck check = TMissCheck::NoCheck) {
    TRecord* record = file.AppendRecord(check);
    EXPECT_NE(record, nullptr);
    if (!record) return 0;
    std::uint8_t* bytes = record->GetBuffer();
    std::memset(bytes + kRecordPrefixSize, 0, record->GetSize() - kRecordPrefixSize);
    bytes[kRecState] = 0;
    filebytes::PutI32(bytes + kRecLink, record->GetNumber());
    bytes[kRecordPrefixSize] = 1;
    std::memcpy(bytes + kRecordPrefixSize + 1, text.data(), text.size());
    record->MarkDirty();
    const std::int32_t number = record->GetNumber();
    file.ReleaseRecord(record);
    return number;
  }

  static std::string TextOf(TDataFile& file, std::int32_t number) {
    TRecord* record = file.GetRecord(number, TMissCheck::NoCheck);
    std::string text(reinterpret_cast<const char*>(record->GetBuffer() + kRecordPrefixSize + 1));
    file.ReleaseRecord(record);
    return text;
  }

  TempDir dir;
  TTestTableOwner owner;
};

}  // namespace kiri::test
