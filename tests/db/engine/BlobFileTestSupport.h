#pragma once
// Doubles of the shared table and the cursor for the BLOB file tests, and a
// fixture that makes a .BLB file in a fresh folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/EngineCodes.h"
#include "db/engine/BlobFile.h"
#include "db/engine/BlobStorage.h"
#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"
#include "platform/text/Cp932.h"
#include "support/TempDir.h"

namespace kiri::blobtest {

class BlobOwner : public TTableOwner {
 public:
  std::string TableName = "notes";
  std::string DatabaseName = "blobdb";
  TTableFileSettings Settings;
  bool WrittenSinceOpen = false;
  bool TransactionLock = false;

  std::string GetTableName() const override { return TableName; }
  std::string GetDatabaseName() const override { return DatabaseName; }
  const TTableFileSettings& GetFileSettings() const override { return Settings; }
  // The change check of a cache miss runs what the shared table's does to the
  // BLOB file: refresh the header and drop the cache when another user wrote;
  // ChangesToReport makes it report a change that many times.
  bool LockAndRefresh() override {
    ++ChangeChecks;
    bool changed = File && File->RefreshHeader();
    if (changed) File->DropCachedBlocks();
    if (ChangesToReport > 0) {
      --ChangesToReport;
      changed = true;
    }
    return changed;
  }
  bool GetWrittenSinceOpen() const override { return WrittenSinceOpen; }
  void SetWrittenSinceOpen() override { WrittenSinceOpen = true; }
  bool HoldsTransactionLock() const override { return TransactionLock; }
  bool GetNoPrimaryKey() const override { return false; }

  TBlobFile* File = nullptr;  // the file whose header the check refreshes
  int ChangeChecks = 0;
  int ChangesToReport = 0;
};

// A local cursor on one BLOB file: its chain frees go straight to the file,
// its BLOBs to the local storage over that file.
class BlobCursor : public TBlobChainFrees {
 public:
  explicit BlobCursor(TBlobFile& file) : File(file), Storage(file, *this) {}

  void FreeBlobChain(std::int32_t& first, std::int32_t stamp, bool force, std::int32_t recordNumber) override {
    File.FreeChain(first, stamp, recordNumber, force);
  }
  void FreeBlobChainRest(TBlock* block, bool force, std::int32_t stamp, std::int32_t count) override {
    File.FreeRestOfChain(block, force, stamp, count);
  }

  TBlobFile& File;
  TLocalBlobStorage Storage;
};

using test::CodeOf;

// Bytes of a recognisable pattern.
inline std::vector<std::uint8_t> Pattern(std::size_t n, int seed = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed)) % 251 + 1);
  return v;
}

inline std::string ReadReal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteReal(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::int32_t I32At(const std::string& bytes, std::size_t offset) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + offset);
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

inline void PutI32At(std::string& bytes, std::size_t offset, std::int32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
}

class BlobFileTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateFileList(); }
  void TearDown() override {
    Files.clear();
    DestroyFileList();
  }

  // The file's system path (code page 932, '\').
  std::string SysPath() const {
    std::string s = Utf8ToCp932(RealPath());
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
  }
  std::string RealPath() const { return Dir / "notes.BLB"; }

  // A BLOB file object of the owner on the fixture's file.
  TBlobFile& NewFile(std::int32_t blockSize = 512, bool encrypted = false) {
    Files.push_back(std::make_unique<TBlobFile>(Owner));
    TBlobFile& f = *Files.back();
    f.SetFileName(SysPath());
    f.SetBlockSize(blockSize);
    f.SetEncrypted(encrypted);
    return f;
  }

  // A new empty .BLB written out and closed, as table creation leaves it
  // (the creator's handle is exclusive).
  TBlobFile& CreateEmpty(std::int32_t blockSize = 512, bool encrypted = false) {
    TBlobFile& f = NewFile(blockSize, encrypted);
    f.CreateFile();
    f.WriteHeader(true);
    f.CloseFile();
    return f;
  }

  // The table layer's write-out: blocks, then the header.
  static void WriteOut(TBlobFile& f) {
    f.FlushBlocks();
    f.WriteHeader(false);
  }

  // Saves the bytes as a BLOB of that stamp starting at first (0: a new chain);
  // the chain's first block.
  static std::int32_t SaveBlob(BlobCursor& cursor, std::int32_t first, std::int32_t stamp,
                               const std::vector<std::uint8_t>& bytes) {
    TBlobBuffer buffer(cursor.Storage);
    buffer.FirstBlock = first;
    buffer.Stamp = stamp;
    buffer.SetSize(static_cast<std::int32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer.GetData().begin());
    buffer.Save();
    EXPECT_FALSE(buffer.Modified);
    return buffer.FirstBlock;
  }

  static std::vector<std::uint8_t> LoadBlob(BlobCursor& cursor, std::int32_t first, std::int32_t stamp) {
    TBlobBuffer buffer(cursor.Storage);
    buffer.FirstBlock = first;
    buffer.Stamp = stamp;
    buffer.Load();
    return buffer.GetData();
  }

  test::TempDir Dir;
  BlobOwner Owner;
  std::vector<std::unique_ptr<TBlobFile>> Files;
};

}  // namespace kiri::blobtest
