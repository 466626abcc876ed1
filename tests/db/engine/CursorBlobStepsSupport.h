#pragma once
// The open BLOBs of a cursor (OpenBlobs.h) on a real shared table, with the
// table standing in for the cursor: its descriptors (the cursor's numbers are
// the table's), field values stored as the cursor stores them, its stamps and
// its BLOB file. The workload table "Visits" (ID, NAME, MEMO) holds three
// records whose memos take one, two and three blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BlobFileTestSupport.h"
#include "DataTableTestSupport.h"
#include "TableWorkload.h"
#include "db/engine/OpenBlobs.h"

namespace kiri::test {

using blobtest::I32At;
using blobtest::Pattern;
using blobtest::ReadReal;
using workload::kIdField;
using workload::kMemoField;
using workload::kNameField;

using TBytes = std::vector<std::uint8_t>;

class TableBlobOwner : public TBlobFieldOwner {
 public:
  explicit TableBlobOwner(TDataTable& table) : Table(table), Storage(table.GetBlobFile(), table) {}

  TFieldDesc GetBlobFieldDesc(std::uint16_t field, bool) const override {
    TFieldDesc desc;
    Table.GetFieldDesc(field, desc);
    return desc;
  }
  // A handle's null byte says whether its BLOB holds anything, a first
  // block's whether there is one; the stamp after them stays.
  void PutBlobFieldValue(std::uint16_t field, bool physical, std::uint8_t* record, std::int32_t value,
                         bool empty) override {
    ++Puts;
    const std::uint16_t at = GetBlobFieldDesc(field, physical).Offset();
    record[at] = value < 0 ? !empty : value != 0;
    filebytes::PutI32(record + at + 1, value);
    if (FailPuts) throw std::runtime_error("computed fields failed");
  }
  std::int32_t DrawBlobStamp() override { return Table.NextBlobStamp(); }
  bool KeepsOldBlobContents(const TFieldDesc&) override { return false; }
  TBlobStorage& GetBlobStorage() override { return Storage; }
  [[noreturn]] void RaiseBlobError(TEngineErrorCode code) const override {
    RaiseEngineError(code, {}, {}, Table.GetDatabaseName(), Table.GetTableName());
  }

  TDataTable& Table;
  TLocalBlobStorage Storage;
  int Puts = 0;
  bool FailPuts = false;  // a field value store fails after storing (as a computed field may)
};

class OpenBlobsFixture : public DataTableFixture {
 protected:
  void SetUp() override {
    DataTableFixture::SetUp();
    MakeTable(3);
    table = OpenTable();
    owner = std::make_unique<TableBlobOwner>(*table);
    blobs = std::make_unique<TOpenBlobs>(*owner);
  }
  void TearDown() override {
    blobs.reset();
    owner.reset();
    db->CloseSharedTable(table, false, false, false);
    DataTableFixture::TearDown();
  }

  // The stored image of a record.
  TBytes Image(std::int32_t number) {
    TRecord* record = table->GetRecord(number, TMissCheck::NoCheck);
    TBytes image(record->GetBuffer(), record->GetBuffer() + record->GetSize());
    table->ReleaseRecord(record);
    return image;
  }

  std::uint16_t Open(TBytes& record, bool autoRelease = false, std::uint8_t mode = kBlobOpenRead) {
    std::int32_t size = -1;
    return blobs->Open(kMemoField, record.data(), false, autoRelease, mode, size);
  }
  std::uint16_t Free(TBytes& record) { return blobs->Free(kMemoField, record.data(), false); }
  std::int32_t SizeOf(const TBytes& record) {
    std::int32_t size = -1;
    EXPECT_EQ(blobs->GetSize(kMemoField, record.data(), false, size), 0);
    return size;
  }
  TBytes Contents(const TBytes& record) {
    TBytes bytes(static_cast<std::size_t>(SizeOf(record)));
    std::int32_t copied = -1;
    EXPECT_EQ(blobs->Read(kMemoField, record.data(), false, 0, static_cast<std::int32_t>(bytes.size()),
                          bytes.data(), copied),
              0);
    return bytes;
  }
  // Opens the memo for writing and replaces it by the bytes.
  void Replace(TBytes& record, const TBytes& bytes) {
    ASSERT_EQ(Open(record, true, kBlobOpenWrite), 0);
    ASSERT_EQ(blobs->Truncate(kMemoField, record.data(), false, 0), 0);
    ASSERT_EQ(blobs->Write(kMemoField, record.data(), false, 0, static_cast<std::int32_t>(bytes.size()), bytes.data()),
              0);
  }

  // What a modify does with the BLOBs, under the write lock: stamps, contents,
  // references, the release; then the image into the record and the write-out.
  void Post(TBytes& record) {
    // The read lock a load's cache miss took ends with the operation that
    // loaded, as the cursor's read bracket ends it.
    table->ReadUnlock();
    table->WriteLock();
    try {
      blobs->StampModified(record.data(), false);
      const bool wrote = blobs->PostModified();
      blobs->PutReferences(record.data(), false);
      blobs->Release(false);
      const std::int32_t number = filebytes::GetI32(record.data() + kRecLink);
      TRecord* stored = table->GetRecord(number, TMissCheck::NoCheck);
      std::memcpy(stored->GetBuffer(), record.data(), record.size());
      stored->MarkDirty();
      table->ReleaseRecord(stored);
      table->FlushBuffers(false, true, false, wrote, false);
    } catch (...) {
      table->WriteUnlock();
      throw;
    }
    table->WriteUnlock();
  }

  // The memo as the files hold it, read by the table.
  TBytes StoredMemo(std::int32_t number) {
    const TBytes image = Image(number);
    const std::string memo = workload::ReadMemo(*table, image.data(), number);
    return TBytes(memo.begin(), memo.end());
  }
  static TBytes Expected(std::int32_t id) {
    const std::string memo = workload::ExpectedMemo(id);
    return TBytes(memo.begin(), memo.end());
  }

  static std::int32_t Value(const TBytes& record) { return workload::MemoBlockOf(record.data()); }
  static std::int32_t Stamp(const TBytes& record) { return workload::MemoStampOf(record.data()); }
  static bool Blank(const TBytes& record) { return record[workload::kMemoOffset] == 0; }

  // The .BLB header on disk.
  std::int32_t FreeChainHeadOnDisk() const { return I32At(ReadReal(Paths().Blb), kBhFreeChainHead); }
  std::int32_t NextBlockOnDisk() const { return I32At(ReadReal(Paths().Blb), kBhNextBlockNumber); }

  TDataTable* table = nullptr;
  std::unique_ptr<TableBlobOwner> owner;
  std::unique_ptr<TOpenBlobs> blobs;
};

}  // namespace kiri::test
