#include "db/engine/IndexFile.h"

#include <algorithm>
#include <cstring>

#include "db/engine/FileBytes.h"
#include "db/engine/IndexKeys.h"
#include "db/support/Names.h"
#include "db/support/Scramble.h"
#include "db/support/TextWords.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// ASCII letters upper-cased; two-byte characters stay whole.
std::string UpperTrimmed(std::string_view name) {
  std::string s = TrimName(name);
  for (std::size_t i = 0; i < s.size(); i += CharLenAt(s, i)) {
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
  }
  return s;
}

// Names compare trimmed and without regard to ASCII letter case; two-byte
// characters compare whole.
bool SameIndexName(std::string_view a, std::string_view b) { return UpperTrimmed(a) == UpperTrimmed(b); }

}  // namespace

TIndexFile::TIndexFile(TIndexFileOwner& owner) : Owner(owner) {
  Pool = std::make_unique<TPageStack>(this);
  const std::size_t limit = GetPageCacheLimit();
  for (auto& cache : Caches) cache.Capacity = limit;
}

TIndexFile::~TIndexFile() {
  try {
    CloseFile();
  } catch (...) {
    // Closing at destruction cannot report; the file layer has recorded the error.
  }
}

std::size_t TIndexFile::GetPageCacheLimit() const {
  const std::int32_t size = Owner.GetFileSettings().IndexBufferSize;
  return size > 0 ? static_cast<std::size_t>(size / kIndexCacheDivisor) : 0;
}

void TIndexFile::Fail(TEngineErrorCode code, std::string_view field, std::string_view index) const {
  RaiseEngineError(code, {}, {}, Owner.GetDatabaseName(), Owner.GetTableName(), field, index);
}

void TIndexFile::RaiseIndexError(TEngineErrorCode code, std::int64_t offset) const {
  RaiseTableFileError(Owner, code, FileName, offset);
}

// --- File and header ---------------------------------------------------------------

void TIndexFile::OpenFile() {
  if (IsOpen) return;
  TFileHandler::OpenFile();
  ReadHeader();
  CheckVersion();
  // Places 31 and 32 hold the system indexes: a larger count would let a
  // secondary definition overwrite them.
  if (GetSecondaryCount() > kMaxSecondaryIndexes) RaiseIndexError(KIRI_HEADERCORRUPT, kIhSecondaryCount);
}

void TIndexFile::CloseFile() {
  if (!IsOpen) return;
  DropTemporaryIndexes();
  DropCachedPages(true);
  DropCachedPages(false);
  TFileHandler::CloseFile();
}

void TIndexFile::CreateFile() {
  TFileHandler::CreateFile();
  Header.fill(0);
  Header[kIhFormat] = kIndexFileFormat;
  PutHeader32(kIhNextPage, 1);
  PutHeader32(kIhRecordCount, 0);
  TIndexDesc deleted;
  deleted.SetName("Sys Deleted");
  deleted.SetKeyLength(kDeletedKeyLength);
  PutDesc(kDeletedIndex, deleted);
  TIndexDesc text;
  text.SetName("Sys Text");
  text.SetKeyLength(kTextKeyLength);
  text.Bytes[kIdCompression] = icFull;
  PutDesc(kTextIndex, text);
  InheritedFreeHeads.fill(0);
  SetModified();
}

void TIndexFile::ReadHeader() {
  std::array<std::uint8_t, kIndexHeaderSize> image{};
  {
    TFileSectionGuard section(*this);
    SeekTo(0, 0);
    ReadData(image.data(), kIndexHeaderSize);
  }
  if (IsEncrypted()) UnscrambleBuffer(image.data(), kIndexHeaderSize, GetPageSeeds());
  Header = image;
  Header[kIhModified] = 0;
}

bool TIndexFile::RefreshHeader() {
  std::array<std::uint8_t, kIndexHeaderSize> image{};
  {
    TFileSectionGuard section(*this);
    SeekTo(0, 0);
    ReadData(image.data(), kIndexHeaderSize);
  }
  if (IsEncrypted()) UnscrambleBuffer(image.data(), kIndexHeaderSize, GetPageSeeds());
  if (filebytes::GetI32(image.data() + kIhChangeCounter) == GetChangeCounter()) return false;
  Header = image;
  return true;
}

bool TIndexFile::WriteHeader(bool force) {
  if (!force && !IsHeaderModified()) return false;
  PutHeader32(kIhChangeCounter, GetChangeCounter() + 1);
  std::array<std::uint8_t, kIndexHeaderSize> copy = Header;
  CompactTemporary(copy.data(), false);
  if (IsEncrypted()) ScrambleBuffer(copy.data(), kIndexHeaderSize, GetPageSeeds());
  {
    TFileSectionGuard section(*this);
    SeekTo(0, 0);
    WriteData(copy.data(), kIndexHeaderSize);
  }
  Owner.SetWrittenSinceOpen();
  Header[kIhModified] = 0;
  return true;
}

void TIndexFile::MarkHeaderChanged() {
  PutHeader32(kIhChangeCounter, GetChangeCounter() + 1);
  SetModified();
  Owner.SetWrittenSinceOpen();
}

void TIndexFile::CheckVersion() const {
  if (Header[kIhFormat] != kIndexFileFormat) RaiseIndexError(KIRI_OLDVERSION, kIhFormat);
}

void TIndexFile::CheckPageRefs(const TIndexDesc& desc) const {
  const std::int32_t next = GetHeader32(kIhNextPage);
  for (std::int32_t page : {desc.RootPage(), desc.FreeListHead(), desc.TextParamsPage()}) {
    if (page == 0) continue;
    if (next == 1 || page < 0 || page > next - 1) RaiseIndexError(KIRI_HEADERCORRUPT);
  }
}

// Walks the field numbers up to the first 0; returns the key bytes of the fields
// (key size + 1 each) when `sum` is set.
std::uint16_t TIndexFile::WalkFieldNumbers(std::uint8_t i, const TIndexDesc& desc, bool sum) const {
  const bool lenientPrimary = i == kPrimaryIndex && GetNoPrimaryKey();
  int total = 0;
  for (int j = 0; j < kMaxIndexFields; ++j) {
    const std::uint16_t number = desc.FieldNumber(j);
    if (number == 0) {
      if (j < kMaxIndexFields - 1 && desc.FieldNumber(j + 1) != 0) RaiseIndexError(KIRI_HEADERCORRUPT);
      break;
    }
    TFieldTypeDesc type;
    std::string name;
    if (!Owner.FindTableField(number, type, name)) {
      if (lenientPrimary) break;
      RaiseIndexError(KIRI_HEADERCORRUPT);
    }
    if (i == kTextIndex) {
      const bool memo = type.Type == eftBlob && type.SubType == estMemo;
      if (type.Type != eftString && !memo) RaiseIndexError(KIRI_HEADERCORRUPT);
      continue;
    }
    if (type.Type == eftBlob) RaiseIndexError(KIRI_HEADERCORRUPT);
    if (sum) total += GetKeySize(type) + 1;
  }
  return static_cast<std::uint16_t>(std::min(total, 65535));
}

void TIndexFile::VerifyHeader() const {
  CheckVersion();
  const std::uint8_t count = GetSecondaryCount();
  if (count > kMaxSecondaryIndexes) RaiseIndexError(KIRI_HEADERCORRUPT, kIhSecondaryCount);
  const std::int32_t next = GetHeader32(kIhNextPage);
  if (next < 1 || next > kMaxIndexPageNumber + 1) RaiseIndexError(KIRI_HEADERCORRUPT, kIhNextPage);
  for (std::uint8_t i = 0; i <= count; ++i) {
    const TIndexDesc desc = GetIndexDesc(i);
    if (!filebytes::ShortStringFits(&desc.Bytes[kIdName], kIdNameRoom)) RaiseIndexError(KIRI_HEADERCORRUPT);
    if (i == kPrimaryIndex) {
      if (desc.Bytes[kIdName] != 0) RaiseIndexError(KIRI_HEADERCORRUPT);
      if (!GetNoPrimaryKey() && !desc.Unique()) RaiseIndexError(KIRI_HEADERCORRUPT);
    } else {
      const std::string name = UpperTrimmed(desc.Name());
      if (name.empty() || !IsIdentStartChar(static_cast<unsigned char>(name[0]))) RaiseIndexError(KIRI_HEADERCORRUPT);
      for (std::uint8_t j = 1; j <= count; ++j) {
        if (j != i && SameIndexName(GetIndexDesc(j).Name(), desc.Name())) RaiseIndexError(KIRI_HEADERCORRUPT);
      }
    }
    if (desc.FieldCount() > kMaxIndexFields) RaiseIndexError(KIRI_HEADERCORRUPT);
    const int sum = WalkFieldNumbers(i, desc, true);
    if (sum > kMaxKeyFieldBytes) RaiseIndexError(KIRI_HEADERCORRUPT);
    const bool emptyAllowed = i == kPrimaryIndex && GetNoPrimaryKey();
    if (sum == 0 && !emptyAllowed) RaiseIndexError(KIRI_HEADERCORRUPT);
    // The key length sizes every key buffer and page entry of the index.
    if (sum > 0 && desc.KeyLength() != sum + (desc.Unique() ? 0 : kIdentitySuffixSize)) {
      RaiseIndexError(KIRI_HEADERCORRUPT);
    }
    CheckPageRefs(desc);
  }
  const TIndexDesc text = GetIndexDesc(kTextIndex);
  if (text.FieldCount() > kMaxIndexFields) RaiseIndexError(KIRI_HEADERCORRUPT);
  WalkFieldNumbers(kTextIndex, text, false);
  CheckPageRefs(text);
}

void TIndexFile::EmptyIndexes() {
  {
    TFileSectionGuard section(*this);
    SeekTo(0, kIndexHeaderSize);
    WriteData(nullptr, 0);
  }
  if (Owner.GetFileSettings().ForceBufferFlush) FlushData();
  Header[kIhFormat] = kIndexFileFormat;
  PutHeader32(kIhNextPage, 1);
  PutHeader32(kIhRecordCount, 0);
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    std::uint8_t* d = DescBytes(i);
    filebytes::PutI32(d + kIdRootPage, 0);
    filebytes::PutI32(d + kIdFreeListHead, 0);
    filebytes::PutI32(d + kIdTextParamsPage, 0);
  }
  InheritedFreeHeads.fill(0);
  SetModified();
}

// --- Header image --------------------------------------------------------------------

void TIndexFile::PutHeader32(int offset, std::int32_t value) { filebytes::PutI32(Header.data() + offset, value); }
std::int32_t TIndexFile::GetHeader32(int offset) const { return filebytes::GetI32(Header.data() + offset); }

std::int32_t TIndexFile::GetChangeCounter() const { return GetHeader32(kIhChangeCounter); }
std::int32_t TIndexFile::GetRecordCount() const { return GetHeader32(kIhRecordCount); }

void TIndexFile::SetRecordCount(std::int32_t n) {
  if (n == GetRecordCount()) return;
  PutHeader32(kIhRecordCount, n);
  SetModified();
}

void TIndexFile::IncRecordCount() {
  PutHeader32(kIhRecordCount, GetRecordCount() + 1);
  SetModified();
}

void TIndexFile::DecRecordCount() {
  PutHeader32(kIhRecordCount, GetRecordCount() - 1);
  SetModified();
}

void TIndexFile::SetSecondaryCount(std::uint8_t n) {
  if (n == GetSecondaryCount()) return;
  Header[kIhSecondaryCount] = n;
  SetModified();
}

void TIndexFile::SetNoPrimaryKey(bool value) {
  if (value) {
    TIndexDesc primary = GetIndexDesc(kPrimaryIndex);
    ClearIndexDesc(primary);
    if (primary.Bytes != GetIndexDesc(kPrimaryIndex).Bytes) {
      PutDesc(kPrimaryIndex, primary);
      SetModified();
    }
  }
  const std::uint8_t byte = value ? 1 : 0;
  if (Header[kIhNoPrimaryKey] == byte) return;
  Header[kIhNoPrimaryKey] = byte;
  SetModified();
}

std::int32_t TIndexFile::GetRootPageNumber(std::uint8_t index) const {
  if (index >= kIndexSlotCount) return 0;
  return filebytes::GetI32(DescBytes(index) + kIdRootPage);
}

void TIndexFile::SetRootPageNumber(std::uint8_t index, std::int32_t page) {
  if (index >= kIndexSlotCount) RaiseIndexError(KIRI_INDEXCORRUPT);
  if (page == GetRootPageNumber(index)) return;
  filebytes::PutI32(DescBytes(index) + kIdRootPage, page);
  SetModified();
}

std::int32_t TIndexFile::GetTextParamsPageNumber() const {
  return filebytes::GetI32(DescBytes(kTextIndex) + kIdTextParamsPage);
}

void TIndexFile::SetTextParamsPageNumber(std::int32_t page) {
  if (page == GetTextParamsPageNumber()) return;
  filebytes::PutI32(DescBytes(kTextIndex) + kIdTextParamsPage, page);
  SetModified();
}

std::int32_t TIndexFile::GetFreePageNumber(std::uint8_t index) const {
  if (index >= kIndexSlotCount) RaiseIndexError(KIRI_INDEXCORRUPT);
  const std::int32_t head = filebytes::GetI32(DescBytes(index) + kIdFreeListHead);
  return head != 0 ? head : GetNextPageNumber(index);
}

void TIndexFile::SetFreeListHead(std::uint8_t index, std::int32_t page) {
  if (index >= kIndexSlotCount) RaiseIndexError(KIRI_INDEXCORRUPT);
  if (page == filebytes::GetI32(DescBytes(index) + kIdFreeListHead)) return;
  filebytes::PutI32(DescBytes(index) + kIdFreeListHead, page);
  SetModified();
}

std::int32_t TIndexFile::GetNextPageNumber(std::uint8_t index) const {
  return IsTemporaryIndex(index) ? TempNextPage : GetHeader32(kIhNextPage);
}

void TIndexFile::SetNextPageNumber(std::uint8_t index, std::int32_t page) {
  if (IsTemporaryIndex(index)) {
    TempNextPage = page;
    return;
  }
  if (page == GetHeader32(kIhNextPage)) return;
  PutHeader32(kIhNextPage, page);
  SetModified();
}

bool TIndexFile::IsTemporaryIndex(std::uint8_t index) const {
  return index >= 1 && index <= kMaxSecondaryIndexes && DescBytes(index)[kIdTemporary] != 0;
}

// --- Index definitions ------------------------------------------------------------------

TIndexDesc TIndexFile::GetIndexDesc(std::uint8_t index) const {
  TIndexDesc desc;
  if (index < kIndexSlotCount) std::memcpy(desc.Bytes.data(), DescBytes(index), kIndexDescSize);
  return desc;
}

void TIndexFile::PutDesc(std::uint8_t index, const TIndexDesc& desc) {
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
  for (std::uint8_t i = 0; i <= count; ++i) {
    if (SameIndexName(GetIndexDesc(i).Name(), name)) return true;
  }
  return false;
}

namespace {

// Copies the definition bytes shared by the primary and secondary setters.
void CopyDefinition(TIndexDesc& target, const TIndexDesc& source) {
  target.SetKeyLength(source.KeyLength());
  for (int offset : {kIdDescending, kIdCaseInsensitive, kIdUnique, kIdCompression, kIdFieldCount, kIdNoSubtreeCounts})
    target.Bytes[offset] = source.Bytes[offset];
  std::memcpy(&target.Bytes[kIdFieldDescending], &source.Bytes[kIdFieldDescending], kMaxIndexFields);
  std::memcpy(&target.Bytes[kIdFieldNumbers], &source.Bytes[kIdFieldNumbers], 2 * kMaxIndexFields);
}

}  // namespace

void TIndexFile::SetPrimaryIndex(const TIndexDesc& desc) {
  static constexpr std::string_view kPrimary = "Primary";
  if (GetIndexDesc(kPrimaryIndex).KeyLength() != 0) Fail(KIRI_PRIMARYKEYREDEFINE, {}, kPrimary);
  if (desc.FieldCount() > kMaxIndexFields) Fail(KIRI_INDEXLIMIT, {}, kPrimary);
  if (desc.FieldCount() == 0) {
    SetNoPrimaryKey(true);
    SetModified();
    return;
  }
  for (int j = 0; j < desc.FieldCount(); ++j) {
    TFieldTypeDesc type;
    std::string name;
    if (Owner.FindTableField(desc.FieldNumber(j), type, name) && type.Type == eftBlob) {
      Fail(KIRI_SEARCHCOLREQD, name, kPrimary);
    }
  }
  SetNoPrimaryKey(false);
  TIndexDesc primary = GetIndexDesc(kPrimaryIndex);
  primary.Bytes[kIdName] = 0;
  CopyDefinition(primary, desc);
  primary.Bytes[kIdUnique] = 1;
  PutDesc(kPrimaryIndex, primary);
  SetModified();
}

void TIndexFile::AddSecondaryIndex(const TIndexDesc& desc) {
  const std::string name = TrimName(desc.Name());
  if (GetSecondaryCount() >= kMaxSecondaryIndexes || desc.FieldCount() > kMaxIndexFields) {
    Fail(KIRI_INDEXLIMIT, {}, name);
  }
  if (name.empty()) Fail(KIRI_INDEXNAMEREQUIRED);
  if (!IsIdentStartChar(static_cast<unsigned char>(name[0]))) Fail(KIRI_INVALIDINDEXNAME, {}, name);
  for (std::uint8_t i = 1; i <= GetSecondaryCount(); ++i) {
    if (SameIndexName(GetIndexDesc(i).Name(), name)) Fail(KIRI_INDEXEXISTS, {}, name);
  }
  for (int j = 0; j < desc.FieldCount(); ++j) {
    TFieldTypeDesc type;
    std::string fieldName;
    if (Owner.FindTableField(desc.FieldNumber(j), type, fieldName) && type.Type == eftBlob) {
      Fail(KIRI_SEARCHCOLREQD, fieldName, name);
    }
  }
  const std::uint8_t place = static_cast<std::uint8_t>(GetSecondaryCount() + 1);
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
  Header[kIhSecondaryCount] = place;
  if (desc.Temporary() && !TempFile) CreateTemporaryFile();
  SetModified();
}

void TIndexFile::ReplaceIndexDesc(std::uint8_t index, const TIndexDesc& desc) {
  if (index >= kIndexSlotCount) RaiseIndexError(KIRI_INDEXCORRUPT);
  TIndexDesc target = GetIndexDesc(index);
  target.SetName(desc.Name());
  CopyDefinition(target, desc);
  target.Bytes[kIdTemporary] = desc.Bytes[kIdTemporary];
  target.SetRootPage(0);
  target.Bytes[kIdRestructureMark] = 0;
  std::memset(&target.Bytes[kIdReserved], 0, kIndexDescSize - kIdReserved);
  PutDesc(index, target);
  SetModified();
}

void TIndexFile::UpdateIndexNameAndFields(std::uint8_t index, const TIndexDesc& desc) {
  if (index >= kIndexSlotCount) RaiseIndexError(KIRI_INDEXCORRUPT);
  TIndexDesc target = GetIndexDesc(index);
  target.SetName(desc.Name());
  std::memcpy(&target.Bytes[kIdFieldNumbers], &desc.Bytes[kIdFieldNumbers], 2 * kMaxIndexFields);
  PutDesc(index, target);
  SetModified();
}

void TIndexFile::DeleteIndexDesc(std::uint8_t index, bool remove) {
  if (index == kPrimaryIndex) {
    SetNoPrimaryKey(true);
  } else if (remove && index <= GetSecondaryCount()) {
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
    PutDesc(last, removed);
    InheritedFreeHeads[last] = inherited;
    Header[kIhSecondaryCount] = static_cast<std::uint8_t>(last - 1);
  }
  SetModified();
}

void TIndexFile::ClearIndexDesc(TIndexDesc& desc) {
  desc.Bytes[kIdName] = 0;
  std::memset(&desc.Bytes[kIdKeyLength], 0, kIdFreeListHead - kIdKeyLength);
  desc.Bytes[kIdRestructureMark] = 0;
  std::memset(&desc.Bytes[kIdNoSubtreeCounts], 0, kIndexDescSize - kIdNoSubtreeCounts);
}

void TIndexFile::CompactTemporary(std::uint8_t* image, bool moveCaches) {
  const std::uint8_t count = std::min<std::uint8_t>(image[kIhSecondaryCount], kMaxSecondaryIndexes);
  auto desc = [&](std::uint8_t i) { return image + kIhDescriptors + kIndexDescSize * i; };
  std::uint8_t kept = 0;
  std::vector<std::int32_t> freed;
  for (std::uint8_t i = 1; i <= count; ++i) {
    if (desc(i)[kIdTemporary] != 0) {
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
    DropCachedPages(true);
    const std::uint8_t before = GetSecondaryCount();
    CompactTemporary(Header.data(), true);
    if (GetSecondaryCount() != before) SetModified();
  }
  if (TempFile) {
    if (TempFile->IsOpen) TempFile->CloseFile();
    TempFile->DeleteFile();
    TempFile.reset();
  }
  TempNextPage = 1;
}

void TIndexFile::CreateTemporaryFile() {
  auto file = std::make_unique<TFileHandler>();
  file->FileName = MakeUniqueTempFileName(Owner.GetPrivateDir(), ".IDX", InMemory);
  file->InMemory = InMemory;
  file->Temporary = true;
  file->CreateFile();
  TempFile = std::move(file);
  TempNextPage = 1;
}

TFileHandler& TIndexFile::FileFor(std::uint8_t index) {
  if (IsTemporaryIndex(index)) {
    if (!TempFile) RaiseIndexError(KIRI_INDEXCORRUPT);
    return *TempFile;
  }
  return *this;
}

// --- Copies for remote sessions ----------------------------------------------------------

void TIndexFile::ReadRemoteHeader(std::string_view image) {
  if (image.size() != kIndexHeaderSize) RaiseIndexError(KIRI_HEADERCORRUPT);
  std::memcpy(Header.data(), image.data(), kIndexHeaderSize);
}

void TIndexFile::ReadRemoteCounters(std::int32_t recordCount) { PutHeader32(kIhRecordCount, recordCount); }

// --- Page cache ---------------------------------------------------------------------------

TPageIndexValues TIndexFile::PageValuesFor(std::uint8_t index) const {
  const TIndexDesc d = GetIndexDesc(index);
  TPageIndexValues v;
  v.IndexNumber = index;
  v.KeyLength = d.KeyLength();
  v.Descending = d.Descending();
  v.Unique = d.Unique();
  v.NoSubtreeCounts = index == kTextIndex || d.NoSubtreeCounts();
  v.Compression = d.Compression();
  return v;
}

std::size_t TIndexFile::LowerBound(const TPageCache& cache, std::int32_t number) const {
  auto it = std::lower_bound(cache.Pages.begin(), cache.Pages.end(), number,
                             [](const std::unique_ptr<TPage>& p, std::int32_t n) { return p->Number < n; });
  return static_cast<std::size_t>(it - cache.Pages.begin());
}

void TIndexFile::LinkNewest(TPageCache& cache, TPage* page) {
  page->Older = cache.Newest;
  page->Newer = nullptr;
  if (cache.Newest) cache.Newest->Newer = page;
  cache.Newest = page;
  if (!cache.Oldest) cache.Oldest = page;
}

void TIndexFile::Unlink(TPageCache& cache, TPage* page) {
  if (page->Newer) page->Newer->Older = page->Older;
  else cache.Newest = page->Older;
  if (page->Older) page->Older->Newer = page->Newer;
  else cache.Oldest = page->Newer;
  page->Older = page->Newer = nullptr;
}

void TIndexFile::MoveToNewest(TPageCache& cache, TPage* page) {
  if (cache.Newest == page) return;
  Unlink(cache, page);
  LinkNewest(cache, page);
}

TPage* TIndexFile::FindCached(std::uint8_t index, std::int32_t number) {
  TPageCache& cache = Caches[index];
  TPage* probe = cache.Newest;
  for (int i = 0; i < kRecentPageProbes && probe; ++i, probe = probe->Older) {
    if (probe->Number == number) return probe;
  }
  const std::size_t at = LowerBound(cache, number);
  if (at < cache.Pages.size() && cache.Pages[at]->Number == number) return cache.Pages[at].get();
  return nullptr;
}

TPage* TIndexFile::FindReusable(const TPageCache& cache) const {
  for (TPage* p = cache.Oldest; p; p = p->Newer) {
    if (!p->Dirty && p->Pins == 0) return p;
  }
  return nullptr;
}

std::unique_ptr<TPage> TIndexFile::DetachCached(std::uint8_t index, TPage* page) {
  TPageCache& cache = Caches[index];
  const std::size_t at = LowerBound(cache, page->Number);
  if (at >= cache.Pages.size() || cache.Pages[at].get() != page) RaiseIndexError(KIRI_INDEXCORRUPT);
  std::unique_ptr<TPage> owned = std::move(cache.Pages[at]);
  cache.Pages.erase(cache.Pages.begin() + static_cast<std::ptrdiff_t>(at));
  return owned;
}

void TIndexFile::InsertCached(std::uint8_t index, std::unique_ptr<TPage> page) {
  TPageCache& cache = Caches[index];
  const std::size_t at = LowerBound(cache, page->Number);
  cache.Pages.insert(cache.Pages.begin() + static_cast<std::ptrdiff_t>(at), std::move(page));
}

// A buffer for page `number` of the index, linked as the most recent page but
// not yet in the ordered list.
std::unique_ptr<TPage> TIndexFile::TakeCacheSlot(std::uint8_t index, std::int32_t number) {
  TPageCache& cache = Caches[index];
  std::unique_ptr<TPage> page;
  if (cache.Pages.size() >= cache.Capacity) {
    TPage* reusable = FindReusable(cache);
    if (!reusable && !Owner.HoldsTransactionLock() && FlushPages(IsTemporaryIndex(index))) {
      reusable = FindReusable(cache);
    }
    if (reusable) {
      page = DetachCached(index, reusable);
      MoveToNewest(cache, page.get());
      page->Clear();
    } else {
      cache.Capacity += kPageCacheGrowth;
    }
  }
  if (!page) {
    page = Pool->Pop();
    LinkNewest(cache, page.get());
  }
  page->Number = number;
  page->SetIndexValues(PageValuesFor(index));
  page->Free = false;
  page->ClearPins();
  return page;
}

void TIndexFile::ReadPageImage(std::uint8_t index, std::int32_t number) {
  EnsureBufferSize(kIndexPageSize, kIndexPageSize, ReadBuffer, ReadBufferSize);
  TFileHandler& file = FileFor(index);
  const bool temporary = &file != this;
  const bool shortAllowed = Owner.GetWrittenSinceOpen() && (temporary || Owner.HoldsTransactionLock());
  TFileSectionGuard section(file);
  file.SeekTo(0, static_cast<std::int64_t>(number) * kIndexPageSize);
  const std::int32_t got = file.ReadData(ReadBuffer.get(), kIndexPageSize, shortAllowed);
  // The part a permitted short read left unread reads as zeros: a page that was
  // never written is an empty page.
  const std::int32_t have = std::max(got, 0);
  if (have < kIndexPageSize) std::memset(ReadBuffer.get() + have, 0, static_cast<std::size_t>(kIndexPageSize - have));
}

bool TIndexFile::FetchPage(TIndexCursor* cursor, std::uint8_t index, std::int32_t number, bool isNew, TPage*& page) {
  page = nullptr;
  if (!Pool) RaiseIndexError(KIRI_INDEXCORRUPT);
  if (index >= kIndexSlotCount || number <= 0) RaiseIndexError(KIRI_INDEXCORRUPT);
  const std::uint16_t keyLength = GetIndexDesc(index).KeyLength();
  if (keyLength < 1 || keyLength > kMaxKeyLength) RaiseIndexError(KIRI_INDEXCORRUPT);
  const std::int32_t next = GetNextPageNumber(index);
  if (number == next) {
    if (next > kMaxIndexPageNumber ||
        static_cast<std::int64_t>(number) * kIndexPageSize + kIndexPageSize > kMaxIndexFileSize) {
      RaiseIndexError(KIRI_TABLEFULL);
    }
    if (TPage* stale = FindCached(index, number)) {
      if (stale->Pins > 0) RaiseIndexError(KIRI_INDEXCORRUPT);
      Unlink(Caches[index], stale);
      Pool->Push(DetachCached(index, stale));
    }
    std::unique_ptr<TPage> fresh = TakeCacheSlot(index, number);
    fresh->Clear();
    page = fresh.get();
    InsertCached(index, std::move(fresh));
    page->Pin();
    SetNextPageNumber(index, number + 1);
    SetModified();
    return true;
  }
  // A page beyond the end is a damaged reference, not a page to read.
  if (number > next) RaiseIndexError(KIRI_INDEXCORRUPT, static_cast<std::int64_t>(number) * kIndexPageSize);
  TPage* found = FindCached(index, number);
  if (found) {
    MoveToNewest(Caches[index], found);
  } else {
    if (cursor && !Owner.GetFileSettings().StrictChangeDetection && Owner.LockAndRefresh()) return false;
    ReadPageImage(index, number);
    std::unique_ptr<TPage> fresh = TakeCacheSlot(index, number);
    found = fresh.get();
    InsertCached(index, std::move(fresh));
    try {
      found->LoadFromBuffer(reinterpret_cast<std::uint8_t*>(ReadBuffer.get()), isNew);
    } catch (...) {
      // A page that failed its checks does not stay in the cache.
      Unlink(Caches[index], found);
      Pool->Push(DetachCached(index, found));
      throw;
    }
  }
  if (found->Number != number) RaiseIndexError(KIRI_INDEXCORRUPT);
  found->Pin();
  page = found;
  return true;
}

bool TIndexFile::GetPage(TIndexCursor& cursor, std::int32_t number, bool isNew, TPage*& page) {
  return FetchPage(&cursor, cursor.GetCurrentIndexNumber(), number, isNew, page);
}

void TIndexFile::ReleasePage(TPage* page) {
  if (page) page->Unpin();
}

bool TIndexFile::GetRootPage(TIndexCursor& cursor, TPage*& page, bool& changed) {
  page = nullptr;
  changed = false;
  const std::int32_t root = GetRootPageNumber(cursor.GetCurrentIndexNumber());
  if (root == 0) return false;
  if (!GetPage(cursor, root, false, page)) {
    changed = true;
    return false;
  }
  return true;
}

bool TIndexFile::GetTextParamsPage(TIndexCursor& cursor, TPage*& page) {
  page = nullptr;
  for (;;) {
    const std::int32_t first = GetTextParamsPageNumber();
    if (first == 0) return false;
    if (FetchPage(&cursor, kTextIndex, first, false, page)) return true;
  }
}

TPage* TIndexFile::NewPage(TIndexCursor& cursor) {
  const std::uint8_t index = cursor.GetCurrentIndexNumber();
  const std::int32_t number = GetFreePageNumber(index);
  TPage* page = nullptr;
  // Runs under the write lock inside an update: no change check.
  FetchPage(nullptr, index, number, true, page);
  SetFreeListHead(index, page->NextPage);
  page->SetIndexValues(PageValuesFor(index));
  page->Clear();
  return page;
}

void TIndexFile::FreePage(TIndexCursor& cursor, TPage* page) {
  const std::uint8_t index = cursor.GetCurrentIndexNumber();
  if (index >= kIndexSlotCount) RaiseIndexError(KIRI_INDEXCORRUPT);
  page->NextPage = filebytes::GetI32(DescBytes(index) + kIdFreeListHead);
  page->Free = true;
  page->Dirty = true;
  SetFreeListHead(index, page->Number);
}

bool TIndexFile::FlushPages(bool temporary) {
  if (GetSecondaryCount() > kIndexSlotCount - 1) return false;
  FlushList.clear();
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    const bool wanted = i <= kMaxSecondaryIndexes ? IsTemporaryIndex(i) == temporary : !temporary;
    if (!wanted) continue;
    for (const auto& p : Caches[i].Pages) {
      if (p->Dirty && p->Pins == 0) FlushList.push_back(p.get());
    }
  }
  if (FlushList.empty()) return false;
  std::sort(FlushList.begin(), FlushList.end(), [](const TPage* a, const TPage* b) { return a->Number < b->Number; });
  TFileHandler& file = temporary ? (TempFile ? *TempFile : *this) : *this;
  if (temporary && !TempFile) RaiseIndexError(KIRI_INDEXCORRUPT);
  std::size_t start = 0;
  while (start < FlushList.size()) {
    std::size_t end = start + 1;
    while (end < FlushList.size() && FlushList[end]->Number == FlushList[end - 1]->Number + 1) ++end;
    const auto count = static_cast<std::int32_t>(end - start);
    EnsureBufferSize(count * kIndexPageSize, kIndexPageSize, WriteBuffer, WriteBufferSize);
    auto* out = reinterpret_cast<std::uint8_t*>(WriteBuffer.get());
    for (std::size_t k = start; k < end; ++k) FlushList[k]->SaveToBuffer(out + (k - start) * kIndexPageSize);
    try {
      TFileSectionGuard section(file);
      file.SeekTo(0, static_cast<std::int64_t>(FlushList[start]->Number) * kIndexPageSize);
      file.WriteData(out, count * kIndexPageSize);
    } catch (...) {
      // The run did not reach the file: its pages stay dirty for the next write-out.
      for (std::size_t k = start; k < end; ++k) FlushList[k]->Dirty = true;
      FlushList.clear();
      throw;
    }
    Owner.SetWrittenSinceOpen();
    start = end;
  }
  FlushList.clear();
  return true;
}

void TIndexFile::DropCachedPages(bool temporary) {
  if (!Pool) return;
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    const bool wanted = i <= kMaxSecondaryIndexes ? IsTemporaryIndex(i) == temporary : !temporary;
    if (!wanted) continue;
    TPageCache& cache = Caches[i];
    for (auto& p : cache.Pages) Pool->Push(std::move(p));
    cache.Pages.clear();
    cache.Newest = cache.Oldest = nullptr;
  }
}

bool TIndexFile::EvictPage(std::uint8_t index) {
  TPageCache& cache = Caches[index];
  TPage* victim = FindReusable(cache);
  if (!victim && !Owner.HoldsTransactionLock() && FlushPages(IsTemporaryIndex(index))) victim = FindReusable(cache);
  if (!victim) return false;
  Unlink(cache, victim);
  Pool->Push(DetachCached(index, victim));
  return true;
}

void TIndexFile::TrimCache() {
  if (!Pool || GetSecondaryCount() > kIndexSlotCount - 1) return;
  const std::size_t limit = GetPageCacheLimit();
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    while (Caches[i].Pages.size() > limit && EvictPage(i)) {
    }
    Caches[i].Capacity = std::max(Caches[i].Pages.size(), limit);
  }
}

void TIndexFile::MoveCache(std::uint8_t from, std::uint8_t to) {
  if (!Pool || from == to) return;
  std::swap(Caches[from], Caches[to]);
  for (auto& p : Caches[to].Pages) p->IndexNumber = to;
  for (auto& p : Caches[from].Pages) p->IndexNumber = from;
}

}  // namespace kiri
