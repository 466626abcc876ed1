/*
 * Keeps a table's data file: a header, an array of field descriptors, then records of one fixed
 * size numbered from 1. Header and descriptor changes are made in memory and marked, and
 * FlushBuffers later brings them to disk together with the dirty records. Deleted records form a
 * chain that starts in the header and is used again before the file grows. DiskNextRecordNumber
 * and ChainTakenSinceWrite tell how far the header on disk lags behind memory; the write-out uses
 * them to leave a file that can still be opened if it stops halfway.
 */
#include "db/engine/DataFile.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "db/support/Locale.h"
#include "db/support/Names.h"
#include "db/support/ValueConvert.h"

namespace kiri {

using namespace filebytes;

namespace {

// Counters that wrap from the largest value to 1.
std::int32_t NextCounterValue(std::int32_t value) { return value >= kMaxCounterValue ? 1 : value + 1; }

}  // namespace

// The cache makes its records through the captured pointer, so each one is bound to this object
// and must not outlive it.
TDataFile::TDataFile(TTableOwner& owner)
    : TTableFile(owner, kDatHeaderSize, kDhModified),
      CurrentSeeds(owner.GetFileSettings().Seeds),
      Cache([this] { return std::make_unique<TRecord>(this); }, kRecordStackLimit, kCacheGrowth) {}

// An exception leaving a destructor would end the program, so errors of closing are dropped here.
// CloseFile does not call FlushBuffers; changes worth keeping must be written out before.
TDataFile::~TDataFile() {
  if (IsOpen()) {
    try {
      CloseFile();
    } catch (...) {
    }
  }
}

// --- Header image -----------------------------------------------------------------

void TDataFile::PutHeader16(int offset, std::uint16_t value) { PutU16(HeaderBytes() + offset, value); }

std::array<std::uint8_t, kDatHeaderSize> TDataFile::CopyHeader() const {
  std::array<std::uint8_t, kDatHeaderSize> copy{};
  std::memcpy(copy.data(), HeaderBytes(), kDatHeaderSize);
  return copy;
}

// A stored size of 0 stands for the default. CreateHeader stores the size it is given, so a table
// created with 0 gets the default through this method.
std::int32_t TDataFile::GetBlobBlockSize() const {
  const std::int32_t size = GetHeader32(kDhBlobBlockSize);
  return size == 0 ? kDefaultBlobBlockSize : size;
}

// Only the characters are scrambled, not the length byte, so the text can be cut out first and
// unscrambled afterwards. Header texts use seed pair B, the descriptor block pair A.
std::string TDataFile::GetDescription() const {
  std::string text = GetShortString(HeaderBytes() + kDhDescription, kDhDescriptionRoom);
  if (IsEncrypted()) UnscrambleBuffer(text.data(), static_cast<std::int32_t>(text.size()), CurrentSeeds.B);
  return text;
}

std::string TDataFile::GetPassword() const {
  if (!IsEncrypted()) return {};
  std::string text = GetShortString(HeaderBytes() + kDhPassword, kDhPasswordRoom);
  UnscrambleBuffer(text.data(), static_cast<std::int32_t>(text.size()), CurrentSeeds.B);
  return text;
}

namespace {
// Stores a header text, its characters scrambled with pair B when asked.
void PutHeaderText(std::uint8_t* p, int room, std::string_view text, bool scramble, TScrambleSeedPair seeds) {
  PutShortString(p, room, text);
  // p[0] is the length as stored, which is what a reader will unscramble by; it stays plain
  // itself.
  if (scramble) ScrambleBuffer(p + 1, p[0], seeds);
}
}  // namespace

// The password is ignored for an unencrypted file, and the encryption flag is not changed here.
// The new values stay in the header image until the next header write.
void TDataFile::SetHeaderTexts(std::string_view password, std::string_view description, std::int32_t lastAutoInc,
                               std::uint16_t userMajor, std::uint16_t userMinor) {
  const bool encrypted = IsEncrypted();
  if (encrypted) PutHeaderText(HeaderBytes() + kDhPassword, kDhPasswordRoom, password, true, CurrentSeeds.B);
  PutHeaderText(HeaderBytes() + kDhDescription, kDhDescriptionRoom, description, encrypted, CurrentSeeds.B);
  PutHeader32(kDhLastAutoInc, lastAutoInc);
  PutHeader16(kDhUserMajorVersion, userMajor);
  PutHeader16(kDhUserMinorVersion, userMinor);
  SetHeaderModified();
}

// --- Creation, open, close ----------------------------------------------------------

void TDataFile::CreateHeader(std::uint16_t languageId, std::uint16_t sortId, const TFieldDesc* descs, int fieldCount,
                             std::uint16_t blobBlockSize, std::string_view description, std::string_view password,
                             bool encrypted, std::uint16_t userMajor, std::uint16_t userMinor) {
  // Every limit is checked before the file is made, so a refused definition leaves no new file
  // behind.
  if (fieldCount < 1 || fieldCount > kMaxFieldCount) Fail(KIRI_FLDLIMIT);
  CurrentSeeds = Settings().Seeds;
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

  // Work on copies: the text tails are cleared below, and the caller's descriptors must stay as
  // they are.
  std::vector<TFieldDesc> copies(descs, descs + fieldCount);
  int blobFields = 0;
  std::int64_t recordSize = kRecordPrefixSize;
  for (TFieldDesc& desc : copies) {
    desc.ClearStoredStringTails();
    if (desc.Type() == eftBlob) {
      if (blobFields == kMaxBlobFieldCount) Fail(KIRI_BLOBLIMIT);
      ++blobFields;
    }
    // Each field with room in the record adds its stored size and one byte more: stored sizes 4
    // and 10 add 5 and 11, so the record is the prefix plus 16 bytes. The sum is 64 bits wide and
    // is narrowed to 16 only after the check against kMaxRecordSize.
    if (desc.TakesRecordRoom()) recordSize += desc.StoredSize() + 1;
  }
  PutU16(&header[kDhBlobFieldCount], static_cast<std::uint16_t>(blobFields));
  header[kDhFormat] = kDataFileFormat;
  // This is the number the next new record gets, one more than the records counted, so 1 means an
  // empty table.
  PutI32(&header[kDhNextRecordNumber], 1);
  if (recordSize > kMaxRecordSize) Fail(KIRI_RECTOOBIG);
  PutU16(&header[kDhRecordSize], static_cast<std::uint16_t>(recordSize));
  header[kDhModified] = 1;

  try {
    TFileHandler::CreateFile();
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode);
  }
  SetHeaderImage(header.data());
  Descs = std::move(copies);
  // The new file holds no descriptors yet; the flag makes the next FlushBuffers write them.
  DescsChanged = true;
  DiskNextRecordNumber = 1;
  // As many whole records as fit in kReadAheadBytes. A record larger than that would divide to 0,
  // hence the lower bound of 1.
  ReadAheadCount = std::max<std::int32_t>(1, kReadAheadBytes / static_cast<std::int32_t>(recordSize));
  ResetCache();
}

void TDataFile::OpenFile() {
  if (IsOpen()) return;
  ReadAheadCount = 1;
  Descs.clear();
  CurrentSeeds = Settings().Seeds;
  try {
    TFileHandler::OpenFile();
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode);
  }
  try {
    ReadHeader();
    // The version is checked before the sizes are used, since the offsets they are read from
    // belong to this one format.
    CheckVersion();
    const std::int32_t recordSize = GetRecordSize();
    // A record always has its prefix; anything smaller is damage, and would
    // divide by zero below.
    if (recordSize < kRecordPrefixSize) Fail(KIRI_HEADERCORRUPT, kDhRecordSize);
    ReadAheadCount = std::max<std::int32_t>(1, kReadAheadBytes / recordSize);
    // ReadFieldDescs sizes its buffer and its vector by this count, so it must be in range first.
    if (GetFieldCount() > kMaxFieldCount) Fail(KIRI_HEADERCORRUPT, kDhFieldCount);
    ReadFieldDescs();
    ResetCache();
  } catch (...) {
    // A file that fails a check is closed again, so a later OpenFile starts afresh instead of
    // returning at once for an open file.
    CloseFile();
    throw;
  }
}

// Does nothing on a file already closed. The cached records go before the file does.
void TDataFile::CloseFile() {
  if (!IsOpen()) return;
  DropCachedRecords();
  Descs.clear();
  TFileHandler::CloseFile();
}

void TDataFile::CheckVersion() const {
  // The format byte must match exactly; a higher one is refused with the same code as a lower one.
  if (HeaderBytes()[kDhFormat] != kDataFileFormat) Fail(KIRI_OLDVERSION, kDhFormat);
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

void TDataFile::CheckHeaderImage(const std::uint8_t* image) const {
  if (const std::int64_t bad = FirstBadHeaderLength(image); bad >= 0) Fail(KIRI_HEADERCORRUPT, bad);
}

// Sets the stamps without marking the header modified, so stamping alone does not ask for another
// write.
void TDataFile::BeforeHeaderWrite() {
  PutI64(HeaderBytes() + kDhEngineVersion, kEngineVersionValue);
  PutF64(HeaderBytes() + kDhWriteStamp, GetOwner().GetLocalDateTime());
}

void TDataFile::HeaderLoaded() {
  DiskNextRecordNumber = GetNextRecordNumber();
  ChainTakenSinceWrite = false;
}

// Takes the count from the image as it stands. While the image holds the values of
// WriteChainGuardHeader, that is the old DiskNextRecordNumber, which so stays unchanged. The chain
// flag may be cleared even then, because the disk now shows an empty chain.
void TDataFile::HeaderWritten() {
  DiskNextRecordNumber = GetNextRecordNumber();
  ChainTakenSinceWrite = false;
}

void TDataFile::ReadFieldDescs() {
  const int count = GetFieldCount();
  const std::int32_t bytes = count * kFieldDescSize;
  // Filled aside and moved into Descs at the end, so a damaged descriptor leaves no half-read
  // list.
  std::vector<TFieldDesc> descs(static_cast<std::size_t>(count));
  if (bytes > 0) {
    EnsureBufferSize(bytes, kFileBufferStep, ReadBuffer, ReadBufferSize);
    auto* block = reinterpret_cast<std::uint8_t*>(ReadBuffer.get());
    ReadBytes(kDatHeaderSize, block, bytes);
    // The descriptors are scrambled as one block, so the whole block must be unscrambled before it
    // is split.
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

// Returns whether the changed descriptors were dealt with. DescsChanged is cleared only after the
// write, so a failed one is tried again by the next write-out.
bool TDataFile::WriteFieldDescs() {
  if (!DescsChanged) return false;
  const std::int32_t bytes = static_cast<std::int32_t>(Descs.size()) * kFieldDescSize;
  if (bytes > 0) {
    EnsureBufferSize(bytes, kFileBufferStep, WriteBuffer, WriteBufferSize);
    auto* block = reinterpret_cast<std::uint8_t*>(WriteBuffer.get());
    for (std::size_t i = 0; i < Descs.size(); ++i)
      std::memcpy(block + i * kFieldDescSize, Descs[i].Bytes.data(), kFieldDescSize);
    // Scrambles the copy in the write buffer; Descs stays readable.
    if (IsEncrypted()) ScrambleBuffer(block, bytes, CurrentSeeds.A);
    WriteBytes(kDatHeaderSize, block, bytes);
    if (Settings().ForceBufferFlush) FlushFile();
  }
  DescsChanged = false;
  return true;
}

void TDataFile::EmptyData() {
  std::array<std::uint8_t, kDatHeaderSize> stored{};
  // The header as it is on disk, not the image, which may hold unwritten changes: this is what
  // must go back if the cut fails.
  ReadBytes(0, stored.data(), kDatHeaderSize);
  // Built from the image, so other pending header changes are kept. Only the change counter, chain
  // head, next record number and last auto-increment value start over, and the modified byte is
  // set.
  std::array<std::uint8_t, kDatHeaderSize> emptied = CopyHeader();
  PutI32(emptied.data() + kDhChangeCounter, 0);
  PutI32(emptied.data() + kDhChainHead, 0);
  PutI32(emptied.data() + kDhNextRecordNumber, 1);
  PutI32(emptied.data() + kDhLastAutoInc, 0);
  emptied[kDhModified] = 1;
  // Header first: a file that holds more records than its header counts is
  // put right by cutting it (here, or by putting the stored header back); a
  // file cut short under a header that still counts the records is not.
  WriteBytes(0, emptied.data(), kDatHeaderSize);
  try {
    TruncateAt(DataOffset());
  } catch (...) {
    try {
      WriteBytes(0, stored.data(), kDatHeaderSize);
    } catch (...) {
      // The cut's own error is the one reported.
    }
    throw;
  }
  // Memory follows only once the cut has succeeded; after an error the image still describes the
  // full table.
  SetHeaderImage(emptied.data());
  DiskNextRecordNumber = 1;
  ChainTakenSinceWrite = false;
  if (Settings().ForceBufferFlush) FlushFile();
}

// Records written beyond the record count of the header on disk make the file
// fail its check. After a failed write-out they are cut off again and become
// dirty again, to be written by the next write-out. Only the write-out writes
// such records, right before the header, so they are all still cached here;
// should one not be, the file is left as it is rather than lose it.
void TDataFile::CutBackToDiskLength() {
  try {
    const std::int32_t recordSize = GetRecordSize();
    if (recordSize <= 0 || DiskNextRecordNumber < 1) return;
    const std::int64_t keep = RecordOffset(DiskNextRecordNumber);
    const std::int64_t length = FileLength();
    if (length <= keep) return;
    // With DiskNextRecordNumber 11 and 13 whole records in the file, records 11 to 13 are cut. A
    // part of a record at the end is not counted here, but goes with the cut.
    const std::int64_t inFile = (length - DataOffset()) / recordSize;
    std::vector<TRecord*> cut;
    for (std::int64_t n = DiskNextRecordNumber; n <= inFile; ++n) {
      TRecord* record = FindCachedRecord(static_cast<std::int32_t>(n));
      // All records are collected before the cut, so giving up here has changed nothing yet.
      if (!record) return;
      cut.push_back(record);
    }
    TruncateAt(keep);
    // Marked only after the cut has succeeded; if it fails, the records are still in the file.
    for (TRecord* record : cut) record->MarkDirty();
  } catch (...) {
    // The write-out's own error is the one reported.
  }
}

// Covers the time in which reused records are written over. Say the disk's chain starts at 7, and
// record 7 was handed out and filled: if the write-out stopped after record 7, the old header
// would lead the chain to a record in use, which AppendRecord reports as corruption. The guard
// header shows an empty chain instead, so an interrupted write-out costs only the reuse of deleted
// records.
void TDataFile::WriteChainGuardHeader() {
  const std::int32_t head = GetFreeChainHead();
  const std::int32_t next = GetNextRecordNumber();
  PutHeader32(kDhChainHead, 0);
  // The old count, because the new records are not in the file yet and VerifyHeader refuses a file
  // shorter than its count.
  PutHeader32(kDhNextRecordNumber, DiskNextRecordNumber);
  try {
    WriteHeader(true);
  } catch (...) {
    // The image must get its real values back on failure too, or the chain and the new records
    // would be lost from memory.
    PutHeader32(kDhChainHead, head);
    PutHeader32(kDhNextRecordNumber, next);
    SetHeaderModified();
    throw;
  }
  PutHeader32(kDhChainHead, head);
  PutHeader32(kDhNextRecordNumber, next);
  // The real header is still to be written.
  SetHeaderModified();
}

bool TDataFile::FlushBuffers(bool trim, bool forceHeader, bool forceOsFlush) {
  bool wrote = false;
  try {
    // The order matters: guard header, records, real header. The real header must not count
    // records that are not written yet.
    if (ChainTakenSinceWrite) {
      WriteChainGuardHeader();
      wrote = true;
    }
    // The call stands left of the "or" so that it runs even when something was written already;
    // the other way round it would be skipped.
    wrote = WriteDirtyRecords(true) || wrote;
    wrote = WriteHeader(forceHeader) || wrote;
  } catch (...) {
    CutBackToDiskLength();
    throw;
  }
  // Outside the try block: by now the header on disk counts the new records, so an error here must
  // not cut them off.
  wrote = WriteFieldDescs() || wrote;
  if (wrote && (forceOsFlush || Settings().ForceBufferFlush)) FlushFile();
  if (trim) TrimCache();
  return wrote;
}

// --- Consistency check --------------------------------------------------------------

std::string TDataFile::UpperName(std::string_view name) const {
  // Names are compared trimmed and in upper case by the rules of this table's own language and
  // sort, so both sides of a comparison must pass through here.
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
    // Stored size and decimals are set anew and put back into Descs before the offsets are checked
    // against them. DescsChanged is not set, so checking alone causes no descriptor write.
    TFieldTypeDesc type = desc.TypeDesc();
    SetStoredSize(type);
    SetStoredDecimals(type);
    desc.SetTypeDesc(type);

    const std::string upper = UpperName(desc.Name());
    const auto first = upper.empty() ? 0u : static_cast<unsigned char>(upper[0]);
    // Judged on the first byte in upper case: a letter, an underscore or a byte from 128 to 254.
    // "2ND" fails, and so does a name starting with byte 255.
    const bool goodStart = (first >= 'A' && first <= 'Z') || first == '_' || (first >= 128 && first <= 254);
    if (upper.empty() || !goodStart || upper.size() > kFdNameRoom) Fail(KIRI_HEADERCORRUPT, at + kFdName);
    // The set holds upper-case names, so "Total" and "TOTAL" count as duplicates.
    if (!names.insert(upper).second) Fail(KIRI_HEADERCORRUPT, at + kFdName);
    // In a stored table the field number equals the position: the third descriptor must carry 3.
    if (desc.FieldNumber() != i + 1) Fail(KIRI_HEADERCORRUPT, at + kFdFieldNumber);
    if (type.Type == eftNone) Fail(KIRI_HEADERCORRUPT, at + kFdType);
    const bool sized = type.Type == eftString || type.Type == eftBytes || type.Type == eftVarBytes;
    // Strings and byte fields have a size of their own up to kMaxFieldSize; for the other types it
    // must be 0.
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
      // Fields must follow one another without gaps: the first starts right after the prefix, and
      // after a field of stored size 4 the next starts 5 bytes further on. An auto-increment field
      // lies inside the prefix and does not move this position.
      if (desc.Offset() != running) Fail(KIRI_HEADERCORRUPT, at + kFdOffset);
      running += type.StoredSize + 1;
    }
    if (type.Type == eftBlob) ++blobFields;
  }
  if (running != GetRecordSize()) Fail(KIRI_HEADERCORRUPT, kDhRecordSize);
  if (blobFields != GetBlobFieldCount() || blobFields > kMaxBlobFieldCount) Fail(KIRI_HEADERCORRUPT, kDhBlobFieldCount);

  const std::int64_t length = FileLength();
  const std::int64_t dataOffset = DataOffset();
  const std::int32_t recordSize = GetRecordSize();
  if (length < dataOffset) Fail(KIRI_HEADERCORRUPT, length);
  const std::int64_t dataBytes = length - dataOffset;
  // The record size cannot be 0 here: it was found equal to the running sum, which starts at the
  // prefix size.
  if (dataBytes % recordSize != 0) Fail(KIRI_HEADERCORRUPT, length);
  const std::int64_t records = dataBytes / recordSize;
  // Whole records beyond the count are an unfinished write-out's and count for
  // nothing; a file shorter than the count has lost records.
  const std::int32_t next = GetNextRecordNumber();
  // With next at 11 the header counts 10 records: a file with 9 fails (10 is less than 11), one
  // with 10 or 12 passes.
  if (next < 1 || records + 1 < next) Fail(KIRI_HEADERCORRUPT, kDhNextRecordNumber);
  const std::int32_t head = GetFreeChainHead();
  // 0 is an empty chain; otherwise the head must be a counted record. Only the head is checked
  // here, and AppendRecord checks each link as it takes a record.
  if (head < 0 || head > next - 1) Fail(KIRI_HEADERCORRUPT, kDhChainHead);
}

// --- Deleted records and counters -----------------------------------------------------

std::int32_t TDataFile::GetFreeRecordNumber() const {
  const std::int32_t head = GetFreeChainHead();
  // When the owner reports no primary key, the chain is passed over and new records go to the end
  // of the file.
  if (head != 0 && !GetOwner().GetNoPrimaryKey()) return head;
  return GetNextRecordNumber();
}

// Returns the record to fill, or nullptr with the chain untouched when GetRecord gives none. The
// next record number is not raised here, nor is a reused record's deleted state cleared.
TRecord* TDataFile::AppendRecord(TMissCheck check) {
  const std::int32_t number = GetFreeRecordNumber();
  const std::int32_t next = GetNextRecordNumber();
  if (number != next && (number < 1 || number >= next)) Fail(KIRI_FILECORRUPT, kDhChainHead);
  TRecord* record = GetRecord(number, check);
  if (!record) return nullptr;
  if (number == next) {
    // Reached when the chain is empty or passed over; the head is then set to empty.
    SetFreeChainHead(0);
    return record;
  }
  // A chain that leads to a record in use, or out of the file, is damage: the
  // record is never handed out to be overwritten.
  const std::int32_t link = record->GetLink();
  if (record->GetState() != 1 || link < 0 || link >= next || link == number) {
    // Released before Fail, which raises and would leave the record held.
    ReleaseRecord(record);
    Fail(KIRI_FILECORRUPT, RecordOffset(number));
  }
  // Takes the first record off the chain: with 7 linking to 4, record 7 is handed out and 4
  // becomes the head.
  SetFreeChainHead(link);
  // The header on disk still starts its chain at this record, so the next FlushBuffers must write
  // the guard header first.
  ChainTakenSinceWrite = true;
  return record;
}

void TDataFile::DeleteRecord(TRecord& record) {
  // Chaining a deleted record a second time would make it link to itself.
  if (record.GetState() != 0) return;
  // Read before the head changes, since it becomes this record's link. With head 4, deleting
  // record 7 links it to 4 and makes 7 the head, so the record deleted last is reused first. When
  // the next new number comes back instead, there is no chain to continue and the link is 0.
  const std::int32_t free = GetFreeRecordNumber();
  record.SetState(1);
  record.SetLink(free == GetNextRecordNumber() ? 0 : free);
  SetFreeChainHead(record.GetNumber());
}

void TDataFile::SetFreeChainHead(std::int32_t number) {
  // An unchanged head does not mark the header, which saves a needless write.
  if (GetFreeChainHead() == number) return;
  PutHeader32(kDhChainHead, number);
  SetHeaderModified();
}

// Raises the last value by one and returns it; after kMaxCounterValue it goes on with 1, so values
// can repeat after a wrap.
std::int32_t TDataFile::NextAutoInc() {
  const std::int32_t value = NextCounterValue(GetLastAutoInc());
  PutHeader32(kDhLastAutoInc, value);
  SetHeaderModified();
  return value;
}

// Sets the last value given out, not the next one: after setting 41, NextAutoInc returns 42. The
// value may also go down.
void TDataFile::SetLastAutoInc(std::int32_t value) {
  if (GetLastAutoInc() == value) return;
  PutHeader32(kDhLastAutoInc, value);
  SetHeaderModified();
}

std::int32_t TDataFile::NextBlobStamp() {
  const std::int32_t value = NextCounterValue(GetBlobStamp());
  PutHeader32(kDhBlobStamp, value);
  SetHeaderModified();
  return value;
}

// --- Descriptors ------------------------------------------------------------------------

bool TDataFile::GetFieldDesc(std::uint16_t n, TFieldDesc& desc) const {
  // Positions count from 1. Outside the range, desc is left as it was.
  if (n < 1 || n > Descs.size()) return false;
  desc = Descs[n - 1u];
  return true;
}

// Searches by the number stored in the descriptor, which need not be its position, and puts the
// position found, counted from 1, into the caller's copy only.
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

// Returns the position counted from 1, so that 0 can mean that no field has the name.
std::uint16_t TDataFile::GetFieldNumber(std::string_view name) const {
  const std::string wanted = UpperName(name);
  for (std::size_t i = 0; i < Descs.size(); ++i) {
    if (UpperName(Descs[i].Name()) == wanted) return static_cast<std::uint16_t>(i + 1);
  }
  return 0;
}

// Takes over only what leaves the record layout alone; type, size, offset and field number stay,
// so existing records remain readable. A position out of range is ignored without an error.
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
  // Each record has one lock byte, counted down from the base: record 1 uses base - 1, record 2
  // base - 2. The extra number allowed above is the next record number of a full table. This is a
  // single call, whereas LockHeader goes through LockRangeRetrying.
  return LockOrUnlockRegion(true, kDatRecordLockBase - number, 1);
}

// The limits and the byte must match those of LockRecord, or a lock would stay held.
bool TDataFile::UnlockRecord(std::int32_t number) {
  if (number < 1 || number > kMaxRecordNumber + 1) return false;
  return LockOrUnlockRegion(false, kDatRecordLockBase - number, 1);
}

bool TDataFile::LockHeader() { return LockRangeRetrying(*this, kDatHeaderLockByte, 1); }

bool TDataFile::UnlockHeader() { return LockOrUnlockRegion(false, kDatHeaderLockByte, 1); }

// --- Remote copies --------------------------------------------------------------------------

void TDataFile::ReadRemoteHeader(std::string_view header, const std::vector<std::string>& descriptors) {
  // Every check comes before the first change of a member, so a bad reply leaves the current
  // header and descriptors in place.
  if (header.size() != kDatHeaderSize) Fail(KIRI_HEADERCORRUPT);
  const auto* image = reinterpret_cast<const std::uint8_t*>(header.data());
  CheckHeaderImage(image);
  const std::uint16_t count = GetU16(image + kDhFieldCount);
  if (count > kMaxFieldCount || descriptors.size() != count) Fail(KIRI_HEADERCORRUPT, kDhFieldCount);
  std::vector<TFieldDesc> descs(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (descriptors[i].size() != kFieldDescSize) Fail(KIRI_HEADERCORRUPT);
    // Copied as they arrive; unlike descriptors read from a file, these are not unscrambled.
    std::memcpy(descs[i].Bytes.data(), descriptors[i].data(), kFieldDescSize);
    if (!descs[i].StoredStringsFit()) Fail(KIRI_HEADERCORRUPT);
  }
  SetHeaderImage(image);
  Descs = std::move(descs);
  DescsChanged = false;
  CurrentSeeds = Settings().Seeds;
}

void TDataFile::ReadRemoteCounters(std::int32_t recordCount, std::int32_t lastAutoInc, double writeStamp) {
  if (recordCount < 0 || recordCount > kMaxRecordNumber) Fail(KIRI_HEADERCORRUPT, kDhNextRecordNumber);
  // A count of 10 is kept as next record number 11. The limit above also keeps the addition from
  // overflowing.
  PutHeader32(kDhNextRecordNumber, recordCount + 1);
  PutHeader32(kDhLastAutoInc, lastAutoInc);
  // The stamp arrives on a scale 693594 higher than the one kept in the header: 693595.5 is stored
  // as 1.5.
  PutF64(HeaderBytes() + kDhWriteStamp, writeStamp - 693594.0);
}

}  // namespace kiri
