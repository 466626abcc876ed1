#pragma once
// Every index of a table checked as its files hold it, apart from the engine's
// caches: the .DAT and .IDX bytes are read from disk, each index tree (the
// primary and secondary indexes and index 31) is loaded into the index tests'
// page store and run through the tree checker against the keys of the
// records, the index header's record count is compared with the records in
// use, and every page of the file must belong to exactly one index. For
// unencrypted tables of language 0.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "IndexTestStore.h"
#include "TableFilesCheck.h"
#include "db/engine/FieldDesc.h"
#include "db/engine/IndexFile.h"
#include "support/Files.h"

namespace kiri::test {

// The key of a record image as the cursor builds it: the auto-increment field
// lives in bytes 5-8 and always has a value; every other field is its null
// byte and its stored bytes.
inline std::vector<std::uint8_t> RecordKeyOf(const TIndexKeyDesc& desc, const std::uint8_t* record) {
  std::vector<std::uint8_t> key(kMaxKeyLength, 0);
  BuildIndexKey(desc, record,
                [](const TFieldDesc& field, const std::uint8_t* image, std::uint8_t* value) {
                  if (field.IsAutoInc()) {
                    std::memcpy(value, image + kRecAutoInc, 4);
                    return true;
                  }
                  std::memcpy(value, image + field.Offset() + 1, field.StoredSize());
                  return image[field.Offset()] != 0;
                },
                key.data());
  key.resize(desc.KeyLength);
  return key;
}

struct TIndexCheckResult {
  std::int32_t RecordsInUse = 0;
  std::uint8_t SecondaryCount = 0;
  // Keys of each index checked (by index number).
  std::map<std::uint8_t, std::size_t> Keys;
};

inline TIndexCheckResult CheckTableIndexes(const std::string& datPath, const std::string& idxPath) {
  TIndexCheckResult result;
  const std::string datBytes = ReadFileBytes(datPath);
  const TDatView dat(datBytes);
  const std::string idxBytes = ReadFileBytes(idxPath);
  const std::vector<std::uint8_t> image(idxBytes.begin(), idxBytes.end());
  EXPECT_TRUE(dat.HasHeader());
  EXPECT_GE(image.size(), static_cast<std::size_t>(kIndexHeaderSize));
  if (!dat.HasHeader() || image.size() < static_cast<std::size_t>(kIndexHeaderSize)) return result;

  const auto* datHeader = reinterpret_cast<const std::uint8_t*>(datBytes.data());
  std::vector<TFieldDesc> fields(filebytes::GetU16(datHeader + kDhFieldCount));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::memcpy(fields[i].Bytes.data(), datHeader + kDatHeaderSize + kFieldDescSize * i, kFieldDescSize);
  }
  auto fieldOf = [&](std::uint16_t number, TFieldDesc& field) {
    for (const TFieldDesc& f : fields) {
      if (f.FieldNumber() == number) {
        field = f;
        return true;
      }
    }
    return false;
  };
  auto descOf = [&](std::uint8_t index) {
    TIndexDesc d;
    std::memcpy(d.Bytes.data(), image.data() + kIhDescriptors + kIndexDescSize * index, kIndexDescSize);
    return d;
  };

  for (std::int32_t n = 1; n < dat.Next(); ++n) result.RecordsInUse += dat.Live(n) ? 1 : 0;
  EXPECT_EQ(filebytes::GetI32(image.data() + kIhRecordCount), result.RecordsInUse)
      << "record count of the index header";
  result.SecondaryCount = image[kIhSecondaryCount];

  std::vector<std::uint8_t> indexes;
  if (image[kIhNoPrimaryKey] == 0) indexes.push_back(kPrimaryIndex);
  for (std::uint8_t i = 1; i <= result.SecondaryCount; ++i) indexes.push_back(i);
  indexes.push_back(kDeletedIndex);

  std::map<std::int32_t, std::uint8_t> owners;
  for (const std::uint8_t index : indexes) {
    SCOPED_TRACE("index " + std::to_string(index));
    const TIndexDesc desc = descOf(index);
    TIndexKeyDesc keyDesc;
    LoadIndexKeyDesc(keyDesc, index, desc, 0, 0, fieldOf);
    TTestIndexCursor cursor(keyDesc);
    TMemoryPageStore store(PageValuesOf(keyDesc));
    store.LoadFromImage(image, index, desc.RootPage(), desc.FreeListHead());
    TKeyModel model(TKeyLess{&cursor.Desc});
    for (std::int32_t n = 1; n < dat.Next(); ++n) {
      const std::uint8_t* record = dat.Record(n);
      if (index == kDeletedIndex) {
        model.emplace(workload::DeletedKeyOf(record), n);
      } else if (dat.Live(n)) {
        EXPECT_TRUE(model.emplace(RecordKeyOf(keyDesc, record), n).second)
            << "two records with one key, record " << n;
      }
    }
    TTreeChecker(store, cursor).Check(model);
    result.Keys[index] = model.size();
    for (const auto& [page, owner] : store.Owner) {
      EXPECT_TRUE(owners.emplace(page, owner).second) << "page " << page << " in two indexes";
    }
  }
  // The free lists of places without a tree are accounted too: the primary
  // index of a table without one, places beyond the secondary count (a
  // removed index keeps its free list there) and index 32.
  for (std::uint8_t index = 0; index < kIndexSlotCount; ++index) {
    const bool unused = index == kPrimaryIndex ? image[kIhNoPrimaryKey] != 0 : index > result.SecondaryCount;
    if (!unused || index == kDeletedIndex) continue;
    const TIndexDesc desc = descOf(index);
    for (std::int32_t page = desc.FreeListHead(), guard = 0; page != 0 && guard < 1000000; ++guard) {
      EXPECT_TRUE(owners.emplace(page, index).second) << "page " << page << " in two indexes";
      if (page < 1 || static_cast<std::size_t>(page + 1) * kIndexPageSize > image.size()) break;
      page = filebytes::GetI32(image.data() + page * kIndexPageSize + kPhNextPage);
    }
    if (index != kTextIndex) {
      EXPECT_EQ(desc.RootPage(), 0) << "unused place " << int(index);
    }
  }
  const std::int32_t next = filebytes::GetI32(image.data() + kIhNextPage);
  for (std::int32_t page = 1; page < next; ++page) EXPECT_TRUE(owners.count(page)) << "page " << page << " lost";
  return result;
}

}  // namespace kiri::test
