/*
 * Manages the index file of one table: a header image in memory with 33 index descriptors and the
 * counters, and a page cache for each index number. A cursor asks for a page by number; the page
 * comes from the cache, from the file, or is created when the number is the next unused one.
 * Changes stay in the header image and in dirty pages until they are written; FlushPages writes
 * the dirty pages in runs of adjacent numbers. Temporary indexes share the descriptor table but
 * keep their pages in a separate file with its own page counter, so most page operations first ask
 * which of the two files an index belongs to. Descriptors, caches and inherited free list heads
 * are parallel by index number and must move together.
 */
#include "db/engine/IndexFile.h"

#include <algorithm>
#include <cstring>

#include "db/engine/FileBytes.h"
#include "db/engine/IndexKeys.h"
#include "db/engine/TableProtocol.h"
#include "db/support/Names.h"
#include "db/support/TextWords.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// ASCII letters upper-cased; two-byte characters stay whole.
std::string UpperTrimmed(std::string_view name) {
  std::string s = TrimName(name);
  // Steps by whole characters because the second byte of a CP932 character can have the value of
  // an ASCII letter. Changing such a byte would turn the character into another one and make
  // different names compare equal.
  for (std::size_t i = 0; i < s.size(); i += CharLenAt(s, i)) {
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
  }
  return s;
}

// Names compare trimmed and without regard to ASCII letter case; two-byte
// characters compare whole.
bool SameIndexName(std::string_view a, std::string_view b) { return UpperTrimmed(a) == UpperTrimmed(b); }

// Widened to 64 bits before the multiplication, so that a high page number does not overflow a
// 32-bit product.
std::int64_t PageOffset(std::int32_t number) { return static_cast<std::int64_t>(number) * kIndexPageSize; }

}  // namespace

TIndexFile::TIndexFile(TIndexFileOwner& owner)
    : TTableFile(owner, kIndexHeaderSize, kIhModified), IndexOwner(owner) {
  // Each of the 33 caches gets this limit for itself; it is not divided among them. The page
  // factories capture this object's address, so the object must stay where it was built.
  const std::size_t limit = GetPageCacheLimit();
  Caches.reserve(kIndexSlotCount);
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    Caches.emplace_back([this] { return std::make_unique<TPage>(this); }, kPageSpareLimit, kPageCacheGrowth);
    Caches.back().SetCapacity(limit);
  }
}

TIndexFile::~TIndexFile() {
  try {
    CloseFile();
  } catch (...) {
    // Closing at destruction cannot report; the file layer has recorded the error.
  }
}

// A buffer size of zero or less gives limit 0 rather than a huge unsigned number from the
// conversion.
std::size_t TIndexFile::GetPageCacheLimit() const {
  const std::int32_t size = Settings().IndexBufferSize;
  return size > 0 ? static_cast<std::size_t>(size / kIndexCacheDivisor) : 0;
}

void TIndexFile::FailDefinition(TEngineErrorCode code, std::string_view field, std::string_view index) const {
  RaiseEngineError(code, {}, {}, GetDatabaseName(), GetTableName(), field, index);
}

void TIndexFile::RaiseIndexError(TEngineErrorCode code, std::int64_t offset) const { Fail(code, offset); }

// --- File and header ---------------------------------------------------------------

void TIndexFile::OpenFile() {
  // Opening twice is harmless: the early return keeps the header image in memory, with its unsaved
  // changes, from being read over.
  if (IsOpen()) return;
  TFileHandler::OpenFile();
  ReadHeader();
}

void TIndexFile::CloseFile() {
  if (!IsOpen()) return;
  // Temporary indexes go first, while their descriptors can still be told apart and the header can
  // still be changed. Both page groups are dropped afterwards because a place beyond the secondary
  // count can still carry the temporary flag after DeleteIndexDesc.
  DropTemporaryIndexes();
  DropCachedPages(true);
  DropCachedPages(false);
  TFileHandler::CloseFile();
}

void TIndexFile::CreateFile() {
  TFileHandler::CreateFile();
  std::memset(HeaderBytes(), 0, kIndexHeaderSize);
  HeaderBytes()[kIhFormat] = kIndexFileFormat;
  // Page numbers start at 1 because 0 stands for "no page" in the root, free list and
  // text-parameter fields. The cleared header therefore already describes indexes without pages.
  PutHeader32(kIhNextPage, 1);
  PutHeader32(kIhRecordCount, 0);
  TIndexDesc deleted;
  deleted.SetName("Sys Deleted");
  // The system indexes get fixed key lengths here; they are not derived from a sum over table
  // fields as those of the other indexes are.
  deleted.SetKeyLength(kDeletedKeyLength);
  PutDesc(kDeletedIndex, deleted);
  TIndexDesc text;
  text.SetName("Sys Text");
  text.SetKeyLength(kTextKeyLength);
  text.Bytes[kIdCompression] = icFull;
  PutDesc(kTextIndex, text);
  InheritedFreeHeads.fill(0);
  SetHeaderModified();
}

// What every image read from the file must satisfy before it is used: the
// format, a secondary count that leaves places 31 and 32 to the system indexes
// (a larger count would let a secondary definition overwrite them), and a next
// page number within the file.
void TIndexFile::CheckHeaderImage(const std::uint8_t* image) const {
  // The format comes first: the offsets read after it have their meaning only in this format.
  if (image[kIhFormat] != kIndexFileFormat) Fail(KIRI_OLDVERSION, kIhFormat);
  if (image[kIhSecondaryCount] > kMaxSecondaryIndexes) Fail(KIRI_HEADERCORRUPT, kIhSecondaryCount);
  CheckNextPage(filebytes::GetI32(image + kIhNextPage));
}

// Pages 1 .. next - 1 lie in the file (pages are written before the header that
// counts them). A larger number is damage: the next new page would land far
// beyond the end of the file, or the file would seem full.
void TIndexFile::CheckNextPage(std::int32_t next) const {
  // With next = 5 the file must hold pages 1 to 4, which end at five page sizes, so a shorter file
  // fails. The header area takes the place of page 0.
  if (next < 1 || PageOffset(next) > FileLength()) Fail(KIRI_HEADERCORRUPT, kIhNextPage);
}

void TIndexFile::CheckVersion() const {
  if (HeaderBytes()[kIhFormat] != kIndexFileFormat) Fail(KIRI_OLDVERSION, kIhFormat);
}

void TIndexFile::CheckPageRefs(const TIndexDesc& desc) const {
  // Valid references run from 1 to next - 1. With next = 8, page 7 passes and page 8 fails; with
  // next = 1 no page exists yet and a reference other than 0 is damage.
  const std::int32_t next = GetHeader32(kIhNextPage);
  for (std::int32_t page : {desc.RootPage(), desc.FreeListHead(), desc.TextParamsPage()}) {
    if (page == 0) continue;
    if (next == 1 || page < 0 || page > next - 1) Fail(KIRI_HEADERCORRUPT);
  }
}

// Walks the field numbers up to the first 0; returns the key bytes of the fields
// (key size + 1 each) when `sum` is set, and in `listed` the numbers walked.
std::uint16_t TIndexFile::WalkFieldNumbers(std::uint8_t i, const TIndexDesc& desc, bool sum, int& listed) const {
  const bool lenientPrimary = i == kPrimaryIndex && GetNoPrimaryKey();
  int total = 0;
  listed = 0;
  for (int j = 0; j < kMaxIndexFields; ++j) {
    const std::uint16_t number = desc.FieldNumber(j);
    if (number == 0) {
      // A 0 directly followed by another number is a gap in the list. The bound on j keeps the
      // look-ahead inside the 16 places: a 0 in the last place has nothing after it to test.
      if (j < kMaxIndexFields - 1 && desc.FieldNumber(j + 1) != 0) Fail(KIRI_HEADERCORRUPT);
      break;
    }
    ++listed;
    TFieldTypeDesc type;
    std::string name;
    if (!IndexOwner.FindTableField(number, type, name)) {
      // The unknown field is already counted in `listed`. That does no harm here, because
      // VerifyHeader does not compare the count for a primary index without a key.
      if (lenientPrimary) break;
      Fail(KIRI_HEADERCORRUPT);
    }
    // The text index accepts strings and memos, and its fields add nothing to the total because
    // its key length is fixed. For the other indexes a blob cannot be part of a key.
    if (i == kTextIndex) {
      const bool memo = type.Type == eftBlob && type.SubType == estMemo;
      if (type.Type != eftString && !memo) Fail(KIRI_HEADERCORRUPT);
      continue;
    }
    if (type.Type == eftBlob) Fail(KIRI_HEADERCORRUPT);
    // Two fields with key sizes 4 and 20 give 5 + 21 = 26 bytes. A unique index on them must then
    // record key length 26, and one that is not unique 30, with the identity suffix.
    if (sum) total += GetKeySize(type) + 1;
  }
  // Capped before the cast to 16 bits: a larger total would otherwise wrap to a small number and
  // could pass the limit test in VerifyHeader.
  return static_cast<std::uint16_t>(std::min(total, 65535));
}

// Checks the header against itself, the file length and the owner's field definitions, so the
// table's fields must be known before the call. It raises an error at the first contradiction and
// changes nothing.
void TIndexFile::VerifyHeader() const {
  CheckVersion();
  const std::uint8_t count = GetSecondaryCount();
  // Must precede the loop below, which uses the count as its bound: a larger one would treat the
  // system descriptors as secondary indexes.
  if (count > kMaxSecondaryIndexes) Fail(KIRI_HEADERCORRUPT, kIhSecondaryCount);
  const std::int32_t next = GetHeader32(kIhNextPage);
  // One past the highest page number is still valid: it is the state after the last possible page
  // has been handed out.
  if (next < 1 || next > kMaxIndexPageNumber + 1) Fail(KIRI_HEADERCORRUPT, kIhNextPage);
  CheckNextPage(next);
  // The flag is 0 or 1. With it the primary descriptor holds no key and no
  // tree: a table without a primary key would otherwise drop them silently.
  const std::uint8_t noPrimaryKey = HeaderBytes()[kIhNoPrimaryKey];
  if (noPrimaryKey > 1) Fail(KIRI_HEADERCORRUPT, kIhNoPrimaryKey);
  if (noPrimaryKey != 0) {
    const TIndexDesc primary = GetIndexDesc(kPrimaryIndex);
    if (primary.KeyLength() != 0 || primary.FieldCount() != 0 || primary.RootPage() != 0) {
      Fail(KIRI_HEADERCORRUPT, kIhDescriptors);
    }
  }
  for (std::uint8_t i = 0; i <= count; ++i) {
    const TIndexDesc desc = GetIndexDesc(i);
    // The stored length byte is tested before Name() relies on it.
    if (!filebytes::ShortStringFits(&desc.Bytes[kIdName], kIdNameRoom)) Fail(KIRI_HEADERCORRUPT);
    if (i == kPrimaryIndex) {
      if (desc.Bytes[kIdName] != 0) Fail(KIRI_HEADERCORRUPT);
      if (!GetNoPrimaryKey() && !desc.Unique()) Fail(KIRI_HEADERCORRUPT);
    } else {
      const std::string name = UpperTrimmed(desc.Name());
      if (name.empty() || !IsIdentStartChar(static_cast<unsigned char>(name[0]))) Fail(KIRI_HEADERCORRUPT);
      // Compares against each other secondary name with the same rule AddSecondaryIndex uses, so
      // names differing just in letter case or outer blanks count as duplicates.
      for (std::uint8_t j = 1; j <= count; ++j) {
        if (j != i && SameIndexName(GetIndexDesc(j).Name(), desc.Name())) Fail(KIRI_HEADERCORRUPT);
      }
    }
    if (desc.FieldCount() > kMaxIndexFields) Fail(KIRI_HEADERCORRUPT);
    int listed = 0;
    const int sum = WalkFieldNumbers(i, desc, true, listed);
    const bool emptyAllowed = i == kPrimaryIndex && GetNoPrimaryKey();
    // Keys are built from the field count: it must name exactly the listed
    // fields. (A primary without key may still list fields the table lost.)
    if (!emptyAllowed && listed != desc.FieldCount()) Fail(KIRI_HEADERCORRUPT);
    if (sum > kMaxKeyFieldBytes) Fail(KIRI_HEADERCORRUPT);
    // Each listed field adds its key size plus one, so a sum of 0 means that no field was listed.
    // That is acceptable for a primary index in a table without a primary key.
    if (sum == 0 && !emptyAllowed) Fail(KIRI_HEADERCORRUPT);
    // The key length sizes every key buffer and page entry of the index.
    if (sum > 0 && desc.KeyLength() != sum + (desc.Unique() ? 0 : kIdentitySuffixSize)) Fail(KIRI_HEADERCORRUPT);
    CheckPageRefs(desc);
  }
  const TIndexDesc text = GetIndexDesc(kTextIndex);
  if (text.FieldCount() > kMaxIndexFields) Fail(KIRI_HEADERCORRUPT);
  int listed = 0;
  WalkFieldNumbers(kTextIndex, text, false, listed);
  if (listed != text.FieldCount()) Fail(KIRI_HEADERCORRUPT);
  CheckPageRefs(text);
}

// Removes all keys but keeps the definitions: names, fields, key lengths and the secondary count
// stay. The page caches are not touched here; FetchPage replaces a leftover page when its number
// is handed out again.
void TIndexFile::EmptyIndexes() {
  TruncateAt(kIndexHeaderSize);
  // The image follows the cut before the flush: a failed flush must not leave
  // an image that names pages the file no longer holds.
  std::uint8_t* header = HeaderBytes();
  header[kIhFormat] = kIndexFileFormat;
  PutHeader32(kIhNextPage, 1);
  PutHeader32(kIhRecordCount, 0);
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    std::uint8_t* d = DescBytes(i);
    filebytes::PutI32(d + kIdRootPage, 0);
    filebytes::PutI32(d + kIdFreeListHead, 0);
    filebytes::PutI32(d + kIdTextParamsPage, 0);
  }
  InheritedFreeHeads.fill(0);
  SetHeaderModified();
  if (Settings().ForceBufferFlush) FlushFile();
}

// --- Header image --------------------------------------------------------------------

std::int32_t TIndexFile::GetRecordCount() const { return GetHeader32(kIhRecordCount); }

void TIndexFile::SetRecordCount(std::int32_t n) {
  // An equal value returns early so that the header is not marked modified without a change. Most
  // setters below follow the same pattern.
  if (n == GetRecordCount()) return;
  PutHeader32(kIhRecordCount, n);
  SetHeaderModified();
}

void TIndexFile::IncRecordCount() {
  PutHeader32(kIhRecordCount, GetRecordCount() + 1);
  SetHeaderModified();
}

void TIndexFile::DecRecordCount() {
  PutHeader32(kIhRecordCount, GetRecordCount() - 1);
  SetHeaderModified();
}

void TIndexFile::SetSecondaryCount(std::uint8_t n) {
  if (n == GetSecondaryCount()) return;
  HeaderBytes()[kIhSecondaryCount] = n;
  SetHeaderModified();
}

void TIndexFile::SetNoPrimaryKey(bool value) {
  // Setting the flag also empties the primary descriptor, since VerifyHeader rejects a flag of 1
  // beside a key length, field count or root page. Clearing the flag restores no definition;
  // SetPrimaryIndex supplies one afterwards.
  if (value) {
    TIndexDesc primary = GetIndexDesc(kPrimaryIndex);
    ClearIndexDesc(primary);
    if (primary.Bytes != GetIndexDesc(kPrimaryIndex).Bytes) {
      PutDesc(kPrimaryIndex, primary);
      SetHeaderModified();
    }
  }
  const std::uint8_t byte = value ? 1 : 0;
  if (HeaderBytes()[kIhNoPrimaryKey] == byte) return;
  HeaderBytes()[kIhNoPrimaryKey] = byte;
  SetHeaderModified();
}

std::int32_t TIndexFile::GetRootPageNumber(std::uint8_t index) const {
  // An index number out of range reads as "no keys" here, while the setter below raises an error
  // for it.
  if (index >= kIndexSlotCount) return 0;
  return filebytes::GetI32(DescBytes(index) + kIdRootPage);
}

void TIndexFile::SetRootPageNumber(std::uint8_t index, std::int32_t page) {
  if (index >= kIndexSlotCount) Fail(KIRI_INDEXCORRUPT);
  if (page == GetRootPageNumber(index)) return;
  filebytes::PutI32(DescBytes(index) + kIdRootPage, page);
  SetHeaderModified();
}

std::int32_t TIndexFile::GetTextParamsPageNumber() const {
  return filebytes::GetI32(DescBytes(kTextIndex) + kIdTextParamsPage);
}

void TIndexFile::SetTextParamsPageNumber(std::int32_t page) {
  if (page == GetTextParamsPageNumber()) return;
  filebytes::PutI32(DescBytes(kTextIndex) + kIdTextParamsPage, page);
  SetHeaderModified();
}

std::int32_t TIndexFile::GetFreePageNumber(std::uint8_t index) const {
  if (index >= kIndexSlotCount) Fail(KIRI_INDEXCORRUPT);
  const std::int32_t head = filebytes::GetI32(DescBytes(index) + kIdFreeListHead);
  // The head of the free list is preferred over growing the file. With head 7 and next page 12 the
  // result is 7; with head 0 it is 12, and that equality with the next page number tells NewPage
  // that the file grows.
  return head != 0 ? head : GetNextPageNumber(index);
}

void TIndexFile::SetFreeListHead(std::uint8_t index, std::int32_t page) {
  if (index >= kIndexSlotCount) Fail(KIRI_INDEXCORRUPT);
  if (page == filebytes::GetI32(DescBytes(index) + kIdFreeListHead)) return;
  filebytes::PutI32(DescBytes(index) + kIdFreeListHead, page);
  SetHeaderModified();
}

std::int32_t TIndexFile::GetNextPageNumber(std::uint8_t index) const {
  // The two files number their pages independently, so the same number can name a page in each.
  // The temporary counter lives in memory and is not part of the header.
  return IsTemporaryIndex(index) ? TempNextPage : GetHeader32(kIhNextPage);
}

void TIndexFile::SetNextPageNumber(std::uint8_t index, std::int32_t page) {
  if (IsTemporaryIndex(index)) {
    TempNextPage = page;
    return;
  }
  if (page == GetHeader32(kIhNextPage)) return;
  PutHeader32(kIhNextPage, page);
  SetHeaderModified();
}

bool TIndexFile::IsTemporaryIndex(std::uint8_t index) const {
  // The range test keeps the primary and the two system indexes permanent whatever their flag byte
  // holds.
  return index >= 1 && index <= kMaxSecondaryIndexes && DescBytes(index)[kIdTemporary] != 0;
}

bool TIndexFile::InPageGroup(std::uint8_t index, bool temporary) const {
  // Puts an index in exactly one of two groups, the pages of the index file or those of the
  // temporary file. Writing and dropping work on one group at a time, because a page number has
  // meaning only within its file.
  return index <= kMaxSecondaryIndexes ? IsTemporaryIndex(index) == temporary : !temporary;
}

// --- Index definitions ------------------------------------------------------------------

TIndexDesc TIndexFile::GetIndexDesc(std::uint8_t index) const {
  // Returns a copy: changes to it take effect when PutDesc stores it again. A number out of range
  // gives a zeroed descriptor.
  TIndexDesc desc;
  if (index < kIndexSlotCount) std::memcpy(desc.Bytes.data(), DescBytes(index), kIndexDescSize);
  return desc;
}

void TIndexFile::PutDesc(std::uint8_t index, const TIndexDesc& desc) {
  // Neither checks the index number nor marks the header modified; callers must do both.
  std::memcpy(DescBytes(index), desc.Bytes.data(), kIndexDescSize);
}

std::array<std::uint8_t, 2 * kMaxIndexFields> TIndexFile::GetIndexFieldNumbers(std::uint8_t index) const {
  std::array<std::uint8_t, 2 * kMaxIndexFields> numbers{};
  if (index >= kIndexSlotCount) return numbers;
  std::memcpy(numbers.data(), DescBytes(index) + kIdFieldNumbers, numbers.size());
  return numbers;
}

bool TIndexFile::IndexNameExists(std::string_view name) const {
  const std::uint8_t count = std::min<std::uint8_t>(GetSecondaryCount(), kMaxSecondaryIndexes);
  // Starts at 0, so an empty name counts as existing: it matches the empty name of the primary
  // index.
  for (std::uint8_t i = 0; i <= count; ++i) {
    if (SameIndexName(GetIndexDesc(i).Name(), name)) return true;
  }
  return false;
}

namespace {

// Copies the definition bytes shared by the primary and secondary setters.
void CopyDefinition(TIndexDesc& target, const TIndexDesc& source) {
  // Leaves the target's name, temporary flag, root page, free list and text-parameter page alone.
  // Each caller decides about those, because they belong to the place in the file and not to the
  // definition passed in.
  target.SetKeyLength(source.KeyLength());
  for (int offset : {kIdDescending, kIdCaseInsensitive, kIdUnique, kIdCompression, kIdFieldCount, kIdNoSubtreeCounts})
    target.Bytes[offset] = source.Bytes[offset];
  std::memcpy(&target.Bytes[kIdFieldDescending], &source.Bytes[kIdFieldDescending], kMaxIndexFields);
  std::memcpy(&target.Bytes[kIdFieldNumbers], &source.Bytes[kIdFieldNumbers], 2 * kMaxIndexFields);
}

}  // namespace

void TIndexFile::SetPrimaryIndex(const TIndexDesc& desc) {
  static constexpr std::string_view kPrimary = "Primary";
  // A key length other than 0 marks an existing primary key, which has to be deleted before
  // another can be set.
  if (GetIndexDesc(kPrimaryIndex).KeyLength() != 0) FailDefinition(KIRI_PRIMARYKEYREDEFINE, {}, kPrimary);
  if (desc.FieldCount() > kMaxIndexFields) FailDefinition(KIRI_INDEXLIMIT, {}, kPrimary);
  if (desc.FieldCount() == 0) {
    SetNoPrimaryKey(true);
    SetHeaderModified();
    return;
  }
  for (int j = 0; j < desc.FieldCount(); ++j) {
    TFieldTypeDesc type;
    std::string name;
    if (IndexOwner.FindTableField(desc.FieldNumber(j), type, name) && type.Type == eftBlob) {
      FailDefinition(KIRI_SEARCHCOLREQD, name, kPrimary);
    }
  }
  // The first change to the header comes after all checks, so a refused definition leaves the
  // header as it was.
  SetNoPrimaryKey(false);
  TIndexDesc primary = GetIndexDesc(kPrimaryIndex);
  primary.Bytes[kIdName] = 0;
  CopyDefinition(primary, desc);
  // The primary index is unique whatever the caller passed. The key length is copied unchanged, so
  // the caller must supply it without the 4-byte identity suffix, or VerifyHeader will reject the
  // header.
  primary.Bytes[kIdUnique] = 1;
  PutDesc(kPrimaryIndex, primary);
  SetHeaderModified();
}

void TIndexFile::AddSecondaryIndex(const TIndexDesc& desc) {
  const std::string name = TrimName(desc.Name());
  if (GetSecondaryCount() >= kMaxSecondaryIndexes || desc.FieldCount() > kMaxIndexFields) {
    FailDefinition(KIRI_INDEXLIMIT, {}, name);
  }
  if (name.empty()) FailDefinition(KIRI_INDEXNAMEREQUIRED);
  if (!IsIdentStartChar(static_cast<unsigned char>(name[0]))) FailDefinition(KIRI_INVALIDINDEXNAME, {}, name);
  for (std::uint8_t i = 1; i <= GetSecondaryCount(); ++i) {
    if (SameIndexName(GetIndexDesc(i).Name(), name)) FailDefinition(KIRI_INDEXEXISTS, {}, name);
  }
  for (int j = 0; j < desc.FieldCount(); ++j) {
    TFieldTypeDesc type;
    std::string fieldName;
    if (IndexOwner.FindTableField(desc.FieldNumber(j), type, fieldName) && type.Type == eftBlob) {
      FailDefinition(KIRI_SEARCHCOLREQD, fieldName, name);
    }
  }
  // New indexes go directly behind the last one: with a count of 3 the place is 4.
  const std::uint8_t place = static_cast<std::uint8_t>(GetSecondaryCount() + 1);
  // Starts from what the place already holds, because an index deleted there may have left a free
  // page list. A permanent index takes that list over and reuses its pages.
  TIndexDesc target = GetIndexDesc(place);
  target.SetName(name);
  CopyDefinition(target, desc);
  target.Bytes[kIdTemporary] = desc.Bytes[kIdTemporary];
  target.SetRootPage(0);
  if (desc.Temporary()) {
    // The place's free pages belong to the index file, not to the temporary
    // file: keep them for the next permanent index of this place.
    InheritedFreeHeads[place] = target.FreeListHead();
    target.SetFreeListHead(0);
  }
  PutDesc(place, target);
  HeaderBytes()[kIhSecondaryCount] = place;
  // One temporary file serves all temporary indexes, so it is created with the first of them.
  if (desc.Temporary() && !TempFile) CreateTemporaryFile();
  SetHeaderModified();
}

void TIndexFile::ReplaceIndexDesc(std::uint8_t index, const TIndexDesc& desc) {
  if (index >= kIndexSlotCount) RaiseIndexError(KIRI_INDEXCORRUPT);
  TIndexDesc target = GetIndexDesc(index);
  target.SetName(desc.Name());
  CopyDefinition(target, desc);
  target.Bytes[kIdTemporary] = desc.Bytes[kIdTemporary];
  // The old tree does not fit the new definition, so the index counts as empty until its keys are
  // built again. The free page list stays with the place.
  target.SetRootPage(0);
  target.Bytes[kIdRestructureMark] = 0;
  std::memset(&target.Bytes[kIdReserved], 0, kIndexDescSize - kIdReserved);
  PutDesc(index, target);
  SetHeaderModified();
}

void TIndexFile::UpdateIndexNameAndFields(std::uint8_t index, const TIndexDesc& desc) {
  if (index >= kIndexSlotCount) RaiseIndexError(KIRI_INDEXCORRUPT);
  TIndexDesc target = GetIndexDesc(index);
  target.SetName(desc.Name());
  // The root page, field count and key length stay, so the existing keys remain in use. The new
  // numbers must therefore name the same number of fields, with the same key sizes and in the same
  // order.
  std::memcpy(&target.Bytes[kIdFieldNumbers], &desc.Bytes[kIdFieldNumbers], 2 * kMaxIndexFields);
  PutDesc(index, target);
  SetHeaderModified();
}

void TIndexFile::DeleteIndexDesc(std::uint8_t index, bool remove) {
  if (index == kPrimaryIndex) {
    SetNoPrimaryKey(true);
  } else if (remove && index <= GetSecondaryCount()) {
    // The removed descriptor rotates to the end. With a count of 5 and index 2 removed, places 3,
    // 4 and 5 move to 2, 3 and 4, the removed one goes to 5 and the count becomes 4. Index numbers
    // above the removed one drop by one, so numbers held elsewhere change their meaning.
    const std::uint8_t last = GetSecondaryCount();
    const TIndexDesc removed = GetIndexDesc(index);
    const std::int32_t inherited = InheritedFreeHeads[index];
    // The cached pages travel with their descriptors, so that pages not yet
    // written stay with the index they belong to.
    for (std::uint8_t i = index; i < last; ++i) {
      PutDesc(i, GetIndexDesc(static_cast<std::uint8_t>(i + 1)));
      InheritedFreeHeads[i] = InheritedFreeHeads[i + 1];
      MoveCache(static_cast<std::uint8_t>(i + 1), i);
    }
    // Parked just beyond the new count, the descriptor keeps its free page list for the next index
    // added at that place. Overwriting it would lose those pages.
    PutDesc(last, removed);
    InheritedFreeHeads[last] = inherited;
    HeaderBytes()[kIhSecondaryCount] = static_cast<std::uint8_t>(last - 1);
  }
  SetHeaderModified();
}

void TIndexFile::ClearIndexDesc(TIndexDesc& desc) {
  desc.Bytes[kIdName] = 0;
  // Clears bytes 31 to 89, from the key length through the root page, and stops before the free
  // list head at 90. That list and the text-parameter page at 96 survive, so free pages are not
  // lost with the definition.
  std::memset(&desc.Bytes[kIdKeyLength], 0, kIdFreeListHead - kIdKeyLength);
  desc.Bytes[kIdRestructureMark] = 0;
  std::memset(&desc.Bytes[kIdNoSubtreeCounts], 0, kIndexDescSize - kIdNoSubtreeCounts);
}

// Closes the gaps left by temporary indexes in a header image. With a count of 4 and places 2 and
// 3 temporary, place 4 moves to 2, the count becomes 2, and places 3 and 4 keep just a free list.
// Set moveCaches when the image is the live one; for a separate copy the caches and inherited
// heads must stay, because the temporary indexes are still in use.
void TIndexFile::CompactTemporary(std::uint8_t* image, bool moveCaches) {
  const std::uint8_t count = std::min<std::uint8_t>(image[kIhSecondaryCount], kMaxSecondaryIndexes);
  auto desc = [&](std::uint8_t i) { return image + kIhDescriptors + kIndexDescSize * i; };
  std::uint8_t kept = 0;
  std::vector<std::int32_t> freed;
  for (std::uint8_t i = 1; i <= count; ++i) {
    if (desc(i)[kIdTemporary] != 0) {
      // Takes the head saved by AddSecondaryIndex, not the one in the descriptor: that one refers
      // to pages of the temporary file and would be wrong in the index file.
      freed.push_back(InheritedFreeHeads[i]);
      continue;
    }
    ++kept;
    if (kept != i) {
      std::memcpy(desc(kept), desc(i), kIndexDescSize);
      if (moveCaches) MoveCache(i, kept);
    }
  }
  if (moveCaches) {
    // In the live header the saved heads return to the descriptors below, so a second copy must
    // not remain here.
    for (std::uint8_t i = 1; i <= count; ++i) InheritedFreeHeads[i] = 0;
  }
  // The places left free lie unused but keep their free page lists.
  for (std::size_t k = 0; k < freed.size(); ++k) {
    const auto place = static_cast<std::uint8_t>(kept + 1 + k);
    std::memset(desc(place), 0, kIndexDescSize);
    filebytes::PutI32(desc(place) + kIdFreeListHead, freed[k]);
  }
  image[kIhSecondaryCount] = kept;
}

void TIndexFile::DropTemporaryIndexes() {
  bool any = false;
  for (std::uint8_t i = 1; i <= std::min<std::uint8_t>(GetSecondaryCount(), kMaxSecondaryIndexes); ++i) {
    any = any || IsTemporaryIndex(i);
  }
  if (any) {
    // Must happen before compaction, which removes the temporary flags by which these caches are
    // found.
    DropCachedPages(true);
    const std::uint8_t before = GetSecondaryCount();
    CompactTemporary(HeaderBytes(), true);
    if (GetSecondaryCount() != before) SetHeaderModified();
  }
  // Handled apart from the descriptors: the file may still exist after the last temporary index
  // was deleted singly.
  if (TempFile) {
    if (TempFile->IsOpen()) TempFile->CloseFile();
    TempFile->DeleteFile();
    TempFile.reset();
  }
  TempNextPage = 1;
}

void TIndexFile::CreateTemporaryFile() {
  auto file = std::make_unique<TFileHandler>();
  file->SetFileName(MakeUniqueTempFileName(IndexOwner.GetPrivateDir(), ".IDX", GetInMemory()));
  file->SetInMemory(GetInMemory());
  file->SetTemporary(true);
  file->CreateFile();
  // Stored after creation has succeeded, so a failure leaves no half-made file object behind for
  // FileFor to return.
  TempFile = std::move(file);
  TempNextPage = 1;
}

TFileHandler& TIndexFile::FileFor(std::uint8_t index) {
  if (IsTemporaryIndex(index)) {
    if (!TempFile) Fail(KIRI_INDEXCORRUPT);
    return *TempFile;
  }
  return *this;
}

// --- Byte-range locks ----------------------------------------------------------------

bool TIndexFile::LockExclusive() { return LockRangeRetrying(*this, kExclusiveLockStart, kExclusiveLockLength); }

bool TIndexFile::UnlockExclusive() { return LockOrUnlockRegion(false, kExclusiveLockStart, kExclusiveLockLength); }

std::int32_t TIndexFile::LockSlot() { return LockReadSlot(*this); }

bool TIndexFile::UnlockSlot(std::int32_t slot) { return UnlockReadSlot(*this, slot); }

// --- Copies for remote sessions ----------------------------------------------------------

void TIndexFile::ReadRemoteHeader(std::string_view image) {
  // The size is tested first because SetHeaderImage receives a bare pointer and no length.
  if (image.size() != kIndexHeaderSize) Fail(KIRI_HEADERCORRUPT);
  SetHeaderImage(reinterpret_cast<const std::uint8_t*>(image.data()));
}

// Does not mark the header modified, unlike SetRecordCount: the number was received and is not a
// local change.
void TIndexFile::ReadRemoteCounters(std::int32_t recordCount) { PutHeader32(kIhRecordCount, recordCount); }

// --- Page cache ---------------------------------------------------------------------------

TPageIndexValues TIndexFile::PageValuesFor(std::uint8_t index) const {
  const TIndexDesc d = GetIndexDesc(index);
  TPageIndexValues v;
  v.IndexNumber = index;
  v.KeyLength = d.KeyLength();
  v.Descending = d.Descending();
  v.Unique = d.Unique();
  // The text index has no subtree counts even though CreateFile leaves its flag byte at 0, so the
  // value is forced here.
  v.NoSubtreeCounts = index == kTextIndex || d.NoSubtreeCounts();
  v.Compression = d.Compression();
  return v;
}

TPage* TIndexFile::TakeCacheSlot(std::uint8_t index, std::int32_t number) {
  const bool temporary = IsTemporaryIndex(index);
  // A full cache writes its dirty pages once before it grows; inside a
  // transaction, or while a change waits for its write-out, it only grows.
  TPage* page = Caches[index].Insert(number, [&] {
    return !GetOwner().DefersWrites() && FlushPages(temporary);
  });
  page->SetIndexValues(PageValuesFor(index));
  page->Clear();
  return page;
}

void TIndexFile::ReadPageImage(std::uint8_t index, std::int32_t number) {
  EnsureBufferSize(kIndexPageSize, kIndexPageSize, ReadBuffer, ReadBufferSize);
  TFileHandler& file = FileFor(index);
  const bool temporary = &file != this;
  const TTableOwner& owner = GetOwner();
  // A short read is accepted after the table has written since opening, and then for a temporary
  // page or under the transaction lock. In those cases a page number can have been handed out
  // before its page reached the file.
  const bool shortAllowed = owner.GetWrittenSinceOpen() && (temporary || owner.HoldsTransactionLock());
  const std::int32_t got = ReadBytesFrom(file, PageOffset(number), ReadBuffer.get(), kIndexPageSize, shortAllowed);
  // The part a permitted short read left unread reads as zeros: a page that was
  // never written is an empty page.
  if (got < kIndexPageSize) std::memset(ReadBuffer.get() + got, 0, static_cast<std::size_t>(kIndexPageSize - got));
}

// Returns false in one case: the check before a read found that the table had changed. The
// caller's page number may then be outdated, and it must start again from the refreshed header.
// New and freshly read pages are pinned here and must be given back through ReleasePage.
bool TIndexFile::FetchPage(std::uint8_t index, std::int32_t number, bool isNew, TMissCheck check, TPage*& page) {
  page = nullptr;
  if (index >= kIndexSlotCount || number <= 0) Fail(KIRI_INDEXCORRUPT);
  const std::uint16_t keyLength = GetIndexDesc(index).KeyLength();
  if (keyLength < 1 || keyLength > kMaxKeyLength) Fail(KIRI_INDEXCORRUPT);
  TPageCache& cache = Caches[index];
  const std::int32_t next = GetNextPageNumber(index);
  // Asking for the next unused number creates that page. With next = 12, page 12 is made and next
  // becomes 13, page 13 would be an error, and page 11 comes from the cache or the file.
  if (number == next) {
    if (next > kMaxIndexPageNumber || PageOffset(number) + kIndexPageSize > kMaxIndexFileSize) {
      Fail(KIRI_TABLEFULL);
    }
    // A page left over from before an emptying: unused, and replaced.
    if (TPage* stale = cache.Find(number)) {
      if (stale->PinCount() > 0) Fail(KIRI_INDEXCORRUPT, PageOffset(number));
      cache.Erase(stale);
    }
    TPage* fresh = TakeCacheSlot(index, number);
    cache.Pin(fresh);
    SetNextPageNumber(index, number + 1);
    SetHeaderModified();
    page = fresh;
    return true;
  }
  // A page beyond the end is a damaged reference, not a page to read.
  if (number > next) Fail(KIRI_INDEXCORRUPT, PageOffset(number));
  if (TPage* found = cache.Lookup(number)) {
    page = found;
    return true;
  }
  // Done on a cache miss and before the read, so that a page of a newer state is not mixed with
  // pages of an older one.
  if (check == TMissCheck::Check && !Settings().StrictChangeDetection && GetOwner().LockAndRefresh()) return false;
  // The read comes before the cache slot is taken, so a failed read leaves no empty page in the
  // cache. Taking the slot may write dirty pages, but that uses WriteBuffer, and the image in
  // ReadBuffer survives.
  ReadPageImage(index, number);
  TPage* fresh = TakeCacheSlot(index, number);
  try {
    fresh->LoadFromBuffer(reinterpret_cast<std::uint8_t*>(ReadBuffer.get()), isNew);
  } catch (...) {
    // A page that failed its checks does not stay in the cache.
    cache.Erase(fresh);
    throw;
  }
  cache.Pin(fresh);
  page = fresh;
  return true;
}

bool TIndexFile::GetPage(TIndexCursor& cursor, std::int32_t number, bool isNew, TPage*& page) {
  return FetchPage(cursor.GetCurrentIndexNumber(), number, isNew, TMissCheck::Check, page);
}

void TIndexFile::ReleasePage(TPage* page) {
  // The cache is found through the number stored in the page, which is why MoveCache has to keep
  // that number current.
  if (page && page->IndexNumber < kIndexSlotCount) Caches[page->IndexNumber].Release(page);
}

bool TIndexFile::GetRootPage(TIndexCursor& cursor, TPage*& page, bool& changed) {
  page = nullptr;
  changed = false;
  const std::int32_t root = GetRootPageNumber(cursor.GetCurrentIndexNumber());
  // False with `changed` unset means an index without keys; false with `changed` set means the
  // table was refreshed and the caller has to start over.
  if (root == 0) return false;
  if (!GetPage(cursor, root, false, page)) {
    changed = true;
    return false;
  }
  return true;
}

bool TIndexFile::GetTextParamsPage(TIndexCursor&, TPage*& page) {
  page = nullptr;
  for (;;) {
    // Read again on each pass: after a refresh the first page may have another number, or there
    // may be none.
    const std::int32_t first = GetTextParamsPageNumber();
    if (first == 0) return false;
    if (FetchPage(kTextIndex, first, false, TMissCheck::Check, page)) return true;
  }
}

TPage* TIndexFile::NewPage(TIndexCursor& cursor) {
  const std::uint8_t index = cursor.GetCurrentIndexNumber();
  const std::int32_t number = GetFreePageNumber(index);
  const bool fromFreeList = number != GetNextPageNumber(index);
  TPageCache& cache = Caches[index];
  // A page of the free list is unused: one that somebody holds, or that holds
  // keys, belongs to a tree, and handing it out would put it in two places.
  const TPage* cached = fromFreeList ? cache.Find(number) : nullptr;
  if (cached && (cached->PinCount() > 0 || (!cached->Free && cached->KeyCount > 0))) {
    Fail(KIRI_INDEXCORRUPT, PageOffset(number));
  }
  TPage* page = nullptr;
  // Runs under the write lock inside an update: no change check.
  FetchPage(index, number, true, TMissCheck::NoCheck, page);
  if (fromFreeList && !cached && filebytes::GetU16(page->Header + kPhKeyCount) != 0) {
    // The pin from FetchPage is given back before the page is erased, so the rejected page does
    // not stay cached.
    cache.Release(page);
    cache.Erase(page);
    Fail(KIRI_INDEXCORRUPT, PageOffset(number));
  }
  // Takes the link before Clear resets the page. With a free list of 7, then 4, page 7 is handed
  // out and 4 becomes the head.
  SetFreeListHead(index, page->NextPage);
  page->SetIndexValues(PageValuesFor(index));
  page->Clear();
  return page;
}

void TIndexFile::FreePage(TIndexCursor& cursor, TPage* page) {
  const std::uint8_t index = cursor.GetCurrentIndexNumber();
  if (index >= kIndexSlotCount) Fail(KIRI_INDEXCORRUPT);
  // Pushes the page on the front of the list: freeing page 9 while the head is 4 links 9 to 4 and
  // makes 9 the head. The link is stored in the page itself, so the page is marked dirty. The
  // caller's pin is not released here.
  page->NextPage = filebytes::GetI32(DescBytes(index) + kIdFreeListHead);
  page->Free = true;
  page->MarkDirty();
  SetFreeListHead(index, page->GetNumber());
}

// Returns true when pages were written and false when there was nothing to write; the caches
// receive this answer when they ask for room.
bool TIndexFile::FlushPages(bool temporary) {
  if (GetSecondaryCount() > kIndexSlotCount - 1) return false;
  FlushList.clear();
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    if (!InPageGroup(i, temporary)) continue;
    Caches[i].CollectDirty(DirtyScratch);
    FlushList.insert(FlushList.end(), DirtyScratch.begin(), DirtyScratch.end());
  }
  if (FlushList.empty()) return false;
  // Sorting brings adjacent pages together so that each run goes out in one write. Dirty pages 3,
  // 4, 5 and 9 give two writes: three pages at the offset of page 3, then one at that of page 9.
  std::sort(FlushList.begin(), FlushList.end(),
            [](const TPage* a, const TPage* b) { return a->GetNumber() < b->GetNumber(); });
  if (temporary && !TempFile) Fail(KIRI_INDEXCORRUPT);
  TFileHandler& file = temporary ? *TempFile : *this;
  std::size_t start = 0;
  while (start < FlushList.size()) {
    std::size_t end = start + 1;
    while (end < FlushList.size() && FlushList[end]->GetNumber() == FlushList[end - 1]->GetNumber() + 1) ++end;
    const auto count = static_cast<std::int32_t>(end - start);
    EnsureBufferSize(count * kIndexPageSize, kIndexPageSize, WriteBuffer, WriteBufferSize);
    auto* out = reinterpret_cast<std::uint8_t*>(WriteBuffer.get());
    try {
      for (std::size_t k = start; k < end; ++k) FlushList[k]->SaveToBuffer(out + (k - start) * kIndexPageSize);
      WriteBytesTo(file, PageOffset(FlushList[start]->GetNumber()), out, count * kIndexPageSize);
    } catch (...) {
      // The run did not reach the file (a page that cannot be saved stops it
      // too): its pages stay dirty for the next write-out.
      for (std::size_t k = start; k < end; ++k) FlushList[k]->MarkDirty();
      // Runs written before this one are complete and are not marked again; later runs have not
      // been saved yet and are still dirty.
      FlushList.clear();
      throw;
    }
    start = end;
  }
  FlushList.clear();
  return true;
}

void TIndexFile::DropCachedPages(bool temporary) {
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    // The group is decided by the flags at the time of the call, so this has to run before a
    // descriptor loses its temporary flag.
    if (InPageGroup(i, temporary)) Caches[i].DropAll();
  }
}

void TIndexFile::TrimCache() {
  if (GetSecondaryCount() > kIndexSlotCount - 1) return;
  const std::size_t limit = GetPageCacheLimit();
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    const bool temporary = IsTemporaryIndex(i);
    // Follows the same rule as TakeCacheSlot: while writes are deferred, the callback reports that
    // nothing was written. The limit is read from the settings on each call.
    Caches[i].Trim(limit, [&] { return !GetOwner().DefersWrites() && FlushPages(temporary); });
  }
}

void TIndexFile::MoveCache(std::uint8_t from, std::uint8_t to) {
  if (from == to) return;
  Caches[from].Swap(Caches[to]);
  // Both caches are relabelled because the swap changes both. A page with its old number would be
  // released into the wrong cache.
  Caches[to].ForEach([to](TPage& p) { p.IndexNumber = to; });
  Caches[from].ForEach([from](TPage& p) { p.IndexNumber = from; });
}

}  // namespace kiri
