#pragma once
// What the cursor BLOB tests share: the workload table ("Visits": ID, NAME,
// MEMO) opened through cursors, records made and read through them, and the
// .BLB file's header as the write-out left it on disk.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BlobFileTestSupport.h"
#include "DataTableTestSupport.h"
#include "TableWorkload.h"
#include "db/engine/DataCursor.h"

namespace kiri::test {

using blobtest::I32At;
using blobtest::Pattern;
using blobtest::ReadReal;
using workload::kIdField;
using workload::kMemoField;
using workload::kNameField;

using TBytes = std::vector<std::uint8_t>;

class CursorBlobFixture : public DataTableFixture {
 protected:
  void SetUp() override {
    DataTableFixture::SetUp();
    workload::CreateTable(*db);
    cursor = NewCursor();
  }
  void TearDown() override {
    cursor.reset();
    DataTableFixture::TearDown();
  }

  std::unique_ptr<TDataCursor> NewCursor(const std::string& table = workload::kTableName) {
    auto c = std::make_unique<TDataCursor>(*db);
    c->SetTableName(table);
    c->Open();
    return c;
  }

  // A new record of the cursor with that ID and a name that follows from it.
  static TBytes NewRecord(TDataCursor& c, std::int32_t id) {
    TBytes record(c.GetRecordSize());
    c.InitRecordDefaults(record.data());
    std::uint8_t value[kFieldValueRoom] = {};
    filebytes::PutI32(value, id);
    c.PutField(kIdField, record.data(), value);
    const std::string name = workload::ExpectedName(id);
    std::memset(value, 0, sizeof value);
    std::memcpy(value, name.c_str(), name.size() + 1);
    c.PutField(kNameField, record.data(), value);
    return record;
  }

  // Opens the memo of the record for writing and puts the bytes at offset 0.
  static void WriteMemo(TDataCursor& c, TBytes& record, const TBytes& memo, bool autoRelease = true) {
    std::int32_t size = -1;
    ASSERT_EQ(c.OpenBlob(kMemoField, record.data(), false, false, autoRelease, kBlobOpenWrite, size), 0);
    ASSERT_EQ(c.TruncateBlob(kMemoField, record.data(), false, 0), 0);
    ASSERT_EQ(c.PutBlob(kMemoField, record.data(), false, 0, static_cast<std::int32_t>(memo.size()), memo.data()), 0);
  }

  // Appends a record with that ID and memo (none when empty).
  void Append(TDataCursor& c, std::int32_t id, const TBytes& memo) {
    TBytes record = NewRecord(c, id);
    if (!memo.empty()) WriteMemo(c, record, memo);
    c.AppendRecord(record.data());
  }
  void Append(std::int32_t id, const TBytes& memo) { Append(*cursor, id, memo); }

  // The record of that ID as the cursor reads it; empty when there is none.
  static TBytes Read(TDataCursor& c, std::int32_t id) {
    c.SetToBegin();
    TBytes record(c.GetRecordSize());
    while (c.GetNextRecord(record.data()) == 0) {
      if (workload::IdOf(record.data()) == id) return record;
    }
    return {};
  }
  TBytes Read(std::int32_t id) { return Read(*cursor, id); }

  // The whole memo of a record buffer, read through an open BLOB freed after.
  static TBytes MemoOf(TDataCursor& c, TBytes& record) {
    std::int32_t size = -1;
    EXPECT_EQ(c.OpenBlob(kMemoField, record.data(), false, false, false, kBlobOpenRead, size), 0);
    TBytes bytes(static_cast<std::size_t>(size > 0 ? size : 0));
    std::int32_t copied = -1;
    EXPECT_EQ(c.GetBlob(kMemoField, record.data(), false, 0, size, bytes.data(), copied), 0);
    EXPECT_EQ(copied, size);
    EXPECT_EQ(c.FreeBlob(kMemoField, record.data(), false, false), 0);
    return bytes;
  }
  TBytes MemoOf(TBytes& record) { return MemoOf(*cursor, record); }

  // The memo field's four value bytes and its null byte in a record buffer.
  static std::int32_t MemoValue(const TBytes& record) { return workload::MemoBlockOf(record.data()); }
  static bool MemoBlank(const TBytes& record) { return record[workload::kMemoOffset] == 0; }

  // The .BLB header on disk.
  std::int32_t FreeChainHeadOnDisk() const { return I32At(ReadReal(Paths().Blb), kBhFreeChainHead); }
  std::int32_t NextBlockOnDisk() const { return I32At(ReadReal(Paths().Blb), kBhNextBlockNumber); }

  std::unique_ptr<TDataCursor> cursor;
};

}  // namespace kiri::test
