#pragma once
// Checks of a workload table's files (TableWorkload.h) that read the bytes on
// disk themselves, apart from the engine's own caches: the deleted-record chain
// of the .DAT file, and every index tree of the .IDX file against the records
// (through the index tests' page store and tree checker).

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "IndexTestStore.h"
#include "TableWorkload.h"
#include "db/engine/DataFile.h"
#include "db/engine/FileBytes.h"
#include "db/engine/IndexFile.h"

namespace kiri::test {

// The .DAT file as its header counts it.
class TDatView {
 public:
  explicit TDatView(std::string bytes) : Bytes(std::move(bytes)) {}

  bool HasHeader() const { return Bytes.size() >= static_cast<std::size_t>(kDatHeaderSize); }
  std::int32_t Next() const { return I32(kDhNextRecordNumber); }
  std::int32_t Head() const { return I32(kDhChainHead); }
  std::int32_t RecordSize() const { return U16(kDhRecordSize); }
  std::int64_t DataOffset() const { return kDatHeaderSize + static_cast<std::int64_t>(kFieldDescSize) * U16(kDhFieldCount); }
  // Records the file holds whole, counted or not.
  std::int64_t RecordsInFile() const {
    return RecordSize() > 0 ? (static_cast<std::int64_t>(Bytes.size()) - DataOffset()) / RecordSize() : 0;
  }
  const std::uint8_t* Record(std::int32_t n) const {
    return reinterpret_cast<const std::uint8_t*>(Bytes.data()) + DataOffset() + (n - 1) * static_cast<std::int64_t>(RecordSize());
  }
  bool Live(std::int32_t n) const { return Record(n)[kRecState] == 0; }

  // "" when the chain from the head names only deleted records of the count,
  // each once, and ends in 0; else what is wrong.
  std::string ChainProblem() const {
    std::set<std::int32_t> seen;
    for (std::int32_t n = Head(); n != 0;) {
      if (n < 1 || n >= Next()) return "link " + std::to_string(n) + " outside the records";
      if (!seen.insert(n).second) return "the chain loops at " + std::to_string(n);
      const std::uint8_t* r = Record(n);
      if (r[kRecState] != 1) return "the chain names record " + std::to_string(n) + ", which is in use";
      n = filebytes::GetI32(r + kRecLink);
    }
    return {};
  }

 private:
  std::int32_t I32(int offset) const { return filebytes::GetI32(reinterpret_cast<const std::uint8_t*>(Bytes.data()) + offset); }
  std::uint16_t U16(int offset) const { return filebytes::GetU16(reinterpret_cast<const std::uint8_t*>(Bytes.data()) + offset); }
  std::string Bytes;
};

// Index 0 (primary on ID) and index 31 of the .IDX image checked against the
// records of the .DAT view: every tree's invariants, its keys exactly those of
// the records (index 0: records in use; index 31: every record), the record
// count of the header, and every page of the file in exactly one tree or free list.
inline void CheckIndexesAgainstRecords(const std::string& idxBytes, const TDatView& dat) {
  const std::vector<std::uint8_t> image(idxBytes.begin(), idxBytes.end());
  ASSERT_GE(image.size(), static_cast<std::size_t>(kIndexHeaderSize));
  auto descOf = [&](std::uint8_t index) {
    TIndexDesc d;
    std::memcpy(d.Bytes.data(), image.data() + kIhDescriptors + kIndexDescSize * index, kIndexDescSize);
    return d;
  };
  const std::vector<TFieldDesc> fields = workload::Fields();
  auto fieldOf = [&](std::uint16_t number, TFieldDesc& field) {
    if (number < 1 || number > fields.size()) return false;
    field = fields[number - 1u];
    return true;
  };
  std::int32_t live = 0;
  for (std::int32_t n = 1; n < dat.Next(); ++n) live += dat.Live(n) ? 1 : 0;
  EXPECT_EQ(filebytes::GetI32(image.data() + kIhRecordCount), live) << "record count of the index header";

  std::map<std::int32_t, std::uint8_t> owners;
  for (const std::uint8_t index : {kPrimaryIndex, kDeletedIndex}) {
    SCOPED_TRACE(static_cast<int>(index));
    const TIndexDesc desc = descOf(index);
    TIndexKeyDesc keyDesc;
    LoadIndexKeyDesc(keyDesc, index, desc, 0, 0, fieldOf);
    TTestIndexCursor cursor(keyDesc);
    TMemoryPageStore store(PageValuesOf(keyDesc));
    store.LoadFromImage(image, index, desc.RootPage(), desc.FreeListHead());
    TKeyModel model(TKeyLess{&cursor.Desc});
    for (std::int32_t n = 1; n < dat.Next(); ++n) {
      const std::uint8_t* record = dat.Record(n);
      if (index == kPrimaryIndex) {
        if (dat.Live(n)) model.emplace(workload::PrimaryKeyOf(keyDesc, record), n);
      } else {
        model.emplace(workload::DeletedKeyOf(record), n);
      }
    }
    TTreeChecker(store, cursor).Check(model);
    for (const auto& [page, owner] : store.Owner) {
      EXPECT_TRUE(owners.emplace(page, owner).second) << "page " << page << " in two indexes";
    }
  }
  const std::int32_t next = filebytes::GetI32(image.data() + kIhNextPage);
  for (std::int32_t page = 1; page < next; ++page) EXPECT_TRUE(owners.count(page)) << "page " << page << " lost";
}

}  // namespace kiri::test
