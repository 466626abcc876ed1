// Full text: the text-index parameters, the word tests of TEXTSEARCH and
// TEXTOCCURS, the upkeep of index 32's keys by the record operations, and the
// record sets that index 32 answers for a search text.
//
// The parameters (stop words, space characters, include characters) are read
// once per cursor from the chain of kind-4 pages that descriptor 32 names, or
// are the defaults when there is none. Each page's 4083-byte data area
// carries one stream of items; no item straddles two pages:
//   stop word count n            4, signed
//   n times: length k, the word  4 + k (k at most 255)
//   32, the space set            4 + 32
//   32, the include set          4 + 32
// A table whose parameters are the defaults keeps no chain.
//
// Keys of index 32 (68 bytes): 1, the field number (2), the word upper-cased
// and zero-padded (61), the record's identity (4); one key per word, field and
// record however often the text repeats the word.
//
// The word tests run over the column's text that the evaluator hands in; the
// filter optimiser asks index 32 instead through TextSearchRecords and
// TextOccursRecords, which give the same records.

#include <algorithm>
#include <cstring>

#include "db/engine/DataCursor.h"
#include "db/engine/FileBytes.h"
#include "db/support/IndexKey.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// Splits text into words and uses them three ways: as keys added or removed when a record changes,
// as a test of one text against another, and as key ranges that yield a bitmap of records. These
// routes pass through SplitTextIndexWords, which loads the parameters first, so code after it
// reads StopWords directly. Parameters set by SetTextIndexParams stay in the cursor until
// WriteTextIndexParams stores them. Insertion, removal and lookup must run under the same
// parameters, because text split differently gives different keys.
constexpr int kMaxStopWordLength = 255;
constexpr int kCharSetBytes = 32;

// Reads the parameter stream across the chain's pages.
class TParamsReader {
 public:
  // Takes over the caller's hold on the first page; the destructor releases whichever page the
  // reader stands on by then.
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
  // An item of n bytes; a length outside 0..limit is damage.
  std::string Bytes(std::int32_t n, std::int32_t limit) {
    // Checked before Room: a negative or huge length must not enter its sum, and Room does not
    // test whether an item fits a fresh page.
    if (n < 0 || n > kPageDataSize || n > limit) Corrupt();
    Room(n);
    std::string s(reinterpret_cast<const char*>(Page->Entries() + Offset), static_cast<std::size_t>(n));
    Offset += n;
    return s;
  }

 private:
  void Check() {
    if (!Page || Page->Kind != pkTextParams || Page->EntryBufferSize() < kPageDataSize) Corrupt();
  }
  // Moves to the next page when the item does not fit whole. At offset 4080 a 4-byte integer would
  // end at 4084, past 4083, so it is read at offset 0 of the next page. The writer decides by the
  // same sum, so both must ask for the same sizes in the same order.
  void Room(std::int32_t n) {
    if (Offset + n <= kPageDataSize) return;
    const std::int32_t next = Page->NextPage;
    // The stream promises another item but the chain ends here.
    if (next == 0) Corrupt();
    TPage* page = nullptr;
    while (!Cursor.GetPage(next, false, page)) {
      // A change seen by the fetch's check: the page of the refreshed file.
    }
    // The old page is released only once the next one is held, so a raise in the fetch leaves the
    // destructor a valid page to release.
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

// Writes the parameter stream into the chain, from its first page on; pages
// of an older, longer chain beyond the last one written stay linked.
class TParamsWriter {
 public:
  // Owns the hold on the page from here on. The page is marked dirty at once because the first
  // item goes into it.
  TParamsWriter(TDataCursor& cursor, TPage* first) : Cursor(cursor), Page(first) { Page->MarkDirty(); }
  ~TParamsWriter() {
    if (Page) Cursor.ReleasePage(Page);
  }
  TParamsWriter(const TParamsWriter&) = delete;
  TParamsWriter& operator=(const TParamsWriter&) = delete;

  void Int(std::int32_t v) {
    Room(4);
    filebytes::PutI32(Page->Entries() + Offset, v);
    Offset += 4;
  }
  void Bytes(const void* data, std::int32_t n) {
    Room(n);
    if (n > 0) std::memcpy(Page->Entries() + Offset, data, static_cast<std::size_t>(n));
    Offset += n;
  }

 private:
  // Must place items exactly as the reader's Room expects them. Pages already in the chain are
  // reused and overwritten from offset 0; a new one is made and linked only when the chain ends.
  void Room(std::int32_t n) {
    if (Offset + n <= kPageDataSize) return;
    TPage* next = nullptr;
    if (Page->NextPage != 0) {
      while (!Cursor.GetPage(Page->NextPage, false, next)) {
      }
      if (next->Kind != pkTextParams || next->EntryBufferSize() < kPageDataSize) {
        // Not yet owned by the writer, so it is released here; the current page is left to the
        // destructor.
        Cursor.ReleasePage(next);
        Cursor.Raise(KIRI_INDEXCORRUPT, {}, "Sys Text");
      }
      next->MarkDirty();
    } else {
      next = Cursor.NewPage();
      next->MakeTextParamsPage();
      Page->SetNextPage(next->GetNumber());
    }
    Cursor.ReleasePage(Page);
    Page = next;
    Offset = 0;
  }

  TDataCursor& Cursor;
  TPage* Page;
  std::int32_t Offset = 0;
};

// Compares as sets: with no word repeated in the list, equal counts and each word found among the
// defaults mean the same words, whatever their order.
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

// A lone star also counts as a wildcard and leaves an empty prefix.
bool IsWildcardWord(const std::string& word) { return !word.empty() && word.back() == '*'; }

// Ends the cursor's write bracket when it leaves scope.
class TTextWriteBracket {
 public:
  // With active false both ends do nothing, so the caller can declare the bracket unconditionally.
  TTextWriteBracket(TDataCursor& cursor, bool active) : Cursor(cursor), Active(active) {
    if (Active) Cursor.BeginWrite();
  }
  ~TTextWriteBracket() {
    if (!Active) return;
    try {
      Cursor.EndWrite();
    } catch (...) {
    }
  }
  TTextWriteBracket(const TTextWriteBracket&) = delete;
  TTextWriteBracket& operator=(const TTextWriteBracket&) = delete;

 private:
  TDataCursor& Cursor;
  bool Active;
};

}  // namespace

// --- Parameters ---------------------------------------------------------------------------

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
      // Declared inside the bracket's scope, so its page is released before the index is switched
      // back and the read bracket ends.
      TParamsReader reader(*this, first);
      const std::int32_t count = reader.Int();
      if (count < 0) Raise(KIRI_INDEXCORRUPT, {}, "Sys Text");
      for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t length = reader.Int();
        StopWords.Add(reader.Bytes(length, kMaxStopWordLength));
      }
      for (TCharSet* set : {&SpaceChars, &IncludeChars}) {
        const std::int32_t length = reader.Int();
        // The writer always stores whole sets: any other length is damage.
        if (length != kCharSetBytes) Raise(KIRI_INDEXCORRUPT, {}, "Sys Text");
        const std::string bytes = reader.Bytes(length, kCharSetBytes);
        std::memcpy(set->Bytes.data(), bytes.data(), set->Bytes.size());
      }
    }
  }
  TextParamsChanged = false;
  TextParamsLoaded = true;
}

// Hands out the cursor's own list, not a copy: a later SetTextIndexParams changes what the
// reference shows.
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

// Changes only the cursor's copy; neither pages nor existing keys are touched. A null list means
// no stop words at all, not the default ones.
void TDataCursor::SetTextIndexParams(const TStringList* stopWords, const TCharSet& spaces, const TCharSet& includes) {
  StopWords.LanguageId = LanguageId;
  StopWords.SortId = SortId;
  StopWords.Clear();
  if (stopWords) {
    // A stop word is a short string: at most 255 characters are kept.
    for (int i = 0; i < stopWords->Count(); ++i) {
      // The cut matches the limit the reader enforces: a longer word could be written, but the
      // next load would reject it as damage.
      StopWords.Add(std::string(CutAtCharBoundary(stopWords->Strings(i), kMaxStopWordLength)));
    }
  }
  SpaceChars = spaces;
  IncludeChars = includes;
  // Marked as loaded so that the next use does not replace these settings with the stored ones.
  TextParamsLoaded = true;
  TextParamsChanged = true;
}

// Stores settings changed since the last load or write and does nothing otherwise. Once a chain
// exists, even default settings are written into it, because the old values there would otherwise
// be loaded again.
void TDataCursor::WriteTextIndexParams() {
  if (!TextParamsChanged || !Table) return;
  if (IsRemote()) RaiseRemote("writing text-index parameters");
  TIndexFile& pages = Table->GetIndexFile();
  // Without a chain the defaults apply: nothing to write for them.
  if (pages.GetTextParamsPageNumber() == 0 && SameAsDefaults(StopWords, SpaceChars, IncludeChars)) {
    TextParamsChanged = false;
    return;
  }
  // A shared table takes the write lock and writes the pages out at once; an
  // exclusive one (creation, emptying, restructuring) writes them at its close.
  const bool shared = Open_ && !Exclusive && !NoLocking;
  TTextWriteBracket write(*this, shared);
  {
    TIndexSwitch text(*this, kTextIndex);
    TPage* first = nullptr;
    if (GetTextParamsPage(first)) {
      if (first->Kind != pkTextParams || first->EntryBufferSize() < kPageDataSize) {
        ReleasePage(first);
        Raise(KIRI_INDEXCORRUPT, {}, "Sys Text");
      }
    } else {
      first = NewPage();
      first->MakeTextParamsPage();
      // Records the new page as the chain's start; without this the next load would find no chain
      // and take the defaults.
      SetTextParamsPageNumber(first->GetNumber());
    }
    // Takes over the page and releases the last one at the end of this block, before the flush
    // below.
    TParamsWriter writer(*this, first);
    // The order and sizes of these calls form the format that LoadTextIndexParams reads back: the
    // count, each length with its word, then the space set and the include set.
    writer.Int(StopWords.Count());
    for (int i = 0; i < StopWords.Count(); ++i) {
      const std::string& word = StopWords.Strings(i);
      writer.Int(static_cast<std::int32_t>(word.size()));
      writer.Bytes(word.data(), static_cast<std::int32_t>(word.size()));
    }
    for (const TCharSet* set : {&SpaceChars, &IncludeChars}) {
      writer.Int(kCharSetBytes);
      writer.Bytes(set->Bytes.data(), kCharSetBytes);
    }
  }
  // Runs while the write bracket is still open. The changed flag is cleared only afterwards, so a
  // flush that raises leaves the settings marked for another attempt.
  if (shared) FlushBuffers(true, false, false, true, false);
  TextParamsChanged = false;
}

// --- Full-text fields ---------------------------------------------------------------------

bool TDataCursor::HasTextIndexFields() const {
  return Table && Table->GetIndexDesc(kTextIndex).FieldCount() > 0;
}

bool TDataCursor::IsTextIndexField(std::uint16_t fieldNumber) const {
  if (!Table) return false;
  const TIndexDesc desc = Table->GetIndexDesc(kTextIndex);
  // Bounded by kMaxIndexFields as well, so a descriptor claiming more fields cannot lead the loop
  // past that limit.
  for (int j = 0; j < desc.FieldCount() && j < kMaxIndexFields; ++j) {
    if (desc.FieldNumber(j) == fieldNumber) return true;
  }
  return false;
}

std::vector<std::uint16_t> TDataCursor::TextIndexFieldNumbers() const {
  std::vector<std::uint16_t> numbers;
  if (!Table) return numbers;
  const TIndexDesc desc = Table->GetIndexDesc(kTextIndex);
  for (int j = 0; j < desc.FieldCount() && j < kMaxIndexFields; ++j) numbers.push_back(desc.FieldNumber(j));
  return numbers;
}

// During restructuring, a field with old number 5 that stands at position 2 gets 2 in its keys.
// Outside restructuring, or when no field carries the number, the number itself is used.
std::uint16_t TDataCursor::TextKeyFieldNumber(std::uint16_t fieldNumber) const {
  // A table being filled by restructuring still carries the old numbers; its
  // keys carry the positions the fields keep once it is renumbered.
  if (!Restructuring || !Table) return fieldNumber;
  for (std::uint16_t position = 1; position <= Table->GetFieldCount(); ++position) {
    TFieldDesc desc;
    if (Table->GetFieldDesc(position, desc) && desc.FieldNumber() == fieldNumber) return position;
  }
  return fieldNumber;
}

// Leaves stop words in the list, since the word tests need them for prefixes; SplitIndexedWords
// removes them for keys. With wildcard set, as for search texts, a word may come back with its
// trailing star. A repeated word is listed once, and TextOccurs reads its number of occurrences
// from Objects.
void TDataCursor::SplitTextIndexWords(std::string_view text, bool wildcard, TLanguageStringList& words) {
  LoadTextIndexParams();
  words.LanguageId = LanguageId;
  words.SortId = SortId;
  words.SetDuplicates(TDuplicates::dupIgnore);
  SplitTextIntoWords(text, words, wildcard, SpaceChars, IncludeChars);
}

// --- Keys ---------------------------------------------------------------------------------

void TDataCursor::BuildWordKey(std::uint16_t fieldNumber, std::string_view word, std::int32_t identity,
                               std::uint8_t* key) const {
  // Splitting never makes a word longer than the key's room: one that is
  // comes from damaged input.
  if (word.size() > static_cast<std::size_t>(kTkWordRoom)) Raise(KIRI_INDEXCORRUPT, {}, "Sys Text");
  // Supplies the zero padding and also the end of the string for the upper-casing, which is given
  // no length.
  std::memset(key, 0, kTextKeyLength);
  key[kTkMark] = 1;
  EncodeWordKey(TextKeyFieldNumber(fieldNumber), key + kTkFieldNumber);
  std::memcpy(key + kTkWord, word.data(), word.size());
  LocaleUpperCase(LanguageId, SortId, reinterpret_cast<char*>(key + kTkWord));
  // Written last: until now these bytes are zero, so they end even a word that fills its whole
  // room and the upper-casing stops there.
  EncodeIntegerKey(identity, key + kTkIdentity);
}

// Gives the sorted, distinct words that get keys: those of the text less the stop words. StopWords
// is already loaded because the split comes first.
void TDataCursor::SplitIndexedWords(std::string_view text, TLanguageStringList& words) {
  words.Clear();
  words.SetSorted(true);
  SplitTextIndexWords(text, false, words);
  // Runs backwards so that a deletion does not shift the words still to be checked.
  for (int i = words.Count() - 1; i >= 0; --i) {
    int index = 0;
    if (StopWords.Find(words.Strings(i), index)) words.Delete(i);
  }
}

// Expects index 32 to be the selected one, as AddIndexKey is not told which index to use; the
// callers hold a TIndexSwitch. Returns whether the text had any word to index.
bool TDataCursor::InsertWordKeys(std::uint16_t fieldNumber, std::string_view text, std::int32_t identity,
                                 std::int32_t recordNumber) {
  TLanguageStringList words(LanguageId, SortId);
  SplitIndexedWords(text, words);
  std::uint8_t key[kTextKeyLength];
  for (int i = 0; i < words.Count(); ++i) {
    BuildWordKey(fieldNumber, words.Strings(i), identity, key);
    AddIndexKey(key, recordNumber);
  }
  return words.Count() > 0;
}

// Rebuilds the keys from the old text instead of searching for the record's keys, so the text must
// be exactly the one that was indexed.
bool TDataCursor::RemoveWordKeys(std::uint16_t fieldNumber, std::string_view text, std::int32_t identity) {
  TLanguageStringList words(LanguageId, SortId);
  SplitIndexedWords(text, words);
  std::uint8_t key[kTextKeyLength];
  for (int i = 0; i < words.Count(); ++i) {
    BuildWordKey(fieldNumber, words.Strings(i), identity, key);
    RemoveIndexKey(key);
  }
  return words.Count() > 0;
}

// Touches only the keys that differ. With one identity, old text "red fox" and new text "red dog",
// red drops out of both lists, the key of fox is removed and that of dog added. Returns whether
// any key had to change.
bool TDataCursor::ReplaceWordKeys(std::uint16_t fieldNumber, std::string_view newText, std::string_view oldText,
                                  std::int32_t newIdentity, std::int32_t oldIdentity, std::int32_t recordNumber) {
  TLanguageStringList fresh(LanguageId, SortId);
  TLanguageStringList old(LanguageId, SortId);
  SplitIndexedWords(newText, fresh);
  SplitIndexedWords(oldText, old);
  // The identity is part of each key, so when it changes even the words common to both texts need
  // new keys.
  if (newIdentity == oldIdentity) {
    // Words in both texts keep their keys.
    for (int i = old.Count() - 1; i >= 0; --i) {
      int index = 0;
      if (fresh.Find(old.Strings(i), index)) {
        fresh.Delete(index);
        old.Delete(i);
      }
    }
  }
  std::uint8_t key[kTextKeyLength];
  for (int i = 0; i < old.Count(); ++i) {
    BuildWordKey(fieldNumber, old.Strings(i), oldIdentity, key);
    RemoveIndexKey(key);
  }
  for (int i = 0; i < fresh.Count(); ++i) {
    BuildWordKey(fieldNumber, fresh.Strings(i), newIdentity, key);
    AddIndexKey(key, recordNumber);
  }
  return old.Count() > 0 || fresh.Count() > 0;
}

namespace {

std::string StringValue(const TDataCursor& cursor, std::uint16_t field, const std::uint8_t* record, bool& blank) {
  // One zeroed byte beyond the value's room; the length search is still bounded by the room, so a
  // value without a terminator is read to its full width.
  std::uint8_t value[kFieldValueRoom + 1] = {};
  cursor.GetTableField(field, record, blank, value);
  return std::string(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value), kFieldValueRoom));
}

// A view, not a copy: the bytes must stay unchanged while it is in use.
std::string_view BytesText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

template <class Each>
void TDataCursor::ForEachChangedMemo(std::uint16_t fieldNumber, Each&& each) {
  for (const TOpenBlobList::TEntry& entry : OpenBlobs.GetList().GetEntries()) {
    const TBlobBuffer& blob = *entry.Buffer;
    if (blob.FieldNumber == fieldNumber && blob.Modified) each(blob);
  }
}

// Memo text comes from the modified open buffers, not from the record. For memos that exist only
// in storage, AddStoredTextIndexKeys is the counterpart.
void TDataCursor::AddTextIndexKeys(const std::uint8_t* record) {
  if (!HasTextIndexFields()) return;
  TIndexSwitch text(*this, kTextIndex);
  const std::int32_t identity = GetRecordAutoInc(record);
  const std::int32_t number = filebytes::GetI32(record + kRecLink);
  for (const std::uint16_t field : TextIndexFieldNumbers()) {
    const TFieldDesc desc = GetTableFieldDesc(field);
    if (desc.Type() == eftString) {
      bool blank = true;
      const std::string value = StringValue(*this, field, record, blank);
      if (!blank) InsertWordKeys(field, value, identity, number);
    } else {
      // Any field type other than eftString is handled as a memo.
      ForEachChangedMemo(field, [&](const TBlobBuffer& blob) {
        InsertWordKeys(field, BytesText(blob.GetData()), identity, number);
      });
    }
  }
}

// Indexes a record whose memos are already stored: each one is opened, read whole and freed again,
// so no modified buffer is needed.
void TDataCursor::AddStoredTextIndexKeys(std::uint8_t* record) {
  if (!HasTextIndexFields()) return;
  TIndexSwitch text(*this, kTextIndex);
  const std::int32_t identity = GetRecordAutoInc(record);
  const std::int32_t number = filebytes::GetI32(record + kRecLink);
  for (const std::uint16_t field : TextIndexFieldNumbers()) {
    const TFieldDesc desc = GetTableFieldDesc(field);
    bool blank = true;
    if (desc.Type() == eftString) {
      const std::string value = StringValue(*this, field, record, blank);
      if (!blank) InsertWordKeys(field, value, identity, number);
      continue;
    }
    // Only the blank flag is wanted here, so no value buffer is passed.
    GetTableField(field, record, blank, nullptr);
    if (blank) continue;
    std::int32_t size = 0;
    if (const std::uint16_t code = OpenBlob(field, record, false, true, false, kBlobOpenRead, size)) {
      Raise(static_cast<TEngineErrorCode>(code));
    }
    std::uint16_t freed = 0;
    try {
      std::string contents(static_cast<std::size_t>(std::max(size, 0)), '\0');
      std::int32_t copied = 0;
      const std::uint16_t code = GetBlob(field, record, true, 0, size, contents.data(), copied);
      // Reaching the end of the blob is not an error; the contents are then cut to the bytes
      // actually copied, so no filler zeros reach the splitter.
      if (code != 0 && code != KIRI_ENDOFBLOB) Raise(static_cast<TEngineErrorCode>(code));
      contents.resize(static_cast<std::size_t>(std::max(copied, 0)));
      InsertWordKeys(field, contents, identity, number);
    } catch (...) {
      // The result is ignored so that the original error is the one passed on.
      FreeBlob(field, record, true, false);
      throw;
    }
    // Stands after the try block: a raise from here must not reach the handler above, which would
    // free the blob a second time.
    freed = FreeBlob(field, record, true, false);
    if (freed != 0) Raise(static_cast<TEngineErrorCode>(freed));
  }
}

// Returns true only if at least one key was removed or added; an edit that leaves the words and
// the identity alone gives false.
bool TDataCursor::ModifyTextIndexKeys(const std::uint8_t* newRecord, const std::uint8_t* oldRecord) {
  if (!HasTextIndexFields()) return false;
  TIndexSwitch text(*this, kTextIndex);
  const std::int32_t newIdentity = GetRecordAutoInc(newRecord);
  const std::int32_t oldIdentity = GetRecordAutoInc(oldRecord);
  const std::int32_t number = filebytes::GetI32(oldRecord + kRecLink);
  bool changed = false;
  for (const std::uint16_t field : TextIndexFieldNumbers()) {
    const TFieldDesc desc = GetTableFieldDesc(field);
    if (desc.Type() == eftString) {
      bool newBlank = true;
      bool oldBlank = true;
      const std::string fresh = StringValue(*this, field, newRecord, newBlank);
      const std::string old = StringValue(*this, field, oldRecord, oldBlank);
      if (newBlank && oldBlank) continue;
      // A blank side counts as empty text: going from NULL to a value adds all its words, and
      // going to NULL removes them.
      if (ReplaceWordKeys(field, newBlank ? std::string() : fresh, oldBlank ? std::string() : old, newIdentity,
                          oldIdentity, number)) {
        changed = true;
      }
    } else {
      ForEachChangedMemo(field, [&](const TBlobBuffer& blob) {
        // The buffer holds both versions of the memo: GetData the new text, GetSavedData the text
        // its present keys were built from.
        if (ReplaceWordKeys(field, BytesText(blob.GetData()), BytesText(blob.GetSavedData()), newIdentity,
                            oldIdentity, number)) {
          changed = true;
        }
      });
    }
  }
  return changed;
}

// A memo loses its keys here only if it is open and marked modified, with its stored text as the
// saved data; callers must arrange that before the call.
void TDataCursor::DeleteTextIndexKeys(const std::uint8_t* record) {
  if (!HasTextIndexFields()) return;
  TIndexSwitch text(*this, kTextIndex);
  const std::int32_t identity = GetRecordAutoInc(record);
  for (const std::uint16_t field : TextIndexFieldNumbers()) {
    const TFieldDesc desc = GetTableFieldDesc(field);
    if (desc.Type() == eftString) {
      bool blank = true;
      const std::string value = StringValue(*this, field, record, blank);
      if (!blank) RemoveWordKeys(field, value, identity);
    } else {
      ForEachChangedMemo(field, [&](const TBlobBuffer& blob) {
        RemoveWordKeys(field, BytesText(blob.GetSavedData()), identity);
      });
    }
  }
}

// --- Word tests ---------------------------------------------------------------------------

bool TDataCursor::TextSearch(std::uint16_t, std::string_view searchText, std::string_view columnText) {
  TLanguageStringList wanted;
  TLanguageStringList words;
  SplitTextIndexWords(searchText, true, wanted);
  SplitTextIndexWords(columnText, false, words);
  for (int i = 0; i < wanted.Count(); ++i) {
    const std::string& word = wanted.Strings(i);
    int index = 0;
    if (IsWildcardWord(word)) {
      const std::string prefix = word.substr(0, word.size() - 1);
      // The column's words still include its stop words, so a prefix can match one of them.
      if (!words.FindPrefix(prefix, index, static_cast<int>(prefix.size()))) return false;
      continue;
    }
    if (StopWords.Find(word, index)) continue;
    if (!words.Find(word, index)) return false;
  }
  return true;
}

// Adds up the occurrences of the wanted words. For "fo* dog" against "fox fox fog dog", the prefix
// gives 1 for fog and 2 for fox, dog gives 1, and the total is 4. A missing word adds nothing, and
// a word matched by both a prefix and its full form is counted for each.
std::int32_t TDataCursor::TextOccurs(std::uint16_t, std::string_view searchText, std::string_view columnText) {
  TLanguageStringList wanted;
  TLanguageStringList words;
  SplitTextIndexWords(searchText, true, wanted);
  SplitTextIndexWords(columnText, false, words);
  std::int64_t total = 0;
  for (int i = 0; i < wanted.Count(); ++i) {
    const std::string& word = wanted.Strings(i);
    int index = 0;
    if (IsWildcardWord(word)) {
      const std::string prefix = word.substr(0, word.size() - 1);
      // The search reports the first word of the prefix.
      if (!words.FindPrefix(prefix, index, static_cast<int>(prefix.size()))) continue;
      // Words sharing a prefix stand next to each other in the sorted list, so the first mismatch
      // ends the run.
      for (; index < words.Count() && CompareLocaleStrings(LanguageId, SortId, words.Strings(index), true,
                                                           static_cast<int>(prefix.size()), prefix) == 0;
           ++index) {
        total += words.Objects(index);
      }
      continue;
    }
    if (StopWords.Find(word, index)) continue;
    if (words.Find(word, index)) total += words.Objects(index);
  }
  // Summed in 64 bits and capped, so a very large total cannot turn negative.
  return static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

// --- Records from index 32 ----------------------------------------------------------------

void TDataCursor::TextWordRange(std::uint16_t fieldNumber, std::string_view word, bool prefix, std::uint8_t* low,
                                std::uint8_t* high) {
  TIndexSwitch text(*this, kTextIndex);
  BuildWordKey(fieldNumber, word, 0, low);
  std::memcpy(high, low, kTextKeyLength);
  // The fill keeps the prefix's characters (position: characters + 1).
  const auto filled = static_cast<std::uint16_t>(word.size() + 1);
  if (prefix) {
    FillKeyLowFrom(low, filled);
    FillKeyHighFrom(high, filled);
  }
  // Replaces the identity 0 set by BuildWordKey, so that the range spans the keys of whichever
  // records hold the word.
  std::memset(low + kTkIdentity, 0x00, kIdentitySuffixSize);
  std::memset(high + kTkIdentity, 0xFF, kIdentitySuffixSize);
}

bool TDataCursor::ScanTextWord(std::uint16_t fieldNumber, std::string_view word, bool prefix,
                               TRecordsBitmap& bitmap) {
  std::uint8_t low[kTextKeyLength];
  std::uint8_t high[kTextKeyLength];
  TextWordRange(fieldNumber, word, prefix, low, high);
  TIndexSwitch text(*this, kTextIndex);
  bitmap.SetRecordCount(GetRecordSlotCount());
  bool restart = false;
  do {
    ScanKeysIntoBitmap(low, high, restart, bitmap);
    // The number of record slots may have changed by the time a scan has to restart, so the bitmap
    // is sized anew.
    if (restart) bitmap.SetRecordCount(GetRecordSlotCount());
  } while (restart);
  return true;
}

// Returns false when the index cannot decide the search; the bitmap may be partly filled by then
// and must not be used. Otherwise it holds the records that contain each wanted word.
bool TDataCursor::TextSearchRecords(std::uint16_t fieldNumber, std::string_view searchText,
                                    TRecordsBitmap& bitmap) {
  if (!IsTextIndexField(fieldNumber) || IsRemote()) return false;
  TLanguageStringList wanted;
  SplitTextIndexWords(searchText, true, wanted);
  TReadBracket bracket(*this);
  bool constrained = false;
  std::unique_ptr<TRecordsBitmap> word = std::make_unique<TRecordsBitmap>();
  for (int i = 0; i < wanted.Count(); ++i) {
    const std::string& w = wanted.Strings(i);
    const bool prefix = IsWildcardWord(w);
    const std::string body = prefix ? w.substr(0, w.size() - 1) : w;
    int index = 0;
    if (!prefix && StopWords.Find(w, index)) continue;
    // A prefix also matches the text's stop words, which have no keys.
    if (prefix && StopWords.FindPrefix(body, index, static_cast<int>(body.size()))) return false;
    // The first word scanned fills the result itself; each later one goes into the spare bitmap
    // and is intersected with it.
    ScanTextWord(fieldNumber, body, prefix, constrained ? *word : bitmap);
    if (constrained) {
      // The two scans may have seen different slot counts, so the lengths are matched before
      // combining.
      word->SetRecordCount(bitmap.RecordCount);
      bitmap.AndBitmap(*word);
    }
    constrained = true;
  }
  // Only stop words: every text passes, NULL ones too, which the index
  // cannot list.
  return constrained;
}

// Collects the records where at least one wanted word occurs, those for which TextOccurs is above
// zero; the counts themselves are not returned.
bool TDataCursor::TextOccursRecords(std::uint16_t fieldNumber, std::string_view searchText,
                                    TRecordsBitmap& bitmap) {
  if (!IsTextIndexField(fieldNumber) || IsRemote()) return false;
  TLanguageStringList wanted;
  SplitTextIndexWords(searchText, true, wanted);
  TReadBracket bracket(*this);
  bitmap.SetRecordCount(GetRecordSlotCount());
  // Starts empty because the words are joined by OR. A search of nothing but stop words therefore
  // returns true with no records, in line with TextOccurs giving 0.
  bitmap.ClearAllRecords();
  std::unique_ptr<TRecordsBitmap> word = std::make_unique<TRecordsBitmap>();
  for (int i = 0; i < wanted.Count(); ++i) {
    const std::string& w = wanted.Strings(i);
    const bool prefix = IsWildcardWord(w);
    const std::string body = prefix ? w.substr(0, w.size() - 1) : w;
    int index = 0;
    if (!prefix && StopWords.Find(w, index)) continue;
    if (prefix && StopWords.FindPrefix(body, index, static_cast<int>(body.size()))) return false;
    ScanTextWord(fieldNumber, body, prefix, *word);
    word->SetRecordCount(bitmap.RecordCount);
    bitmap.OrBitmap(*word);
  }
  return true;
}

}  // namespace kiri
