// Full text: the text-index parameters, the word tests of TEXTSEARCH and
// TEXTOCCURS, and the upkeep of index 32's keys by the record operations.
//
// The parameters (stop words, space characters, include characters) are read
// once per cursor from the chain of kind-4 pages that descriptor 32 names, or
// are the defaults when there is none. Each page's 4083-byte data area
// carries one stream of items; no item straddles two pages:
//   stop word count n            4, signed
//   n times: length k, the word  4 + k (k at most 255)
//   32, the space set            4 + 32
//   32, the include set          4 + 32
//
// The word tests run over the column's text (a scan; the full-text index is
// not consulted). Keeping index 32's keys is not built yet: a table with
// full-text fields refuses record changes, so that its index never misses a
// key, and parameters other than the defaults are not written.

#include <algorithm>
#include <cstring>

#include "db/engine/DataCursor.h"
#include "db/engine/FileBytes.h"

namespace kiri {

namespace {

// Reads the parameter stream across the chain's pages.
class TParamsReader {
 public:
  TParamsReader(TDataCursor& cursor, TPage* first) : Cursor(cursor), Page(first) { Check(); }
  ~TParamsReader() { Cursor.ReleasePage(Page); }
  TParamsReader(const TParamsReader&) = delete;
  TParamsReader& operator=(const TParamsReader&) = delete;

  std::int32_t Int() {
    Room(4);
    const std::int32_t v = filebytes::GetI32(Page->Entries() + Offset);
    Offset += 4;
    return v;
  }
  std::string Bytes(std::int32_t n) {
    if (n < 0 || n > kPageDataSize) Corrupt();
    Room(n);
    std::string s(reinterpret_cast<const char*>(Page->Entries() + Offset), static_cast<std::size_t>(n));
    Offset += n;
    return s;
  }

 private:
  void Check() {
    if (!Page || Page->Kind != pkTextParams || Page->EntryBufferSize() < kPageDataSize) Corrupt();
  }
  void Room(std::int32_t n) {
    if (Offset + n <= kPageDataSize) return;
    const std::int32_t next = Page->NextPage;
    if (next == 0) Corrupt();
    TPage* page = nullptr;
    while (!Cursor.GetPage(next, false, page)) {
      // A change seen by the fetch's check: the page of the refreshed file.
    }
    Cursor.ReleasePage(Page);
    Page = page;
    Offset = 0;
    Check();
  }
  [[noreturn]] void Corrupt() const { Cursor.Raise(KIRI_INDEXCORRUPT, {}, "Sys Text"); }

  TDataCursor& Cursor;
  TPage* Page;
  std::int32_t Offset = 0;
};

bool SameAsDefaults(const TLanguageStringList& words, const TCharSet& spaces, const TCharSet& includes) {
  TLanguageStringList defaults(words.LanguageId, words.SortId);
  defaults.SetDuplicates(TDuplicates::dupIgnore);
  defaults.SetSorted(true);
  TCharSet defaultSpaces;
  TCharSet defaultIncludes;
  GetDefaultTextIndexSettings(defaults, defaultSpaces, defaultIncludes);
  if (spaces != defaultSpaces || includes != defaultIncludes || defaults.Count() != words.Count()) return false;
  for (int i = 0; i < words.Count(); ++i) {
    int index = 0;
    if (!defaults.Find(words.Strings(i), index)) return false;
  }
  return true;
}

}  // namespace

void TDataCursor::LoadTextIndexParams() {
  if (TextParamsLoaded || !Table) return;
  if (IsRemote()) return RemoteLoadTextIndexParams();
  StopWords.LanguageId = LanguageId;
  StopWords.SortId = SortId;
  StopWords.Clear();
  SpaceChars = TCharSet{};
  IncludeChars = TCharSet{};
  {
    TReadBracket bracket(*this);
    TIndexSwitch text(*this, kTextIndex);
    TPage* first = nullptr;
    if (!GetTextParamsPage(first)) {
      GetDefaultTextIndexSettings(StopWords, SpaceChars, IncludeChars);
    } else {
      TParamsReader reader(*this, first);
      const std::int32_t count = reader.Int();
      if (count < 0) Raise(KIRI_INDEXCORRUPT, {}, "Sys Text");
      for (std::int32_t i = 0; i < count; ++i) StopWords.Add(reader.Bytes(reader.Int()));
      for (TCharSet* set : {&SpaceChars, &IncludeChars}) {
        const std::string bytes = reader.Bytes(reader.Int());
        std::memcpy(set->Bytes.data(), bytes.data(), std::min(bytes.size(), set->Bytes.size()));
      }
    }
  }
  TextParamsChanged = false;
  TextParamsLoaded = true;
}

const TLanguageStringList& TDataCursor::GetStopWords() {
  LoadTextIndexParams();
  return StopWords;
}

TCharSet TDataCursor::GetSpaceChars() {
  LoadTextIndexParams();
  return SpaceChars;
}

TCharSet TDataCursor::GetIncludeChars() {
  LoadTextIndexParams();
  return IncludeChars;
}

void TDataCursor::SetTextIndexParams(const TStringList* stopWords, const TCharSet& spaces, const TCharSet& includes) {
  StopWords.LanguageId = LanguageId;
  StopWords.SortId = SortId;
  StopWords.Clear();
  if (stopWords) {
    for (int i = 0; i < stopWords->Count(); ++i) StopWords.Add(stopWords->Strings(i));
  }
  SpaceChars = spaces;
  IncludeChars = includes;
  TextParamsLoaded = true;
  TextParamsChanged = true;
}

void TDataCursor::WriteTextIndexParams() {
  if (!TextParamsChanged) return;
  TextParamsChanged = false;
  // Without a chain the defaults apply: nothing to write for them.
  if (Table->GetIndexFile().GetTextParamsPageNumber() == 0 && SameAsDefaults(StopWords, SpaceChars, IncludeChars)) {
    return;
  }
  RaiseNotBuilt("writing text-index parameters");
}

bool TDataCursor::HasTextIndexFields() const {
  return Table && Table->GetIndexDesc(kTextIndex).FieldCount() > 0;
}

bool TDataCursor::IsTextIndexField(std::uint16_t fieldNumber) const {
  if (!Table) return false;
  const TIndexDesc desc = Table->GetIndexDesc(kTextIndex);
  for (int j = 0; j < desc.FieldCount() && j < kMaxIndexFields; ++j) {
    if (desc.FieldNumber(j) == fieldNumber) return true;
  }
  return false;
}

void TDataCursor::AddTextIndexKeys(const std::uint8_t*) {
  if (HasTextIndexFields()) RaiseNotBuilt("full-text keys of a record");
}

bool TDataCursor::ModifyTextIndexKeys(const std::uint8_t*, const std::uint8_t*) {
  if (HasTextIndexFields()) RaiseNotBuilt("full-text keys of a record");
  return false;
}

void TDataCursor::DeleteTextIndexKeys(const std::uint8_t*) {
  if (HasTextIndexFields()) RaiseNotBuilt("full-text keys of a record");
}

void TDataCursor::SplitTextIndexWords(std::string_view text, bool wildcard, TLanguageStringList& words) {
  LoadTextIndexParams();
  words.LanguageId = LanguageId;
  words.SortId = SortId;
  words.SetDuplicates(TDuplicates::dupIgnore);
  SplitTextIntoWords(text, words, wildcard, SpaceChars, IncludeChars);
}

bool TDataCursor::TextSearch(std::uint16_t, std::string_view searchText, std::string_view columnText) {
  TLanguageStringList wanted;
  TLanguageStringList words;
  SplitTextIndexWords(searchText, true, wanted);
  SplitTextIndexWords(columnText, false, words);
  for (int i = 0; i < wanted.Count(); ++i) {
    const std::string& word = wanted.Strings(i);
    int index = 0;
    if (!word.empty() && word.back() == '*') {
      const std::string prefix = word.substr(0, word.size() - 1);
      if (!words.FindPrefix(prefix, index, static_cast<int>(prefix.size()))) return false;
      continue;
    }
    if (StopWords.Find(word, index)) continue;
    if (!words.Find(word, index)) return false;
  }
  return true;
}

std::int32_t TDataCursor::TextOccurs(std::uint16_t, std::string_view searchText, std::string_view columnText) {
  TLanguageStringList wanted;
  TLanguageStringList words;
  SplitTextIndexWords(searchText, true, wanted);
  SplitTextIndexWords(columnText, false, words);
  std::int64_t total = 0;
  for (int i = 0; i < wanted.Count(); ++i) {
    const std::string& word = wanted.Strings(i);
    int index = 0;
    if (!word.empty() && word.back() == '*') {
      const std::string prefix = word.substr(0, word.size() - 1);
      if (!words.FindPrefix(prefix, index, static_cast<int>(prefix.size()))) continue;
      auto begins = [&](int i) {
        return CompareLocaleStrings(LanguageId, SortId, words.Strings(i), true, static_cast<int>(prefix.size()),
                                    prefix) == 0;
      };
      // The search may land on any word of the prefix: from the first of them on.
      while (index > 0 && begins(index - 1)) --index;
      for (; index < words.Count() && begins(index); ++index) total += words.Objects(index);
      continue;
    }
    if (StopWords.Find(word, index)) continue;
    if (words.Find(word, index)) total += words.Objects(index);
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

}  // namespace kiri
