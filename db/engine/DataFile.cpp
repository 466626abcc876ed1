#include "db/engine/DataFile.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "db/support/Locale.h"
#include "db/support/Names.h"
#include "db/support/ValueConvert.h"
#include "platform/os/Os.h"

namespace kiri {

using namespace filebytes;

namespace {

std::int32_t WrappingIncrement(std::int32_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}

// Counters that wrap from the largest value to 1.
std::int32_t NextCounterValue(std::int32_t value) { return value >= kMaxCounterValue ? 1 : value + 1; }

}  // namespace

TDataFile::TDataFile(TTableOwner& owner) : Owner(owner), CurrentSeeds(owner.GetFileSettings().Seeds), Stack(this) {}

TDataFile::~TDataFile() {
  if (IsOpen) {
    try {
      CloseFile();
    } catch (...) {
    }
  }
}

// --- Errors and transfers ---------------------------------------------------------

void TDataFile::Fail(TEngineErrorCode code, std::int64_t offset) const {
  RaiseTableFileError(Owner, code, FileName, offset);
}

std::int32_t TDataFile::ReadAtShort(std::int64_t offset, void* buffer, std::int32_t count, bool shortAllowed) {
  TFileSectionGuard section(*this);
  if (SeekTo(0, offset) != offset) Fail(KIRI_READERR, offset);
  try {
    return ReadData(buffer, count, shortAllowed);
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode, offset);
  }
}

void TDataFile::ReadAt(std::int64_t offset, void* buffer, std::int32_t count) {
  ReadAtShort(offset, buffer, count, false);
}

void TDataFile::WriteAt(std::int64_t offset, const void* buffer, std::int32_t count) {
  TFileSectionGuard section(*this);
  if (SeekTo(0, offset) != offset) Fail(KIRI_WRITEERR, offset);
  try {
    WriteData(buffer, count);
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode, offset);
  }
}

void TDataFile::FlushFile() {
  try {
    FlushData();
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode);
  }
}

// --- Header image -----------------------------------------------------------------

std::uint16_t TDataFile::Get16(int offset) const { return GetU16(&Header[offset]); }
std::int32_t TDataFile::Get32(int offset) const { return GetI32(&Header[offset]); }
void TDataFile::PutHeader32(int offset, std::int32_t value) { PutI32(&Header[offset], value); }

std::int32_t TDataFile::GetChangeCounter() const { return Get32(kDhChangeCounter); }
std::uint16_t TDataFile::GetFieldCount() const { return Get16(kDhFieldCount); }
std::uint16_t TDataFile::GetBlobFieldCount() const { return Get16(kDhBlobFieldCount); }
std::uint16_t TDataFile::GetRecordSize() const { return Get16(kDhRecordSize); }
std::int32_t TDataFile::GetBlobBlockSize() const {
  const std::int32_t size = Get32(kDhBlobBlockSize);
  return size == 0 ? kDefaultBlobBlockSize : size;
}
std::uint16_t TDataFile::GetLanguageId() const { return Get16(kDhLanguageId); }
std::uint16_t TDataFile::GetSortId() const { return Get16(kDhSortId); }
std::uint16_t TDataFile::GetUserMajorVersion() const { return Get16(kDhUserMajorVersion); }
std::uint16_t TDataFile::GetUserMinorVersion() const { return Get16(kDhUserMinorVersion); }
std::int32_t TDataFile::GetLastAutoInc() const { return Get32(kDhLastAutoInc); }
std::int32_t TDataFile::GetNextRecordNumber() const { return Get32(kDhNextRecordNumber); }
std::int32_t TDataFile::GetFreeChainHead() const { return Get32(kDhChainHead); }
std::int32_t TDataFile::GetBlobStamp() const { return Get32(kDhBlobStamp); }

std::string TDataFile::GetDescription() const {
  std::string text = GetShortString(&Header[kDhDescription], kDhDescriptionRoom);
  if (IsEncrypted()) UnscrambleBuffer(text.data(), static_cast<std::int32_t>(text.size()), CurrentSeeds.B);
  return text;
}

std::string TDataFile::GetPassword() const {
  if (!IsEncrypted()) return {};
  std::string text = GetShortString(&Header[kDhPassword], kDhPasswordRoom);
  UnscrambleBuffer(text.data(), static_cast<std::int32_t>(text.size()), CurrentSeeds.B);
  return text;
}

namespace {
// Stores a header text, its characters scrambled with pair B when asked.
void PutHeaderText(std::uint8_t* p, int room, std::string_view text, bool scramble, TScrambleSeedPair seeds) {
  PutShortString(p, room, text);
  if (scramble) ScrambleBuffer(p + 1, p[0], seeds);
}
}  // namespace

void TDataFile::SetHeaderTexts(std::string_view password, std::string_view description, std::int32_t lastAutoInc,
                               std::uint16_t userMajor, std::uint16_t userMinor) {
  const bool encrypted = IsEncrypted();
  if (encrypted) PutHeaderText(&Header[kDhPassword], kDhPasswordRoom, password, true, CurrentSeeds.B);
  PutHeaderText(&Header[kDhDescription], kDhDescriptionRoom, description, encrypted, CurrentSeeds.B);
  PutHeader32(kDhLastAutoInc, lastAutoInc);
  PutU16(&Header[kDhUserMajorVersion], userMajor);
  PutU16(&Header[kDhUserMinorVersion], userMinor);
  SetModified();
}

// --- Creation, open, close ----------------------------------------------------------

void TDataFile::CreateHeader(std::uint16_t languageId, std::uint16_t sortId, const TFieldDesc* descs, int fieldCount,
                             std::uint16_t blobBlockSize, std::string_view description, std::string_view password,
                             bool encrypted, std::uint16_t userMajor, std::uint16_t userMinor) {
  if (fieldCount < 1 || fieldCount > kMaxFieldCount) Fail(KIRI_FLDLIMIT);
  CurrentSeeds = Owner.GetFileSettings().Seeds;
  std::array<std::uint8_t, kDatHeaderSize> header{};
  PutU16(&header[kDhLanguageId], languageId);
  PutU16(&header[kDhSortId], sortId);
  PutU16(&header[kDhUserMajorVersion], userMajor);
  PutU16(&header[kDhUserMinorVersion], userMinor);
  header[kDhEncrypted] = encrypted ? 1 : 0;
  if (encrypted) PutHeaderText(&header[kDhPassword], kDhPasswordRoom, password, true, CurrentSeeds.B);
  PutHeaderText(&header[kDhDescription], kDhDescriptionRoom, description, encrypted, CurrentSeeds.B);
  PutU16(&header[kDhFieldCount], static_cast<std::uint16_t>(fieldCount));
  PutI32(&header[kDhBlobBlockSize], blobBlockSize);

  std::vector<TFieldDesc> copies(descs, descs + fieldCount);
  int blobFields = 0;
  std::int64_t recordSize = kRecordPrefixSize;
  for (TFieldDesc& desc : copies) {
    desc.ClearStoredStringTails();
    if (desc.Type() == eftBlob) {
      if (blobFields == kMaxBlobFieldCount) Fail(KIRI_BLOBLIMIT);
      ++blobFields;
    }
    if (desc.TakesRecordRoom()) recordSize += desc.StoredSize() + 1;
  }
  PutU16(&header[kDhBlobFieldCount], static_cast<std::uint16_t>(blobFields));
  header[kDhFormat] = kDataFileFormat;
  PutI32(&header[kDhNextRecordNumber], 1);
  if (recordSize > kMaxRecordSize) Fail(KIRI_RECTOOBIG);
  PutU16(&header[kDhRecordSize], static_cast<std::uint16_t>(recordSize));
  header[kDhModified] = 1;

  try {
    TFileHandler::CreateFile();
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode);
  }
  Header = header;
  Descs = std::move(copies);
  DescsChanged = true;
  DiskNextRecordNumber = 1;
  ReadAheadCount = std::max<std::int32_t>(1, kReadAheadBytes / static_cast<std::int32_t>(recordSize));
  ResetCache();
}

void TDataFile::OpenFile() {
  if (IsOpen) return;
  ReadAheadCount = 1;
  Descs.clear();
  CurrentSeeds = Owner.GetFileSettings().Seeds;
  try {
    TFileHandler::OpenFile();
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode);
  }
  try {
    ReadHeader();
    CheckVersion();
    const std::int32_t recordSize = GetRecordSize();
    // A record always has its prefix; anything smaller is damage, and would
    // divide by zero below.
    if (recordSize < kRecordPrefixSize) Fail(KIRI_HEADERCORRUPT, kDhRecordSize);
    ReadAheadCount = std::max<std::int32_t>(1, kReadAheadBytes / recordSize);
    if (GetFieldCount() > kMaxFieldCount) Fail(KIRI_HEADERCORRUPT, kDhFieldCount);
    ReadFieldDescs();
    ResetCache();
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TDataFile::CloseFile() {
  if (!IsOpen) return;
  DropCachedRecords();
  Descs.clear();
  LockedRecordNumbers.clear();
  TFileHandler::CloseFile();
}

void TDataFile::CheckVersion() const {
  if (Header[kDhFormat] != kDataFileFormat) Fail(KIRI_OLDVERSION, kDhFormat);
}

namespace {
// Where a header image read from the file carries a length beyond its room;
// -1 when none does.
std::int64_t FirstBadHeaderLength(const std::uint8_t* image) {
  if (!ShortStringFits(image + kDhDescription, kDhDescriptionRoom)) return kDhDescription;
  if (!ShortStringFits(image + kDhPassword, kDhPasswordRoom)) return kDhPassword;
  return -1;
}
}  // namespace

void TDataFile::ReadHeader() {
  EnsureBufferSize(kDatHeaderSize, kFileBufferStep, ReadBuffer, ReadBufferSize);
  auto* image = reinterpret_cast<std::uint8_t*>(ReadBuffer.get());
  ReadAt(0, image, kDatHeaderSize);
  if (const std::int64_t bad = FirstBadHeaderLength(image); bad >= 0) Fail(KIRI_HEADERCORRUPT, bad);
  std::memcpy(Header.data(), image, kDatHeaderSize);
  Header[kDhModified] = 0;
  DiskNextRecordNumber = GetNextRecordNumber();
}

bool TDataFile::RefreshHeader() {
  EnsureBufferSize(kDatHeaderSize, kFileBufferStep, ReadBuffer, ReadBufferSize);
  auto* image = reinterpret_cast<std::uint8_t*>(ReadBuffer.get());
  ReadAt(0, image, kDatHeaderSize);
  if (GetI32(image + kDhChangeCounter) == GetChangeCounter()) return false;
  if (const std::int64_t bad = FirstBadHeaderLength(image); bad >= 0) Fail(KIRI_HEADERCORRUPT, bad);
  std::memcpy(Header.data(), image, kDatHeaderSize);
  DiskNextRecordNumber = GetNextRecordNumber();
  return true;
}

bool TDataFile::WriteHeader(bool force) {
  if (!force && !IsHeaderModified()) return false;
  const std::int32_t oldCounter = GetChangeCounter();
  PutHeader32(kDhChangeCounter, WrappingIncrement(oldCounter));
  PutI64(&Header[kDhEngineVersion], kEngineVersionValue);
  PutF64(&Header[kDhWriteStamp], Owner.GetLocalDateTime());
  EnsureBufferSize(kDatHeaderSize, kFileBufferStep, WriteBuffer, WriteBufferSize);
  std::memcpy(WriteBuffer.get(), Header.data(), kDatHeaderSize);
  try {
    WriteAt(0, WriteBuffer.get(), kDatHeaderSize);
  } catch (...) {
    // The file still has the old counter; keeping it keeps this user's own
    // refresh from taking the failed write for another user's change.
    PutHeader32(kDhChangeCounter, oldCounter);
    throw;
  }
  Owner.SetWrittenSinceOpen();
  Header[kDhModified] = 0;
  DiskNextRecordNumber = GetNextRecordNumber();
  return true;
}

void TDataFile::MarkHeaderChanged() {
  PutHeader32(kDhChangeCounter, WrappingIncrement(GetChangeCounter()));
  SetModified();
  Owner.SetWrittenSinceOpen();
}

void TDataFile::ReadFieldDescs() {
  const int count = GetFieldCount();
  const std::int32_t bytes = count * kFieldDescSize;
  std::vector<TFieldDesc> descs(static_cast<std::size_t>(count));
  if (bytes > 0) {
    EnsureBufferSize(bytes, kFileBufferStep, ReadBuffer, ReadBufferSize);
    auto* block = reinterpret_cast<std::uint8_t*>(ReadBuffer.get());
    ReadAt(kDatHeaderSize, block, bytes);
    if (IsEncrypted()) UnscrambleBuffer(block, bytes, CurrentSeeds.A);
    for (int i = 0; i < count; ++i) {
      std::memcpy(descs[static_cast<std::size_t>(i)].Bytes.data(), block + i * kFieldDescSize, kFieldDescSize);
      if (!descs[static_cast<std::size_t>(i)].StoredStringsFit())
        Fail(KIRI_HEADERCORRUPT, kDatHeaderSize + static_cast<std::int64_t>(i) * kFieldDescSize);
    }
  }
  Descs = std::move(descs);
  DescsChanged = false;
}

bool TDataFile::WriteFieldDescs() {
  if (!DescsChanged) return false;
  const std::int32_t bytes = static_cast<std::int32_t>(Descs.size()) * kFieldDescSize;
  if (bytes > 0) {
    EnsureBufferSize(bytes, kFileBufferStep, WriteBuffer, WriteBufferSize);
    auto* block = reinterpret_cast<std::uint8_t*>(WriteBuffer.get());
    for (std::size_t i = 0; i < Descs.size(); ++i)
      std::memcpy(block + i * kFieldDescSize, Descs[i].Bytes.data(), kFieldDescSize);
    if (IsEncrypted()) ScrambleBuffer(block, bytes, CurrentSeeds.A);
    WriteAt(kDatHeaderSize, block, bytes);
    Owner.SetWrittenSinceOpen();
    if (Owner.GetFileSettings().ForceBufferFlush) FlushFile();
  }
  DescsChanged = false;
  return true;
}

void TDataFile::EmptyData() {
  const std::int64_t dataOffset = DataOffset();
  EnsureBufferSize(kDatHeaderSize, kFileBufferStep, WriteBuffer, WriteBufferSize);
  WriteAt(dataOffset, WriteBuffer.get(), 0);
  if (Owner.GetFileSettings().ForceBufferFlush) FlushFile();
  PutHeader32(kDhChangeCounter, 0);
  PutHeader32(kDhChainHead, 0);
  PutHeader32(kDhNextRecordNumber, 1);
  PutHeader32(kDhLastAutoInc, 0);
  SetModified();
  DiskNextRecordNumber = 1;
}

// Records written beyond the record count of the header on disk make the file
// fail its check. After a failed write-out they are cut off again, when every
// one of them is still cached (they become dirty again and are written by the
// next write-out); a record that is no longer cached is kept in the file.
void TDataFile::CutBackToDiskLength() {
  try {
    const std::int32_t recordSize = GetRecordSize();
    if (recordSize <= 0 || DiskNextRecordNumber < 1) return;
    const std::int64_t keep = RecordOffset(DiskNextRecordNumber);
    const std::int64_t length = GetFileLength();
    if (length <= keep) return;
    const std::int64_t inFile = (length - DataOffset()) / recordSize;
    std::vector<TRecord*> cut;
    for (std::int64_t n = DiskNextRecordNumber; n <= inFile; ++n) {
      TRecord* record = FindCachedRecord(static_cast<std::int32_t>(n));
      if (!record) return;
      cut.push_back(record);
    }
    EnsureBufferSize(kDatHeaderSize, kFileBufferStep, WriteBuffer, WriteBufferSize);
    WriteAt(keep, WriteBuffer.get(), 0);
    for (TRecord* record : cut) record->MarkDirty();
  } catch (...) {
    // The write-out's own error is the one reported.
  }
}

bool TDataFile::FlushBuffers(bool trim, bool forceHeader, bool forceOsFlush) {
  bool wrote = false;
  try {
    wrote = FlushRecords();
    wrote = WriteHeader(forceHeader) || wrote;
  } catch (...) {
    CutBackToDiskLength();
    throw;
  }
  wrote = WriteFieldDescs() || wrote;
  if (wrote && (forceOsFlush || Owner.GetFileSettings().ForceBufferFlush)) FlushFile();
  if (trim) TrimCache();
  return wrote;
}

// --- Consistency check --------------------------------------------------------------

std::string TDataFile::UpperName(std::string_view name) const {
  std::string upper = TrimName(name);
  LocaleUpperCase(GetLanguageId(), GetSortId(), upper);
  return upper;
}

void TDataFile::VerifyHeader() {
  CheckVersion();
  const std::uint16_t language = GetLanguageId();
  if (language != 0 && !IsLocaleInstalled(MakeLocaleId(language, GetSortId()))) Fail(KIRI_CANNOTLOADLDDRV);
  const int count = GetFieldCount();
  if (count < 1 || count > kMaxFieldCount || Descs.size() != static_cast<std::size_t>(count))
    Fail(KIRI_HEADERCORRUPT, kDhFieldCount);

  std::unordered_set<std::string> names;
  std::int64_t running = kRecordPrefixSize;
  int blobFields = 0;
  bool autoIncSeen = false;
  for (int i = 0; i < count; ++i) {
    TFieldDesc& desc = Descs[static_cast<std::size_t>(i)];
    const std::int64_t at = kDatHeaderSize + static_cast<std::int64_t>(i) * kFieldDescSize;
    TFieldTypeDesc type = desc.TypeDesc();
    SetStoredSize(type);
    SetStoredDecimals(type);
    desc.SetTypeDesc(type);

    const std::string upper = UpperName(desc.Name());
    const auto first = upper.empty() ? 0u : static_cast<unsigned char>(upper[0]);
    const bool goodStart = (first >= 'A' && first <= 'Z') || first == '_' || (first >= 128 && first <= 254);
    if (upper.empty() || !goodStart || upper.size() > kFdNameRoom) Fail(KIRI_HEADERCORRUPT, at + kFdName);
    if (!names.insert(upper).second) Fail(KIRI_HEADERCORRUPT, at + kFdName);
    if (desc.FieldNumber() != i + 1) Fail(KIRI_HEADERCORRUPT, at + kFdFieldNumber);
    if (type.Type == eftNone) Fail(KIRI_HEADERCORRUPT, at + kFdType);
    const bool sized = type.Type == eftString || type.Type == eftBytes || type.Type == eftVarBytes;
    if (sized ? type.Size > kMaxFieldSize : type.Size != 0) Fail(KIRI_HEADERCORRUPT, at + kFdSize);
    for (int textOffset : {kFdMinimum, kFdMaximum, kFdDefault}) {
      const std::string text = GetShortString(&desc.Bytes[static_cast<std::size_t>(textOffset)], kFdValueTextRoom);
      if (!IsValidValueText(text.c_str(), type.Type)) Fail(KIRI_HEADERCORRUPT, at + textOffset);
    }
    if (type.Decimals != 0 && type.Type != eftBcd) Fail(KIRI_HEADERCORRUPT, at + kFdDecimals);
    // Stored tables have no computed fields; a second auto-increment field
    // would share the first one's bytes.
    if (desc.Computed()) Fail(KIRI_HEADERCORRUPT, at + kFdComputed);
    if (desc.IsAutoInc()) {
      if (autoIncSeen || desc.Offset() != kRecAutoInc) Fail(KIRI_HEADERCORRUPT, at + kFdOffset);
      autoIncSeen = true;
    } else {
      if (desc.Offset() != running) Fail(KIRI_HEADERCORRUPT, at + kFdOffset);
      running += type.StoredSize + 1;
    }
    if (type.Type == eftBlob) ++blobFields;
  }
  if (running != GetRecordSize()) Fail(KIRI_HEADERCORRUPT, kDhRecordSize);
  if (blobFields != GetBlobFieldCount() || blobFields > kMaxBlobFieldCount) Fail(KIRI_HEADERCORRUPT, kDhBlobFieldCount);

  const std::int64_t length = GetFileLength();
  const std::int64_t dataOffset = DataOffset();
  const std::int32_t recordSize = GetRecordSize();
  if (length < dataOffset) Fail(KIRI_HEADERCORRUPT, length);
  const std::int64_t dataBytes = length - dataOffset;
  if (dataBytes % recordSize != 0) Fail(KIRI_HEADERCORRUPT, length);
  const std::int64_t records = dataBytes / recordSize;
  if (records + 1 != GetNextRecordNumber()) Fail(KIRI_HEADERCORRUPT, kDhNextRecordNumber);
  const std::int32_t head = GetFreeChainHead();
  if (head < 0 || head > records) Fail(KIRI_HEADERCORRUPT, kDhChainHead);
}

// --- Deleted records and counters -----------------------------------------------------

std::int32_t TDataFile::GetFreeRecordNumber() const {
  const std::int32_t head = GetFreeChainHead();
  if (head != 0 && !Owner.GetNoPrimaryKey()) return head;
  return GetNextRecordNumber();
}

TRecord* TDataFile::AppendRecord(TTableCursor* cursor) {
  const std::int32_t number = GetFreeRecordNumber();
  const std::int32_t next = GetNextRecordNumber();
  if (number != next && (number < 1 || number >= next)) Fail(KIRI_FILECORRUPT, kDhChainHead);
  bool success = true;
  TRecord* record = GetRecord(cursor, number, false, false, kReadForward, success);
  if (!record) return nullptr;
  if (number == next) {
    SetFreeChainHead(0);
    return record;
  }
  // A chain that leads to a record in use, or out of the file, is damage: the
  // record is never handed out to be overwritten.
  const std::int32_t link = record->GetLink();
  if (record->GetState() != 1 || link < 0 || link >= next || link == number) {
    ReleaseRecord(record);
    Fail(KIRI_FILECORRUPT, RecordOffset(number));
  }
  SetFreeChainHead(link);
  return record;
}

void TDataFile::DeleteRecord(TRecord& record) {
  // Chaining a deleted record a second time would make it link to itself.
  if (record.GetState() != 0) return;
  const std::int32_t free = GetFreeRecordNumber();
  record.SetState(1);
  record.SetLink(free == GetNextRecordNumber() ? 0 : free);
  SetFreeChainHead(record.GetNumber());
}

void TDataFile::SetFreeChainHead(std::int32_t number) {
  if (GetFreeChainHead() == number) return;
  PutHeader32(kDhChainHead, number);
  SetModified();
}

std::int32_t TDataFile::NextAutoInc() {
  const std::int32_t value = NextCounterValue(GetLastAutoInc());
  PutHeader32(kDhLastAutoInc, value);
  SetModified();
  return value;
}

void TDataFile::SetLastAutoInc(std::int32_t value) {
  if (GetLastAutoInc() == value) return;
  PutHeader32(kDhLastAutoInc, value);
  SetModified();
}

std::int32_t TDataFile::NextBlobStamp() {
  const std::int32_t value = NextCounterValue(GetBlobStamp());
  PutHeader32(kDhBlobStamp, value);
  SetModified();
  return value;
}

// --- Descriptors ------------------------------------------------------------------------

bool TDataFile::GetFieldDesc(std::uint16_t n, TFieldDesc& desc) const {
  if (n < 1 || n > Descs.size()) return false;
  desc = Descs[n - 1u];
  return true;
}

bool TDataFile::FindFieldDescByNumber(std::uint16_t number, TFieldDesc& desc) const {
  for (std::size_t i = 0; i < Descs.size(); ++i) {
    if (Descs[i].FieldNumber() == number) {
      desc = Descs[i];
      desc.SetPosition(static_cast<std::uint16_t>(i + 1));
      return true;
    }
  }
  return false;
}

bool TDataFile::FindFieldDescByName(std::string_view name, TFieldDesc& desc) const {
  const std::uint16_t position = GetFieldNumber(name);
  if (position == 0) return false;
  desc = Descs[position - 1u];
  desc.SetPosition(position);
  return true;
}

std::uint16_t TDataFile::GetFieldNumber(std::string_view name) const {
  const std::string wanted = UpperName(name);
  for (std::size_t i = 0; i < Descs.size(); ++i) {
    if (UpperName(Descs[i].Name()) == wanted) return static_cast<std::uint16_t>(i + 1);
  }
  return 0;
}

void TDataFile::UpdateFieldDesc(std::uint16_t n, const TFieldDesc& desc) {
  if (n < 1 || n > Descs.size()) return;
  TFieldDesc& target = Descs[n - 1u];
  target.SetName(desc.Name());
  target.SetSubType(desc.SubType());
  target.SetDescription(desc.Description());
  target.SetRequired(desc.Required());
  target.SetMinimum(desc.Minimum());
  target.SetMaximum(desc.Maximum());
  target.SetDefault(desc.Default());
  DescsChanged = true;
}

// --- Locks --------------------------------------------------------------------------------

bool TDataFile::LockRecord(std::int32_t number) {
  // Record bytes exist for the numbers a table can reach, no further.
  if (number < 1 || number > kMaxRecordNumber + 1) return false;
  if (!LockOrUnlockRegion(true, kDatRecordLockBase - number, 1)) return false;
  LockedRecordNumbers.push_back(number);
  return true;
}

bool TDataFile::UnlockRecord(std::int32_t number) {
  if (number < 1) return false;
  if (!LockOrUnlockRegion(false, kDatRecordLockBase - number, 1)) return false;
  auto found = std::find(LockedRecordNumbers.begin(), LockedRecordNumbers.end(), number);
  if (found != LockedRecordNumbers.end()) LockedRecordNumbers.erase(found);
  return true;
}

bool TDataFile::UnlockAllRecords() {
  bool all = true;
  const std::vector<std::int32_t> locked = LockedRecordNumbers;
  for (std::int32_t number : locked) all = UnlockRecord(number) && all;
  return all;
}

bool TDataFile::LockHeader() { return LockRangeRetrying(*this, kDatHeaderLockByte, 1); }

bool TDataFile::UnlockHeader() { return LockOrUnlockRegion(false, kDatHeaderLockByte, 1); }

// --- Remote copies --------------------------------------------------------------------------

void TDataFile::ReadRemoteHeader(std::string_view header, const std::vector<std::string>& descriptors) {
  if (header.size() != kDatHeaderSize) Fail(KIRI_HEADERCORRUPT);
  const auto* image = reinterpret_cast<const std::uint8_t*>(header.data());
  if (const std::int64_t bad = FirstBadHeaderLength(image); bad >= 0) Fail(KIRI_HEADERCORRUPT, bad);
  const std::uint16_t count = GetU16(image + kDhFieldCount);
  if (count > kMaxFieldCount || descriptors.size() != count) Fail(KIRI_HEADERCORRUPT, kDhFieldCount);
  std::vector<TFieldDesc> descs(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (descriptors[i].size() != kFieldDescSize) Fail(KIRI_HEADERCORRUPT);
    std::memcpy(descs[i].Bytes.data(), descriptors[i].data(), kFieldDescSize);
    if (!descs[i].StoredStringsFit()) Fail(KIRI_HEADERCORRUPT);
  }
  std::memcpy(Header.data(), image, kDatHeaderSize);
  Descs = std::move(descs);
  DescsChanged = false;
  CurrentSeeds = Owner.GetFileSettings().Seeds;
}

void TDataFile::ReadRemoteCounters(std::int32_t recordCount, std::int32_t lastAutoInc, double writeStamp) {
  if (recordCount < 0 || recordCount > kMaxRecordNumber) Fail(KIRI_HEADERCORRUPT, kDhNextRecordNumber);
  PutHeader32(kDhNextRecordNumber, recordCount + 1);
  PutHeader32(kDhLastAutoInc, lastAutoInc);
  PutF64(&Header[kDhWriteStamp], writeStamp - 693594.0);
}

}  // namespace kiri
