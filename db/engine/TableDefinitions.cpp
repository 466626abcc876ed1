// Table definitions and table creation: the checks every table definition
// passes (also restructuring's new definitions), creating, deleting, renaming
// and emptying a table through a closed (or exclusive) cursor, reading a
// closed table's data header, the header checks of a first open, and the
// replacement of a cursor's descriptors.
//
// A failed check changes nothing on disk; names and the password may already
// have been trimmed in the caller's definition.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "db/engine/DataCursor.h"
#include "db/engine/FileBytes.h"
#include "db/engine/TableDefinitionRules.h"
#include "db/support/FileLayer.h"
#include "db/support/Names.h"
#include "db/support/Scramble.h"
#include "db/support/ValueConvert.h"

namespace kiri {

namespace {

constexpr int kMaxPasswordLength = 15;
constexpr int kMinBlobBlockSize = 64;
constexpr std::uint8_t kMaxDefinedSecondaryCount = 32;
constexpr std::string_view kTableExtension = ".DAT";

bool StartsLikeIdentifier(std::string_view upper) {
  return !upper.empty() && IsIdentStartChar(static_cast<unsigned char>(upper[0]));
}

// ASCII letters upper-cased, two-byte characters kept whole: index names
// compare so in the index file too.
std::string UpperIndexName(std::string_view name) {
  std::string s = TrimName(name);
  for (std::size_t i = 0; i < s.size(); i += CharLenAt(s, i)) {
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
  }
  return s;
}

bool IsMemo(const TFieldDesc& field) { return field.Type() == eftBlob && field.SubType() == estMemo; }

bool AllZero(const TCharSet& set) {
  return std::all_of(set.Bytes.begin(), set.Bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// --- Index field lists -------------------------------------------------------------------

bool SameIndexName(std::string_view a, std::string_view b) { return UpperIndexName(a) == UpperIndexName(b); }

TIndexFieldList WalkIndexFields(const TDataCursor& cursor, const TIndexDesc& desc, TIndexFieldRules rules,
                                std::string_view indexName, const TFieldLookup& fieldOf) {
  TIndexFieldList list;
  int keyBytes = 0;
  for (int j = 0; j < kMaxIndexFields; ++j) {
    const std::uint16_t number = desc.FieldNumber(j);
    if (number == 0) {
      if (j < kMaxIndexFields - 1 && desc.FieldNumber(j + 1) != 0) cursor.Raise(KIRI_INVALIDIDXDESC, "0", indexName);
      break;
    }
    TFieldDesc field;
    if (!fieldOf(number, field)) {
      if (rules == TIndexFieldRules::LenientPrimary) break;
      cursor.Raise(KIRI_INVALIDIDXDESC, std::to_string(number), indexName);
    }
    if (rules == TIndexFieldRules::FullText) {
      if (field.Type() != eftString && !IsMemo(field)) cursor.Raise(KIRI_SEARCHCOLREQD, field.Name(), indexName);
    } else {
      if (field.Type() == eftBlob) cursor.Raise(KIRI_SEARCHCOLREQD, field.Name(), indexName);
      keyBytes += GetKeySize(field.TypeDesc()) + 1;
    }
    ++list.Count;
  }
  list.KeyBytes = static_cast<std::uint16_t>(keyBytes);
  return list;
}

void ClearFieldsAfter(TIndexDesc& desc, int count) {
  for (int j = count; j < kMaxIndexFields; ++j) {
    desc.SetFieldNumber(j, 0);
    desc.Bytes[kIdFieldDescending + j] = 0;
  }
}

// --- State checks ------------------------------------------------------------------------

void TDataCursor::RequireExclusive() const {
  if (!Exclusive) Raise(KIRI_NEEDEXCLACCESS);
}

void TDataCursor::RequireWritable() const {
  if (ReadOnly) Raise(KIRI_OSEACCES);
}

void TDataCursor::RequireClosed() const {
  if (Open_) Raise(KIRI_TABLEOPEN);
}

void TDataCursor::VerifyTable() {
  if (Table && !IsRemote()) Table->VerifyHeaders();
}

// --- Definition checks -------------------------------------------------------------------

void TDataCursor::ValidateTableDefinition(TTableDefinition& definition) {
  if (definition.Encrypted) {
    definition.Password = TrimName(definition.Password);
    const std::size_t length = definition.Password.size();
    if (length < 1 || length > kMaxPasswordLength) Raise(KIRI_INVALIDPASSWORD);
  }
  if (definition.LanguageId != 0 && !IsLocaleInstalled(MakeLocaleId(definition.LanguageId, definition.SortId))) {
    Raise(KIRI_CANNOTLOADLDDRV);
  }
  // A table has at least one field: the data file refuses an empty one too.
  if (definition.Fields.empty() || definition.Fields.size() > kMaxFieldCount || definition.LastAutoInc < -1) {
    Raise(KIRI_FLDLIMIT);
  }
  if (definition.SecondaryCount > kMaxDefinedSecondaryCount) Raise(KIRI_INDEXLIMIT);
  if (definition.BlobBlockSize < kMinBlobBlockSize) Raise(KIRI_BLOBLIMIT);
  const int count = static_cast<int>(definition.Fields.size());
  ValidateFieldDescs(definition.LanguageId, definition.SortId, definition.Fields.data(), count, false, true);
  ValidateIndexDescs(definition.Indexes.data(), definition.SecondaryCount, definition.Fields.data(), count,
                     definition.NoPrimaryKeyAllowed);
}

void TDataCursor::ValidateFieldDescs(TLanguageId languageId, TSortId sortId, TFieldDesc* descs, int count,
                                     bool computedAllowed, bool assignOffsets) {
  // Names and numbers are compared among all descriptors, so both are counted first.
  std::vector<std::string> uppers(static_cast<std::size_t>(count));
  std::map<std::string, int> nameUses;
  std::map<std::uint16_t, int> numberUses;
  for (int i = 0; i < count; ++i) {
    TFieldDesc& desc = descs[i];
    desc.SetName(TrimName(desc.Name()));
    std::string upper = desc.Name();
    LocaleUpperCase(languageId, sortId, upper);
    ++nameUses[upper];
    ++numberUses[desc.FieldNumber()];
    uppers[static_cast<std::size_t>(i)] = std::move(upper);
  }
  std::int64_t offset = kRecordPrefixSize;
  bool autoIncSeen = false;
  for (int i = 0; i < count; ++i) {
    TFieldDesc& desc = descs[i];
    const std::string name = desc.Name();
    const std::string& upper = uppers[static_cast<std::size_t>(i)];
    if (!StartsLikeIdentifier(upper) || nameUses[upper] > 1) Raise(KIRI_INVALIDFIELDNAME, name);
    if (numberUses[desc.FieldNumber()] > 1) Raise(KIRI_INVALIDFLDTYPE, name);

    TFieldTypeDesc type = desc.TypeDesc();
    if (type.Type == eftNone) Raise(KIRI_INVALIDFLDTYPE, name);
    const bool sized = type.Type == eftString || type.Type == eftBytes || type.Type == eftVarBytes;
    if (sized) {
      if (type.Size < 1 || type.Size > kMaxFieldSize) Raise(KIRI_INVALIDFLDTYPE, name);
    } else {
      type.Size = 0;
    }
    for (const std::string& text : {desc.Default(), desc.Minimum(), desc.Maximum()}) {
      if (!IsValidValueText(text.c_str(), type.Type)) Raise(KIRI_INVALIDVCHKSTRUCT, name);
    }
    if (desc.Computed() && !computedAllowed) Raise(KIRI_INVALIDFLDTYPE, name);
    if (type.Type != eftBcd) type.Decimals = 0;
    SetStoredSize(type);
    SetStoredDecimals(type);
    desc.SetTypeDesc(type);

    if (desc.Computed() || !assignOffsets) continue;
    if (desc.IsAutoInc()) {
      // Every auto-increment field would live in the same four bytes.
      if (autoIncSeen) Raise(KIRI_INVALIDFLDTYPE, name);
      autoIncSeen = true;
      desc.SetOffset(kRecAutoInc);
      continue;
    }
    // Offsets are 16-bit: a record beyond the largest record size cannot be laid out.
    if (offset + type.StoredSize + 1 > kMaxRecordSize) Raise(KIRI_RECTOOBIG);
    desc.SetOffset(static_cast<std::uint16_t>(offset));
    offset += type.StoredSize + 1;
  }
}

void TDataCursor::ValidateIndexDescs(TIndexDesc* slots, int secondaryCount, const TFieldDesc* fields,
                                     int fieldCount, bool noPrimaryKeyAllowed) {
  if (secondaryCount > kMaxSecondaryIndexes) Raise(KIRI_INDEXLIMIT);
  const TFieldLookup fieldOf = [fields, fieldCount](std::uint16_t number, TFieldDesc& field) {
    for (int i = 0; i < fieldCount; ++i) {
      if (fields[i].FieldNumber() == number) {
        field = fields[i];
        return true;
      }
    }
    return false;
  };
  for (int i = 0; i <= secondaryCount; ++i) {
    TIndexDesc& desc = slots[i];
    const bool primary = i == 0;
    if (primary) {
      desc.SetName("");
      desc.SetFlag(kIdUnique, true);
    } else {
      desc.SetName(TrimName(desc.Name()));
      const std::string name = desc.Name();
      if (!StartsLikeIdentifier(UpperIndexName(name))) Raise(KIRI_INVALIDINDEXNAME, {}, name);
      for (int j = 1; j <= secondaryCount; ++j) {
        if (j != i && SameIndexName(slots[j].Name(), name)) Raise(KIRI_INDEXEXISTS, {}, name);
      }
    }
    const std::string name = desc.Name();
    const bool lenient = primary && noPrimaryKeyAllowed;
    const TIndexFieldList list = WalkIndexFields(
        *this, desc, lenient ? TIndexFieldRules::LenientPrimary : TIndexFieldRules::Ordinary, name, fieldOf);
    if (list.KeyBytes > kMaxKeyFieldBytes || (list.KeyBytes == 0 && !lenient)) Raise(KIRI_INVALIDKEY, {}, name);
    const std::uint16_t keyLength =
        list.KeyBytes == 0 ? 0 : static_cast<std::uint16_t>(list.KeyBytes + (desc.Unique() ? 0 : kIdentitySuffixSize));
    // An unknown field ends a lenient list: the numbers after it go, so that
    // the stored descriptor lists exactly its counted fields.
    ClearFieldsAfter(desc, list.Count);
    desc.Bytes[kIdFieldCount] = list.Count;
    desc.SetKeyLength(keyLength);
    desc.SetRootPage(0);
    desc.SetFreeListHead(0);
    desc.SetTextParamsPage(0);
  }
  TIndexDesc& text = slots[kTextIndex];
  const TIndexFieldList list = WalkIndexFields(*this, text, TIndexFieldRules::FullText, text.Name(), fieldOf);
  ClearFieldsAfter(text, list.Count);
  text.Bytes[kIdFieldCount] = list.Count;
  text.SetKeyLength(kTextKeyLength);
  text.SetRootPage(0);
  text.SetFreeListHead(0);
  text.SetTextParamsPage(0);
}

// --- Whole-table operations --------------------------------------------------------------

void TDataCursor::CreateTable(TTableDefinition& definition) {
  // An open cursor keeps its own table; it cannot become another table's creator.
  RequireClosed();
  RequireExclusive();
  RequireWritable();
  definition.LastAutoInc = 0;
  ValidateTableDefinition(definition);
  // A stored table numbers its fields by position (its first open checks so).
  // Restructuring creates its new table with the old numbers and renumbers
  // it after the copy.
  if (!Restructuring) {
    for (std::size_t i = 0; i < definition.Fields.size(); ++i) {
      const TFieldDesc& field = definition.Fields[i];
      if (field.FieldNumber() != i + 1) Raise(KIRI_INVALIDFLDTYPE, field.Name());
    }
  }
  if (IsRemote()) return RemoteCreateTable(definition);
  if (!definition.Overwrite && Directory.TableExists(TableName, InMemory)) Raise(KIRI_TABLEEXISTS);

  TTableFilesDefinition files;
  files.Fields = definition.Fields;
  files.Indexes.assign(definition.Indexes.begin(), definition.Indexes.begin() + definition.SecondaryCount + 1);
  files.TextIndex = definition.Indexes[kTextIndex];
  files.LanguageId = definition.LanguageId;
  files.SortId = definition.SortId;
  files.BlobBlockSize = definition.BlobBlockSize;
  files.Description = definition.Description;
  files.Password = definition.Encrypted ? definition.Password : std::string();
  files.Encrypted = definition.Encrypted;
  files.UserMajorVersion = definition.UserMajorVersion;
  files.UserMinorVersion = definition.UserMinorVersion;

  TDataTable* created = nullptr;
  const std::int32_t result = Directory.CreateSharedTable(TableName, InMemory, IsTemporaryTable, files, created);
  if (result < 0) Raise(static_cast<TEngineErrorCode>(-result));
  // The cursor is attached to the new table until the creation ends; the
  // close writes the new files out.
  Table = created;
  auto detach = [this](bool discard) {
    TDataTable* table = Table;
    Table = nullptr;
    const std::int32_t closed = Directory.CloseSharedTable(table, discard, IsSqlSource, IsResultTable);
    if (closed < 0) Raise(static_cast<TEngineErrorCode>(-closed));
  };
  try {
    // The defaults, with the given list and each given set that is not empty
    // in their place. Defaults need nothing stored: an index file without a
    // parameter chain uses them.
    TLanguageStringList stopWords(definition.LanguageId, definition.SortId);
    TCharSet spaces;
    TCharSet includes;
    GetDefaultTextIndexSettings(stopWords, spaces, includes);
    if (definition.StopWords) {
      stopWords.Clear();
      stopWords.AddStrings(*definition.StopWords);
    }
    if (!AllZero(definition.SpaceChars)) spaces = definition.SpaceChars;
    if (!AllZero(definition.IncludeChars)) includes = definition.IncludeChars;
    SetTextIndexParams(&stopWords, spaces, includes);
    WriteTextIndexParams();
  } catch (...) {
    TextParamsLoaded = TextParamsChanged = false;
    try {
      detach(true);
    } catch (...) {
      // The creation's own error is the one reported.
    }
    throw;
  }
  // The parameters belong to the new table; this cursor opens it afresh.
  TextParamsLoaded = TextParamsChanged = false;
  detach(false);
}

void TDataCursor::DeleteTable() {
  RequireClosed();
  if (IsRemote()) return RemoteTableRequest(REQUEST_DELETETABLE);
  // An encrypted table is deleted only by a user who has its password.
  GetDataHeader();
  const std::int32_t result = Directory.DeleteSharedTable(TableName, InMemory);
  if (result < 0) Raise(static_cast<TEngineErrorCode>(-result));
}

void TDataCursor::RenameTable(std::string_view newName) {
  RequireClosed();
  if (IsRemote()) return RemoteTableRequest(REQUEST_RENAMETABLE, newName);
  GetDataHeader();
  const std::int32_t result = Directory.RenameSharedTable(TableName, newName, false, InMemory);
  if (result < 0) Raise(static_cast<TEngineErrorCode>(-result));
}

void TDataCursor::EmptyTable() {
  RequireExclusive();
  RequireWritable();
  // Emptying works on the open table (an exclusive cursor that is closed has none).
  if (!Table || !Open_) Raise(KIRI_NEEDEXCLACCESS);
  if (IsRemote()) return RemoteEmptyTable();
  // Emptying the index file drops the full-text parameter chain: parameters of
  // the table's own are kept by the cursor and written again at its close.
  if (Table->GetIndexFile().GetTextParamsPageNumber() != 0) {
    LoadTextIndexParams();
    TextParamsChanged = true;
  }
  Table->EmptyFiles();
  RefreshRange();
  SetToBegin();
}

std::array<std::uint8_t, kDatHeaderSize> TDataCursor::GetDataHeader() {
  if (Table) return Table->CopyHeader();
  if (IsRemote()) return RemoteGetDataHeader();
  std::array<std::uint8_t, kDatHeaderSize> header{};
  TFileHandler file;
  file.SetFileName(Directory.Path + ChangeOrAppendFileExt(TableName, kTableExtension, kTableExtension));
  file.SetInMemory(InMemory);
  file.SetReadOnly(true);
  // The file layer names the file as its table; the cursor's names are the
  // context here, the file name the extra text.
  auto relay = [&](const EKiriEngineError& e) { Raise(e.ErrorCode, {}, {}, file.GetFileName()); };
  try {
    file.OpenFile();
  } catch (const EKiriEngineError& e) {
    relay(e);
  }
  try {
    if (file.ReadAt(0, header.data(), kDatHeaderSize) != kDatHeaderSize) Raise(KIRI_READERR, {}, {}, file.GetFileName());
    file.CloseFile();
  } catch (...) {
    try {
      file.CloseFile();
    } catch (...) {
    }
    throw;
  }
  if (header[kDhFormat] != kDataFileFormat) {
    const std::uint8_t format = header[kDhFormat];
    header.fill(0);
    header[kDhFormat] = format;
    return header;
  }
  if (header[kDhEncrypted] != 0) {
    std::string password = filebytes::GetShortString(&header[kDhPassword], kDhPasswordRoom);
    UnscrambleBuffer(password.data(), static_cast<std::int32_t>(password.size()),
                     Directory.Session.GetFileSettings().Seeds.B);
    while (!Directory.Session.PasswordExists(password)) {
      if (!RequestPassword()) Raise(KIRI_NOTSUFFTABLERIGHTS);
    }
  }
  return header;
}

// --- Descriptors of a cursor -------------------------------------------------------------

void TDataCursor::SetFieldDescs(int count, const TFieldDesc* descs) {
  std::vector<TFieldDesc> copies(descs, descs + count);
  ValidateFieldDescs(LanguageId, SortId, copies.data(), count, true, false);
  FreeFieldDescs();
  FieldDescs = std::move(copies);
  ComputedExpressions.assign(static_cast<std::size_t>(count), nullptr);
  FieldCount = static_cast<std::uint16_t>(count);
  HasValidityChecks = HasDefaults = HasAutoIncField = HasComputedFields = false;
  std::int64_t recordSize = RecordSize;
  for (TFieldDesc& desc : FieldDescs) {
    if (desc.IsAutoInc()) HasAutoIncField = true;
    if (desc.Required() || !desc.Minimum().empty() || !desc.Maximum().empty()) HasValidityChecks = true;
    if (!desc.Default().empty()) HasDefaults = true;
    if (!desc.Computed()) continue;
    // A computed field lives behind the stored record in the cursor's buffers.
    if (recordSize + desc.StoredSize() + 1 > kMaxRecordSize) Raise(KIRI_RECTOOBIG, desc.Name());
    desc.SetOffset(static_cast<std::uint16_t>(recordSize));
    recordSize += desc.StoredSize() + 1;
    HasComputedFields = true;
  }
  RecordSize = static_cast<std::uint16_t>(recordSize);
}

void TDataCursor::UpdateFieldOrigins() {
  const std::string database = IsRemote() ? GetDatabaseName() : Directory.Path;
  std::int64_t recordSize = RecordSize;
  for (TFieldDesc& desc : FieldDescs) {
    if (desc.Computed()) {
      if (recordSize + desc.StoredSize() + 1 > kMaxRecordSize) Raise(KIRI_RECTOOBIG, desc.Name());
      desc.SetOffset(static_cast<std::uint16_t>(recordSize));
      recordSize += desc.StoredSize() + 1;
    }
    filebytes::PutShortString(&desc.Bytes[kFdOrigin], kFdOriginRoom, TableName + "." + desc.Name());
    filebytes::PutU16(&desc.Bytes[kFdOriginFieldNumber], desc.FieldNumber());
    filebytes::PutShortString(&desc.Bytes[kFdOriginDatabase], kFdOriginRoom, database);
  }
  RecordSize = static_cast<std::uint16_t>(recordSize);
}

bool TDataCursor::IndexExists(std::string_view name) const { return Table && Table->IndexNameExists(name); }

}  // namespace kiri
