#pragma once
// Where the contents of an open BLOB live: in the table's BLOB file (a local
// cursor) or on the database server (a remote cursor). The cursor chooses the
// local or the remote implementation of such interfaces once, at open; nothing
// below asks whether it is remote.
//
// TBlobBuffer   one open BLOB of a cursor: its bytes and its bookkeeping
// TBlobStorage  loads, saves and frees the blocks of one buffer
//   TLocalBlobStorage   the chain in the BLOB file; frees through the cursor
//   TRemoteBlobStorage  the items of the cursor's current request and reply

#include <cstdint>
#include <string>
#include <vector>

#include "db/engine/BlobFile.h"

namespace kiri {

class TBlobBuffer;

class TBlobStorage {
 public:
  virtual ~TBlobStorage() = default;
  // The buffer's contents from its first block (local) or the current reply;
  // modified cleared.
  virtual void Load(TBlobBuffer& buffer) = 0;
  // The contents into the chain (local; an empty BLOB frees its chain
  // instead) or into the request being built.
  virtual void Save(TBlobBuffer& buffer) = 0;
  virtual void FreeBlocks(TBlobBuffer& buffer) = 0;
};

class TBlobBuffer {
 public:
  explicit TBlobBuffer(TBlobStorage& storage) : Storage(&storage) {}
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;

  // When different: modified, contents resized, new bytes zero. A negative size raises 10029.
  void SetSize(std::int32_t size);
  std::uint16_t AddRef();
  std::uint16_t Release();  // never below 0
  void Load() { Storage->Load(*this); }
  void Save() { Storage->Save(*this); }
  void FreeBlocks() { Storage->FreeBlocks(*this); }
  const std::vector<std::uint8_t>& GetData() const { return Contents; }
  std::vector<std::uint8_t>& GetData() { return Contents; }
  const std::vector<std::uint8_t>& GetSavedData() const { return SavedCopy; }
  void SaveCopy() { SavedCopy = Contents; }
  std::int32_t GetSize() const { return static_cast<std::int32_t>(Contents.size()); }

  bool Modified = false;
  std::int32_t Stamp = 0;
  std::int32_t RecordNumber = 0;
  std::uint16_t FieldNumber = 0;
  std::int32_t FirstBlock = 0;
  std::uint8_t OpenMode = 0;
  std::uint16_t OpenCount = 0;
  bool ReleaseFlag = false;
  std::int32_t RemoteHandle = 0;

 private:
  TBlobStorage* Storage;
  std::vector<std::uint8_t> Contents;
  std::vector<std::uint8_t> SavedCopy;
};

// --- Local ---------------------------------------------------------------------------

// The cursor's chain frees: the cursor hands them to its shared table, which
// passes them on to the BLOB file only when the table has BLOB fields and the
// file is open.
class TBlobChainFrees {
 public:
  virtual ~TBlobChainFrees() = default;
  virtual void FreeBlobChain(std::int32_t& firstBlock, std::int32_t stamp, bool force, std::int32_t recordNumber) = 0;
  // The block's pin passes to the call.
  virtual void FreeBlobChainRest(TBlock* block, bool force, std::int32_t stamp, std::int32_t count) = 0;
};

class TLocalBlobStorage : public TBlobStorage {
 public:
  TLocalBlobStorage(TBlobFile& file, TBlobChainFrees& frees) : File(file), Frees(frees) {}

  // Reads the chain from the first block. A block of another stamp raises 8708
  // (another user rewrote the value); a chain shorter than its length 8711. A
  // change seen by the change check of a miss starts the chain again; after
  // eight such passes the value is taken as rewritten (8708).
  void Load(TBlobBuffer& buffer) override;
  // Writes the contents into the chain (re-used and new blocks alike get the
  // buffer's stamp) and frees what the old chain held beyond them.
  void Save(TBlobBuffer& buffer) override;
  // Frees the chain with the buffer's stamp, forced.
  void FreeBlocks(TBlobBuffer& buffer) override;

 private:
  bool LoadPass(TBlobBuffer& buffer, std::int32_t& done);

  TBlobFile& File;
  TBlobChainFrees& Frees;
};

// --- Remote --------------------------------------------------------------------------

// Servers from this version on take the release flag with a BLOB's contents.
constexpr std::int64_t kBlobReleaseFlagVersion = 32700;

// The cursor's current request and reply.
class TBlobRequestItems {
 public:
  virtual ~TBlobRequestItems() = default;
  // The server's version, times 10000.
  virtual std::int64_t GetServerVersion() const = 0;
  virtual void WriteRequestItem(const void* data, std::int32_t length) = 0;
  virtual std::string ReadReplyItem() = 0;
};

class TRemoteBlobStorage : public TBlobStorage {
 public:
  explicit TRemoteBlobStorage(TBlobRequestItems& items) : Items(items) {}

  // The size item, then the contents item of exactly that size; anything else 15002.
  void Load(TBlobBuffer& buffer) override;
  // The handle (4), from version 3.27 on the release flag (1), the size (4),
  // then the contents.
  void Save(TBlobBuffer& buffer) override;
  // The items of Save without the contents.
  void FreeBlocks(TBlobBuffer& buffer) override;

 private:
  void AppendHead(const TBlobBuffer& buffer);

  TBlobRequestItems& Items;
};

}  // namespace kiri
