#pragma once
// The base of the three table files (.DAT, .IDX, .BLB): one logical handle on
// the shared file object, the owner (the shared table), the header image with
// its change counter, and checked transfers at an offset.
//
// Header image. Every table file starts with a header whose first four bytes
// are the change counter (signed 32-bit, little-endian): it goes up by one, and
// wraps, with every header write, so that other users notice the write. The
// image is kept in memory; one byte of it (its offset is the file's) is the
// modified flag, written as it stands. The index and BLOB files scramble their
// header as a whole when the table is encrypted; the data file never does.
//
//   ReadHeader      reads the image (unscrambled and checked); modified cleared
//   RefreshHeader   reads the stored counter; when it differs from the one in
//                   memory, reads the image, checks it and takes it (true),
//                   else false
//   WriteHeader     forced or modified: writes the image with counter + 1; the
//                   counter in memory changes only once the write succeeded
//   MarkHeaderChanged  inside a transaction: counter + 1 and modified, unwritten
//
// Transfers. ReadBytes and WriteBytes seek and transfer as one step of the
// shared file object (no position is shared with other handlers), and raise
// 9217 (read, length) or 9218 (write, truncate, flush) with the table, the
// database, the file name and the offset. Nothing else raises I/O errors for
// the files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/FileBytes.h"
#include "db/engine/TableOwner.h"
#include "db/support/FileLayer.h"

namespace kiri {

constexpr int kHcChangeCounter = 0;

class TTableFile : public TFileHandler {
 public:
  TTableFile(TTableOwner& owner, int headerSize, int modifiedOffset);
  ~TTableFile() override;

  TTableOwner& GetOwner() const { return Owner; }
  std::string GetTableName() const { return Owner.GetTableName(); }
  std::string GetDatabaseName() const { return Owner.GetDatabaseName(); }
  const TTableFileSettings& Settings() const { return Owner.GetFileSettings(); }

  // --- Header image ---
  void ReadHeader();
  bool RefreshHeader();
  bool WriteHeader(bool force);
  void MarkHeaderChanged();
  std::int32_t GetChangeCounter() const { return GetHeader32(kHcChangeCounter); }
  bool IsHeaderModified() const { return Header[static_cast<std::size_t>(ModifiedOffset)] != 0; }
  int HeaderSize() const { return static_cast<int>(Header.size()); }

  // Raises the code with the table's context; the offset (when not -1) is that
  // of the damaged or failed part of this file.
  [[noreturn]] void Fail(TEngineErrorCode code, std::int64_t offset = -1) const;

 protected:
  // --- Checked transfers (this file, or another handler with this file's context) ---
  std::int32_t ReadBytes(std::int64_t offset, void* buffer, std::int32_t count, bool shortAllowed = false);
  void WriteBytes(std::int64_t offset, const void* buffer, std::int32_t count);
  void TruncateAt(std::int64_t offset);
  void FlushFile();
  // The file's length in bytes (no seek: the shared position is untouched);
  // 9217 when it cannot be had.
  std::int64_t FileLength() const;
  std::int32_t ReadBytesFrom(TFileHandler& file, std::int64_t offset, void* buffer, std::int32_t count,
                             bool shortAllowed = false);
  void WriteBytesTo(TFileHandler& file, std::int64_t offset, const void* buffer, std::int32_t count);

  // --- Header bytes ---
  std::uint8_t* HeaderBytes() { return Header.data(); }
  const std::uint8_t* HeaderBytes() const { return Header.data(); }
  void SetHeaderModified() { Header[static_cast<std::size_t>(ModifiedOffset)] = 1; }
  void ClearHeaderModified() { Header[static_cast<std::size_t>(ModifiedOffset)] = 0; }
  std::int32_t GetHeader32(int offset) const { return filebytes::GetI32(Header.data() + offset); }
  void PutHeader32(int offset, std::int32_t value) { filebytes::PutI32(Header.data() + offset, value); }
  std::uint16_t GetHeader16(int offset) const { return filebytes::GetU16(Header.data() + offset); }
  // Replaces the whole image (creation, remote copies); modified as it comes.
  void SetHeaderImage(const std::uint8_t* image);

  // --- What differs between the files ---
  // The header is scrambled with these seeds (pair A) when true.
  virtual bool HeaderScrambled() const { return false; }
  // Damage in an image read from the file (raise through Fail); nothing by default.
  virtual void CheckHeaderImage(const std::uint8_t* /*image*/) const {}
  // Changes of the image in memory just before it is written (stamps).
  virtual void BeforeHeaderWrite() {}
  // Changes of the copy that is written only (dropping what is not stored).
  virtual void AdjustHeaderCopy(std::uint8_t* /*copy*/) {}
  // After the image was replaced from the file or written to it.
  virtual void HeaderLoaded() {}
  virtual void HeaderWritten() {}

 private:
  void ReadStoredImage(std::vector<std::uint8_t>& image);

  TTableOwner& Owner;
  std::vector<std::uint8_t> Header;
  int ModifiedOffset;
};

}  // namespace kiri
