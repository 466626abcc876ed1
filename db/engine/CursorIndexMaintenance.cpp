// Index maintenance from a cursor: key tests, adding, replacing and removing
// one key of the current index, adding and building a secondary index,
// deleting an index, freeing a subtree, rebuilding index 31, and discarding a
// record that cannot stay in the table.
//
// The key operations run under the table's write lock or on an exclusive
// table (the record operations and the builds here), where no other user can
// change the trees; the tree walks are IndexPage.h's and IndexMaintenance.h's.

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/IndexMaintenance.h"
#include "db/engine/TableDefinitionRules.h"
#include "db/support/Names.h"

namespace kiri {

namespace {

// Ends the cursor's write bracket when it leaves scope.
class TWriteBracket {
 public:
  explicit TWriteBracket(TDataCursor& cursor) : Cursor(cursor) { Cursor.BeginWrite(); }
  ~TWriteBracket() noexcept(false) {
    if (std::uncaught_exceptions() > Pending) {
      try {
        Cursor.EndWrite();
      } catch (...) {
      }
    } else {
      Cursor.EndWrite();
    }
  }
  TWriteBracket(const TWriteBracket&) = delete;
  TWriteBracket& operator=(const TWriteBracket&) = delete;

 private:
  TDataCursor& Cursor;
  int Pending = std::uncaught_exceptions();
};

// The pages of the open local table's indexes.
TIndexFile& IndexPagesOf(const TDataCursor& cursor) {
  TDataTable* table = cursor.GetTable();
  if (!table || !cursor.IsOpen()) cursor.Raise(KIRI_NEEDEXCLACCESS);
  return table->GetIndexFile();
}

}  // namespace

// --- Keys of the current index -----------------------------------------------------------

std::uint8_t TDataCursor::GetSecondaryIndexCount() const { return Table ? Table->GetSecondaryCount() : 0; }

bool TDataCursor::KeyExists(const std::uint8_t* key) { return IndexKeyExists(*this, IndexPagesOf(*this), key); }

bool TDataCursor::IsKeyViolation(const std::uint8_t* key) {
  const bool checked = IndexKey.Unique || CurrentIndex == kDeletedIndex || CurrentIndex == kTextIndex;
  return checked && KeyExists(key);
}

void TDataCursor::RaiseKeyViolation() const { Raise(KIRI_KEYVIOL, {}, IndexKey.Name); }

void TDataCursor::AddIndexKey(const std::uint8_t* key, std::int32_t recordNumber) {
  InsertIndexKey(*this, IndexPagesOf(*this), key, recordNumber);
}

void TDataCursor::RemoveIndexKey(const std::uint8_t* key) {
  TIndexFile& pages = IndexPagesOf(*this);
  if (!IndexKeyExists(*this, pages, key)) Raise(KIRI_INDEXCORRUPT, {}, IndexKey.Name);
  DeleteIndexKey(*this, pages, key);
}

void TDataCursor::ReplaceIndexKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNumber) {
  TIndexFile& pages = IndexPagesOf(*this);
  if (!IndexKeyExists(*this, pages, oldKey)) Raise(KIRI_INDEXCORRUPT, {}, IndexKey.Name);
  DeleteIndexKey(*this, pages, oldKey);
  InsertIndexKey(*this, pages, newKey, recordNumber);
}

// --- Adding and building a secondary index -----------------------------------------------

void TDataCursor::AddSecondaryIndex(const TIndexDesc& definition, bool passThrough) {
  TIndexDesc desc = definition;
  if (!desc.Temporary()) {
    RequireExclusive();
    RequireWritable();
  }
  if (!Table || !Open_) Raise(KIRI_NEEDEXCLACCESS);
  const std::string name = TrimName(desc.Name());
  const TIndexFieldList fields =
      WalkIndexFields(*this, desc, TIndexFieldRules::Ordinary, name, [this](std::uint16_t number, TFieldDesc& field) {
        return Table->FindFieldDescByNumber(number, field);
      });
  if (fields.KeyBytes == 0 || fields.KeyBytes > kMaxKeyFieldBytes) Raise(KIRI_INVALIDKEY, {}, name);
  ClearFieldsAfter(desc, fields.Count);
  desc.Bytes[kIdFieldCount] = fields.Count;
  desc.SetKeyLength(static_cast<std::uint16_t>(fields.KeyBytes + (desc.Unique() ? 0 : kIdentitySuffixSize)));
  if (IsRemote()) return RemoteAddSecondaryIndex(desc, passThrough);

  // A temporary index may be built on a shared table: the records stay as
  // they are for the build, and a discarded record is written out, under the
  // write lock (nothing for an exclusive table).
  TWriteBracket write(*this);
  Table->AddSecondaryIndex(desc);
  const std::uint8_t number = Table->GetSecondaryCount();
  try {
    // The table's records, whatever the cursor's range shows of them: an
    // index built over fewer would miss keys.
    if (GetTableRecordCount() > 0) {
      TIndexSwitch current(*this, number);
      LoadIndexDesc(number);
      TProgressSteps progress(GetProgressPercentStep());
      const std::int32_t slots = GetRecordSlotCount();
      const std::uint16_t recordSize = Table->GetRecordSize();
      std::vector<std::uint8_t> image(std::max(recordSize, RecordSize));
      std::vector<std::uint8_t> key(kMaxKeyLength);
      bool stopAsking = false;
      bool goOn = true;
      for (std::int32_t i = 1; i <= slots; ++i) {
        // Read ahead as far as the table goes, not as far as the cursor's order runs.
        TRecord* record = Table->GetRecord(i, TMissCheck::NoCheck, true, kReadForward);
        std::copy_n(record->GetBuffer(), recordSize, image.begin());
        ReleaseRecord(record);
        if (image[kRecState] == 0) {
          BuildIndexKey(image.data(), key.data());
          if (IsKeyViolation(key.data())) {
            // A record is given up only when a handler says so; without one
            // the index is refused, and the table keeps every record.
            if (!OnDataLost) RaiseKeyViolation();
            if (!stopAsking) {
              bool answer = true;
              DoDataLost(dlKeyViolation, IndexKey.Name, answer, stopAsking);
              goOn = answer;
            }
            if (!goOn) RaiseKeyViolation();
            DiscardRecord(image.data(), i, number);
          } else {
            AddIndexKey(key.data(), i);
          }
        }
        if (const int percent = progress.Advance(i, slots); percent >= 0)
          DoIndexProgress(static_cast<std::uint16_t>(percent));
      }
      if (const int percent = progress.Finish(); percent >= 0) DoIndexProgress(static_cast<std::uint16_t>(percent));
    }
    FlushBuffers(false, false, true, true, false);
  } catch (...) {
    // No half-built index stays defined: its pages go back and its definition
    // is removed (pages a damaged tree still holds are lost to the file).
    // Meanwhile the caches write nothing to make room: a page that the failed
    // insert left overfull cannot be written until it is freed.
    Table->SetWritesDeferred(true);
    try {
      FreeIndexTree(number);
    } catch (...) {
    }
    try {
      Table->SetRootPageNumber(number, 0);
      Table->DeleteIndexDesc(number, true);
    } catch (...) {
    }
    Table->SetWritesDeferred(false);
    try {
      FlushBuffers(false, false, true, true, false);
    } catch (...) {
    }
    throw;
  }
  // Records given up changed the table's record count.
  RefreshRange();
  SetToBegin();
}

// --- Deleting an index -------------------------------------------------------------------

void TDataCursor::DeleteIndex(std::string_view name, bool remove) {
  RequireExclusive();
  RequireWritable();
  if (!Table || !Open_) Raise(KIRI_NEEDEXCLACCESS);
  const std::uint8_t count = Table->GetSecondaryCount();
  int found = -1;
  for (std::uint8_t i = 0; i <= count && found < 0; ++i) {
    if (SameIndexName(Table->GetIndexDesc(i).Name(), name)) found = i;
  }
  if (found < 0) Raise(KIRI_INVALIDINDEXNAME, {}, name);
  if (IsRemote()) return RemoteDeleteIndex(static_cast<std::uint8_t>(found), remove, name);
  const auto index = static_cast<std::uint8_t>(found);
  FreeIndexTree(index);
  Table->DeleteIndexDesc(index, remove);
  if (index == kPrimaryIndex && CurrentIndex == kPrimaryIndex) {
    // The cursor's own order lost its keys: index 0 is chosen afresh, now in
    // record-number order.
    SwitchToIndex(kNoIndex);
    SwitchToIndex(kPrimaryIndex);
  } else {
    SetIndexName("");
  }
  SetToBegin();
}

void TDataCursor::DropIndex(std::uint8_t index, bool remove) {
  RequireExclusive();
  RequireWritable();
  if (!Table || !Open_) Raise(KIRI_NEEDEXCLACCESS);
  if (index > Table->GetSecondaryCount()) Raise(KIRI_OUTOFRANGE, std::to_string(index));
  FreeIndexTree(index);
  Table->DeleteIndexDesc(index, remove);
}

void TDataCursor::FreeIndexPages(std::int32_t page) { FreeIndexSubtree(*this, IndexPagesOf(*this), page); }

void TDataCursor::FreeIndexTree(std::uint8_t index) {
  TIndexFile& pages = IndexPagesOf(*this);
  const std::int32_t root = pages.GetRootPageNumber(index);
  if (root == 0) return;
  {
    TIndexSwitch current(*this, index);
    FreeIndexTreeFromRoot(*this, pages, root);
  }
  pages.SetRootPageNumber(index, 0);
}

// --- Index 31 after the index file was created anew --------------------------------------

void TDataCursor::RebuildDeletedIndex() {
  IndexPagesOf(*this);
  TWriteBracket write(*this);
  // The new index file holds no index definitions: records run in record-number order.
  Table->SetNoPrimaryKey(true);
  std::exception_ptr error;
  try {
    TIndexSwitch current(*this, kDeletedIndex);
    const std::int32_t slots = GetRecordSlotCount();
    const std::uint16_t recordSize = Table->GetRecordSize();
    std::vector<std::uint8_t> image(recordSize);
    std::vector<std::uint8_t> key(kMaxKeyLength);
    for (std::int32_t i = 1; i <= slots; ++i) {
      TRecord* record = Table->GetRecord(i, TMissCheck::NoCheck, true, kReadForward);
      std::copy_n(record->GetBuffer(), recordSize, image.begin());
      ReleaseRecord(record);
      if (image[kRecState] == 0) IncTableRecordCount();
      BuildDeletedKey(image.data(), key.data());
      AddIndexKey(key.data(), i);
    }
  } catch (...) {
    error = std::current_exception();
  }
  // What was rebuilt is written whatever happened.
  try {
    FlushBuffers(true, false, false, true, false);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

// --- Discarding a record -----------------------------------------------------------------

void TDataCursor::DiscardRecord(const std::uint8_t* record, std::int32_t recordNumber, std::uint8_t keepIndex) {
  TIndexSet untouched;
  if (keepIndex < kIndexSlotCount) untouched.set(keepIndex);  // kNoIndex: every index
  DiscardRecord(record, recordNumber, untouched);
}

void TDataCursor::DiscardRecord(const std::uint8_t* record, std::int32_t recordNumber, const TIndexSet& untouched) {
  const std::uint16_t recordSize = Table->GetRecordSize();
  std::vector<std::uint8_t> image(record, record + std::max(recordSize, RecordSize));
  image[kRecState] = 0;
  std::vector<std::uint8_t> key(kMaxKeyLength);
  for (const std::uint8_t i : KeyedIndexes()) {
    if (untouched.test(i)) continue;
    TIndexSwitch on(*this, i);
    BuildIndexKey(image.data(), key.data());
    RemoveIndexKey(key.data());
  }
  {
    TIndexSwitch on(*this, kDeletedIndex);
    std::vector<std::uint8_t> deletedKey(kMaxKeyLength);
    BuildDeletedKey(image.data(), key.data());
    std::vector<std::uint8_t> deleted = image;
    deleted[kRecState] = 1;
    BuildDeletedKey(deleted.data(), deletedKey.data());
    ReplaceIndexKey(key.data(), deletedKey.data(), recordNumber);
  }
  DecTableRecordCount();
  if (Table->GetBlobFieldCount() > 0) {
    ClearRecordBlobs(image.data());
    if (!untouched.test(kTextIndex)) DeleteTextIndexKeys(image.data());
    StampModifiedBlobs(image.data(), true);
    PostBlobs();
    PutBlobReferences(image.data(), true);
    FreeAllBlobs(false, false);
  } else if (!untouched.test(kTextIndex)) {
    DeleteTextIndexKeys(image.data());
  }
  TRecord* stored = GetRecord(recordNumber, TMissCheck::NoCheck);
  try {
    stored->CopyUserBytes(image.data());
    MarkRecordDeleted(*stored);
  } catch (...) {
    ReleaseRecord(stored);
    throw;
  }
  ReleaseRecord(stored);
}

}  // namespace kiri
