#pragma once
// The index file tests' double of the shared table, a fixture with a table of
// seven fields, and helpers that read, patch and walk the file.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileBytesTestSupport.h"
#include "IndexTestStore.h"
#include "db/engine/IndexFile.h"
#include "db/support/FileLayer.h"
#include "support/TempDir.h"

namespace kiri::test {

class TTestIndexOwner : public TIndexFileOwner {
 public:
  std::string GetTableName() const override { return "orders"; }
  std::string GetDatabaseName() const override { return "testdb"; }
  const TTableFileSettings& GetFileSettings() const override {
    return SessionSettings ? *SessionSettings : Settings;
  }
  // The change check of a cache miss: counted, then Refresh when set (it may
  // drop caches as the shared table does), else ReportChange.
  bool LockAndRefresh() override {
    ++ChangeChecks;
    return Refresh ? Refresh() : ReportChange;
  }
  bool GetWrittenSinceOpen() const override { return Written; }
  void SetWrittenSinceOpen() override { Written = true; }
  bool HoldsTransactionLock() const override { return TransactionLock; }
  bool GetNoPrimaryKey() const override { return false; }
  bool IsEncrypted() const override { return Encrypted; }
  std::string GetPrivateDir() const override { return PrivateDir; }
  bool FindTableField(std::uint16_t number, TFieldTypeDesc& type, std::string& name) const override {
    auto it = Fields.find(number);
    if (it == Fields.end()) return false;
    type = it->second.TypeDesc();
    name = it->second.Name();
    return true;
  }

  TTableFileSettings Settings;
  // The settings of the session the table is used in, in place of Settings when set.
  const TTableFileSettings* SessionSettings = nullptr;
  std::function<bool()> Refresh;
  bool ReportChange = false;
  int ChangeChecks = 0;
  bool Written = false;
  bool TransactionLock = false;
  bool Encrypted = false;
  std::string PrivateDir;
  std::map<std::uint16_t, TFieldDesc> Fields;
};

inline TFieldDesc Field(std::uint16_t number, const char* name, TEngineFieldType type,
                        TEngineFieldSubType sub = estNone, std::uint8_t size = 0) {
  TFieldDesc f;
  f.SetFieldNumber(number);
  f.SetName(name);
  f.SetType(type, sub, size);
  return f;
}

// A cursor double on the index of that number, its key description taken from
// the file's descriptor and the owner's fields.
inline std::unique_ptr<TTestIndexCursor> IndexCursorOn(const TIndexFile& file, const TTestIndexOwner& owner,
                                                       std::uint8_t index) {
  TIndexKeyDesc d;
  LoadIndexKeyDesc(d, index, file.GetIndexDesc(index), 0, 0, [&](std::uint16_t n, TFieldDesc& f) {
    auto it = owner.Fields.find(n);
    if (it == owner.Fields.end()) return false;
    f = it->second;
    return true;
  });
  return std::make_unique<TTestIndexCursor>(d);
}

// Every key of the cursor's index in order, with record numbers, walked through the leaves.
inline std::vector<std::pair<Bytes, std::int32_t>> IndexKeysInOrder(TIndexFile& file, TTestIndexCursor& c) {
  std::vector<std::pair<Bytes, std::int32_t>> keys;
  TPage* page = nullptr;
  bool changed = false;
  if (!file.GetRootPage(c, page, changed)) return keys;
  while (page->IsBranch()) {
    const std::int32_t child = page->GetRef(1);
    file.ReleasePage(page);
    if (!file.GetPage(c, child, false, page)) {
      ADD_FAILURE() << "a change was reported at page " << child;
      return keys;
    }
  }
  for (;;) {
    for (int i = 1; i <= page->KeyCount; ++i) {
      keys.emplace_back(Bytes(page->GetKey(i), page->GetKey(i) + page->KeyLength), page->GetRef(i));
    }
    const std::int32_t next = page->NextPage;
    file.ReleasePage(page);
    if (next == 0) break;
    if (!file.GetPage(c, next, false, page)) {
      ADD_FAILURE() << "a change was reported at page " << next;
      break;
    }
  }
  return keys;
}

class IndexFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFileList();
    owner.PrivateDir = dir.str();
    for (const TFieldDesc& f : {Field(1, "ID", eftInteger), Field(2, "NAME", eftString, estNone, 20),
                                Field(3, "MEMO", eftBlob, estMemo), Field(4, "PIC", eftBlob, estGraphic),
                                Field(5, "LONG1", eftString, estNone, 250), Field(6, "LONG2", eftString, estNone, 250),
                                Field(7, "SHORT", eftString, estNone, 16)}) {
      owner.Fields[f.FieldNumber()] = f;
    }
  }
  void TearDown() override {
    cursors.clear();
    file.reset();
    DestroyFileList();
  }

  std::string Path() const { return dir / "orders.IDX"; }
  std::unique_ptr<TIndexFile> NewFile() {
    auto f = std::make_unique<TIndexFile>(owner);
    f->SetFileName(Path());
    return f;
  }
  void Create() {
    file = NewFile();
    file->CreateFile();
    file->WriteHeader(false);
  }
  void Reopen() {
    cursors.clear();
    file->CloseFile();
    file = NewFile();
    file->OpenFile();
  }
  // Flushes pages and header, as a write-out outside a transaction does.
  void WriteOut() {
    file->FlushPages(true);
    file->FlushPages(false);
    file->WriteHeader(false);
  }

  static TIndexDesc Desc(const char* name, std::vector<std::uint16_t> fields, bool unique = true,
                         std::uint8_t compression = icNone, bool temporary = false) {
    TIndexDesc d;
    d.SetName(name);
    d.Bytes[kIdUnique] = unique ? 1 : 0;
    d.Bytes[kIdCompression] = compression;
    d.Bytes[kIdTemporary] = temporary ? 1 : 0;
    d.Bytes[kIdFieldCount] = static_cast<std::uint8_t>(fields.size());
    return WithFields(d, fields);
  }
  static TIndexDesc WithFields(TIndexDesc d, const std::vector<std::uint16_t>& fields) {
    static const std::map<std::uint16_t, int> keySize = {{1, 4}, {2, 21}, {3, 8}, {4, 8}, {5, 251}, {6, 251}, {7, 17}};
    int length = 0;
    for (std::size_t j = 0; j < fields.size(); ++j) {
      d.SetFieldNumber(static_cast<int>(j), fields[j]);
      length += keySize.at(fields[j]) + 1;
    }
    d.SetKeyLength(static_cast<std::uint16_t>(length + (d.Unique() ? 0 : 4)));
    return d;
  }

  TTestIndexCursor& CursorOn(std::uint8_t index) {
    cursors.push_back(IndexCursorOn(*file, owner, index));
    return *cursors.back();
  }
  // The key of an index over ID, with an identity when not unique.
  static Bytes IdKey(const TTestIndexCursor& c, std::int32_t id, std::int32_t identity = 0) {
    Bytes key(c.Desc.KeyLength, 0);
    key[0] = 1;
    EncodeIntegerKey(id, key.data() + 1);
    if (!c.Desc.Unique) EncodeIntegerKey(identity, key.data() + c.Desc.KeyLength - 4);
    return key;
  }
  // Every key of the cursor's index in order, with record numbers, walked through the leaves.
  std::vector<std::pair<Bytes, std::int32_t>> Keys(TTestIndexCursor& c) { return IndexKeysInOrder(*file, c); }

  TempDir dir;
  TTestIndexOwner owner;
  std::unique_ptr<TIndexFile> file;
  std::vector<std::unique_ptr<TTestIndexCursor>> cursors;
};

}  // namespace kiri::test
