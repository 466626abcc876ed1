#include "db/engine/TableFile.h"

#include <cstring>

#include "db/support/Scramble.h"

namespace kiri {

namespace {
std::int32_t WrappingIncrement(std::int32_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}
}  // namespace

TTableFile::TTableFile(TTableOwner& owner, int headerSize, int modifiedOffset)
    : Owner(owner), Header(static_cast<std::size_t>(headerSize), 0), ModifiedOffset(modifiedOffset) {}

TTableFile::~TTableFile() = default;

void TTableFile::Fail(TEngineErrorCode code, std::int64_t offset) const {
  RaiseTableFileError(Owner, code, GetFileName(), offset);
}

// --- Transfers ----------------------------------------------------------------------

std::int32_t TTableFile::ReadBytesFrom(TFileHandler& file, std::int64_t offset, void* buffer, std::int32_t count,
                                       bool shortAllowed) {
  const std::int32_t n = file.ReadAt(offset, buffer, count);
  if (n < 0 || (n < count && !shortAllowed)) Fail(KIRI_READERR, offset);
  return n;
}

void TTableFile::WriteBytesTo(TFileHandler& file, std::int64_t offset, const void* buffer, std::int32_t count) {
  if (file.WriteAt(offset, buffer, count) != count) Fail(KIRI_WRITEERR, offset);
  if (count > 0) Owner.SetWrittenSinceOpen();
}

std::int32_t TTableFile::ReadBytes(std::int64_t offset, void* buffer, std::int32_t count, bool shortAllowed) {
  return ReadBytesFrom(*this, offset, buffer, count, shortAllowed);
}

void TTableFile::WriteBytes(std::int64_t offset, const void* buffer, std::int32_t count) {
  WriteBytesTo(*this, offset, buffer, count);
}

void TTableFile::TruncateAt(std::int64_t offset) {
  if (!TFileHandler::TruncateAt(offset)) Fail(KIRI_WRITEERR, offset);
}

void TTableFile::FlushFile() {
  if (!TryFlush()) Fail(KIRI_WRITEERR);
}

std::int64_t TTableFile::FileLength() const {
  const std::int64_t length = GetSize();
  if (length < 0) Fail(KIRI_READERR);
  return length;
}

// --- Header image -------------------------------------------------------------------

void TTableFile::SetHeaderImage(const std::uint8_t* image) { std::memcpy(Header.data(), image, Header.size()); }

void TTableFile::ReadStoredImage(std::vector<std::uint8_t>& image) {
  image.assign(Header.size(), 0);
  ReadBytes(0, image.data(), static_cast<std::int32_t>(image.size()));
  if (HeaderScrambled()) UnscrambleBuffer(image.data(), static_cast<std::int32_t>(image.size()), Settings().Seeds.A);
}

void TTableFile::ReadHeader() {
  std::vector<std::uint8_t> image;
  ReadStoredImage(image);
  CheckHeaderImage(image.data());
  Header = std::move(image);
  ClearHeaderModified();
  HeaderLoaded();
}

bool TTableFile::RefreshHeader() {
  // The counter alone tells whether the header changed (it rises with every
  // header write), so the image is read whole only when it did. The scramble
  // keys a byte by its position, so the counter's bytes unscramble alone as
  // they do within the image, unless the image is of a length stored as it is.
  const bool scrambled = HeaderScrambled();
  if (Header.size() >= kHcChangeCounter + 4u && (!scrambled || (Header.size() & 0xFFFFu) != 0)) {
    std::uint8_t counter[4];
    ReadBytes(kHcChangeCounter, counter, 4);
    if (scrambled) UnscrambleBuffer(counter, 4, Settings().Seeds.A);
    if (filebytes::GetI32(counter) == GetChangeCounter()) return false;
  }
  std::vector<std::uint8_t> image;
  ReadStoredImage(image);
  if (filebytes::GetI32(image.data() + kHcChangeCounter) == GetChangeCounter()) return false;
  CheckHeaderImage(image.data());
  Header = std::move(image);
  HeaderLoaded();
  return true;
}

bool TTableFile::WriteHeader(bool force) {
  if (!force && !IsHeaderModified()) return false;
  BeforeHeaderWrite();
  const std::int32_t counter = WrappingIncrement(GetChangeCounter());
  std::vector<std::uint8_t> copy = Header;
  filebytes::PutI32(copy.data() + kHcChangeCounter, counter);
  AdjustHeaderCopy(copy.data());
  if (HeaderScrambled()) ScrambleBuffer(copy.data(), static_cast<std::int32_t>(copy.size()), Settings().Seeds.A);
  // The image keeps the old counter until the bytes are in the file: otherwise
  // this user's own next refresh would take the failed write for another
  // user's change and drop its buffered changes.
  WriteBytes(0, copy.data(), static_cast<std::int32_t>(copy.size()));
  PutHeader32(kHcChangeCounter, counter);
  ClearHeaderModified();
  HeaderWritten();
  return true;
}

void TTableFile::MarkHeaderChanged() {
  PutHeader32(kHcChangeCounter, WrappingIncrement(GetChangeCounter()));
  SetHeaderModified();
  Owner.SetWrittenSinceOpen();
}

}  // namespace kiri
