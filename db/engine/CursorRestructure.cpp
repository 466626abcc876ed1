// Table restructuring: a table gets a new definition and keeps its data.
//
// Three ways, the least work that reaches the definition:
//  - texts only: names, descriptions, limits, defaults, the password,
//    description, user versions and the last auto-increment value change in
//    the headers; no record moves and no backup is made;
//  - index rebuild: when only indexes (or the full-text settings) change, the
//    .IDX file is copied to .IBK, the changed indexes are emptied, redefined
//    and built again from the records in place; a failure or a stop copies
//    .IBK back, so the table keeps its old indexes. The data file is written
//    only when the handler agrees to give up records; it is copied aside
//    first and comes back with the index file on a failure;
//  - full copy: a new table is created in the work database (the session's
//    private folder, or the in-memory database), every record is copied and
//    converted into it, the new table is moved into the table's folder under
//    a temporary name (a copy of its files where a rename cannot work), and
//    then the files change places: the old table's files become its backups
//    (.DBK, .IBK, .BBK; with the no-backup flag a second temporary name,
//    deleted at the end), and the new table takes the old name. Each of those
//    renames is undone when a later one fails, so the table under the old
//    name is always a whole table: the old one until the last rename, the new
//    one after it. A new table that does not make it is deleted, in the work
//    database or in the table's folder.
//
// Fields are matched by number: a new descriptor that carries an old field's
// number receives its values. The new table numbers its fields by position;
// the index definitions are mapped onto those positions before it is created
// (so the new table needs no renumbering after the copy).
//
// Records that cannot be carried over go to the cursor's data-loss handler,
// which answers whether to go on (the record or value is then given up).
// Without a handler nothing is given up: the restructure stops with the
// cause's error (9729 with the index name for a key, 9730-9732 for a validity
// check, 10000 with the field's name for a field that would be lost or a value
// that does not convert) and the old table stays as it was.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/FileBytes.h"
#include "db/engine/IndexMaintenance.h"
#include "db/support/Names.h"
#include "db/support/ValueConvert.h"

namespace kiri {

namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool AllZeroSet(const TCharSet& set) {
  return std::all_of(set.Bytes.begin(), set.Bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// A field of the list by number; nullptr when none carries it.
const TFieldDesc* FieldOfNumber(const std::vector<TFieldDesc>& fields, std::uint16_t number) {
  for (const TFieldDesc& field : fields) {
    if (field.FieldNumber() == number) return &field;
  }
  return nullptr;
}

// An engine-form name of a table's file with another extension.
std::string TableFileName(const std::string& base, std::string_view extension) {
  return ChangeOrAppendFileExt(base, ".DAT", extension);
}

}  // namespace

bool TDataCursor::FieldDefinitionChanged(const TFieldDesc& old, const TFieldDesc& fresh) {
  if (old.FieldNumber() != fresh.FieldNumber() || old.Type() != fresh.Type() || old.SubType() != fresh.SubType() ||
      old.StoredSize() != fresh.StoredSize() || old.Bytes[kFdStoredDecimals] != fresh.Bytes[kFdStoredDecimals] ||
      old.Required() != fresh.Required() || old.CharacterCase() != fresh.CharacterCase()) {
    return true;
  }
  return !SameText(old.Default(), fresh.Default()) || !SameText(old.Minimum(), fresh.Minimum()) ||
         !SameText(old.Maximum(), fresh.Maximum());
}

bool TDataCursor::IndexDefinitionChanged(const TIndexDesc& current, const TIndexDesc& fresh,
                                         const std::vector<TFieldDesc>& fields) const {
  if (current.KeyLength() != fresh.KeyLength() || current.FieldCount() != fresh.FieldCount()) return true;
  for (int offset : {kIdDescending, kIdCaseInsensitive, kIdUnique, kIdCompression}) {
    if (current.Bytes[offset] != fresh.Bytes[offset]) return true;
  }
  for (int j = 0; j < fresh.FieldCount() && j < kMaxIndexFields; ++j) {
    const std::uint16_t number = fresh.FieldNumber(j);
    const TFieldDesc* field = FieldOfNumber(fields, number);
    if (!field) Raise(KIRI_OUTOFRANGE, std::to_string(number));
    if (current.FieldNumber(j) != number) return true;
    TFieldDesc old;
    if (!Table || !Table->FindFieldDescByNumber(number, old) || FieldDefinitionChanged(old, *field)) return true;
  }
  return false;
}

void TDataCursor::MapIndexFieldNumbers(TIndexDesc& desc, const std::vector<TFieldDesc>& fields) const {
  for (int j = 0; j < desc.FieldCount() && j < kMaxIndexFields; ++j) {
    const std::uint16_t number = desc.FieldNumber(j);
    const TFieldDesc* field = FieldOfNumber(fields, number);
    if (!field) Raise(KIRI_OUTOFRANGE, std::to_string(number));
    desc.SetFieldNumber(j, static_cast<std::uint16_t>(field - fields.data() + 1));
  }
}

void TDataCursor::BackupIndexFile() {
  RequireExclusive();
  RequireWritable();
  if (!Table || !Open_) Raise(KIRI_NEEDEXCLACCESS);
  Table->BackupIndexFile();
}

void TDataCursor::RestoreIndexFile(bool keepCurrent, bool deleteBackup) {
  RequireExclusive();
  if (!Table || !Open_) Raise(KIRI_NEEDEXCLACCESS);
  if (!keepCurrent) {
    // What the caches hold belongs to the index being given up: never written.
    Table->DropBuffers(true, false);
  }
  Table->RestoreIndexFile(keepCurrent, deleteBackup);
  if (keepCurrent) return;
  Table->DropBuffers(true, true);
  TextParamsLoaded = TextParamsChanged = false;
  if (CurrentIndex != kNoIndex) LoadIndexDesc(CurrentIndex);
}

void TDataCursor::ReplaceIndexDesc(std::uint8_t index, const TIndexDesc& desc) {
  Table->ReplaceIndexDesc(index, desc);
  if (CurrentIndex == index) LoadIndexDesc(index);
}

void TDataCursor::RenameIndexFields(std::uint8_t index, const TIndexDesc& desc) {
  Table->UpdateIndexNameAndFields(index, desc);
  if (CurrentIndex == index) LoadIndexDesc(index);
}

bool TDataCursor::RestructureTable(TTableDefinition& definition, bool noBackup) {
  RequireClosed();
  RequireExclusive();
  RequireWritable();

  // The new fields are numbered by position; the indexes follow them. The
  // old numbers stay known for matching the values.
  std::vector<std::uint16_t> oldNumbers;
  std::map<std::uint16_t, std::uint16_t> positionOf;
  for (std::size_t i = 0; i < definition.Fields.size(); ++i) {
    const std::uint16_t number = definition.Fields[i].FieldNumber();
    oldNumbers.push_back(number);
    if (number != 0) positionOf.emplace(number, static_cast<std::uint16_t>(i + 1));
  }
  TTableDefinition fresh = definition;
  for (int i = 0; i <= fresh.SecondaryCount; ++i) MapIndexFieldNumbers(fresh.Indexes[static_cast<std::size_t>(i)], fresh.Fields);
  MapIndexFieldNumbers(fresh.Indexes[kTextIndex], fresh.Fields);
  for (std::size_t i = 0; i < fresh.Fields.size(); ++i)
    fresh.Fields[i].SetFieldNumber(static_cast<std::uint16_t>(i + 1));
  ValidateTableDefinition(fresh);
  // A remote table is restructured by the server, from the definition as given.
  if (IsRemote()) return RemoteRestructureTable(definition, noBackup);

  Open();
  const TDataLostEvent handler = OnDataLost;
  struct TCloseAtEnd {
    TDataCursor& Cursor;
    ~TCloseAtEnd() {
      try {
        Cursor.Close(true);
      } catch (...) {
      }
    }
  } closeAtEnd{*this};

  // Settings not given keep the table's own.
  if (fresh.LastAutoInc < 0) fresh.LastAutoInc = GetLastAutoInc();
  LoadTextIndexParams();
  TStringList currentWords;
  currentWords.AddStrings(StopWords);
  if (!fresh.StopWords) fresh.StopWords = &currentWords;
  if (AllZeroSet(fresh.SpaceChars)) fresh.SpaceChars = SpaceChars;
  if (AllZeroSet(fresh.IncludeChars)) fresh.IncludeChars = IncludeChars;

  // --- The choice ---
  bool copy = fresh.Encrypted != IsEncrypted() || fresh.BlobBlockSize != GetBlobBlockSize() ||
              fresh.LanguageId != LanguageId || fresh.SortId != SortId || fresh.Fields.size() != FieldCount;
  for (std::size_t i = 0; !copy && i < fresh.Fields.size(); ++i) {
    TFieldDesc renumbered = fresh.Fields[i];
    renumbered.SetFieldNumber(oldNumbers[i]);
    copy = FieldDefinitionChanged(GetTableFieldDescByPosition(static_cast<std::uint16_t>(i + 1)), renumbered);
  }
  if (!copy) {
    // The fields stay what they are: the definition in the table's own
    // numbering (positions back to the numbers the fields carry).
    TTableDefinition inPlace = fresh;
    for (std::size_t i = 0; i < inPlace.Fields.size(); ++i) inPlace.Fields[i].SetFieldNumber(oldNumbers[i]);
    auto toTableNumbers = [&](TIndexDesc& desc) {
      for (int j = 0; j < desc.FieldCount() && j < kMaxIndexFields; ++j)
        desc.SetFieldNumber(j, oldNumbers[static_cast<std::size_t>(desc.FieldNumber(j) - 1)]);
    };
    for (int i = 0; i <= inPlace.SecondaryCount; ++i) toTableNumbers(inPlace.Indexes[static_cast<std::size_t>(i)]);
    toTableNumbers(inPlace.Indexes[kTextIndex]);
    if (IndexesChanged(inPlace)) return RebuildIndexes(inPlace, noBackup);
    ApplyDefinitionTexts(inPlace);
    FlushBuffers(true, false, true, true, false);
    return true;
  }

  // --- Full copy ---
  const std::string oldName = TableName;
  const bool addedPassword = fresh.Encrypted && !Directory.Session.PasswordExists(fresh.Password);
  if (addedPassword) Directory.Session.AddPassword(fresh.Password);
  struct TPasswordAtEnd {
    TDataSession& Session;
    std::string Password;
    bool Added;
    ~TPasswordAtEnd() {
      if (Added) Session.RemovePassword(Password);
    }
  } passwordAtEnd{Directory.Session, fresh.Password, addedPassword};

  // The work database: the session's private folder; an in-memory table (its
  // files have no folder) and a session without a private folder work in the
  // table's own database. Released at the end, after the second cursor.
  struct TWorkDatabase {
    TDataSession& Session;
    TDataDirectory* Work = nullptr;
    ~TWorkDatabase() {
      if (Work) Session.CloseDatabase(Work, false);
    }
  } workDatabase{Directory.Session};
  TDataDirectory* workIn = &Directory;
  if (!InMemory && !TrimName(Directory.Session.GetPrivateDir()).empty()) {
    workIn = &dynamic_cast<TDataDirectory&>(
        Directory.Session.OpenDatabase("Private", Directory.Session.GetPrivateDir(), false));
    workDatabase.Work = workIn;
  }
  TDataDirectory& work = *workIn;
  const std::string workName = ExtractBareFileName(work.GetTempTableName(InMemory), ".DAT");
  // The new table's name in the table's folder once it has moved in.
  std::string newName = workName;
  bool movedIn = &work == &Directory;

  TDataCursor target(work);
  target.SetTableName(workName);
  target.SetExclusive(true);
  target.SetInMemory(InMemory);
  bool created = false;
  auto dropWork = [&] {
    try {
      target.Close(true);
    } catch (...) {
    }
    if (!created) return;
    try {
      if (movedIn) {
        Directory.DeleteSharedTable(newName, InMemory);
      } else {
        work.DeleteSharedTable(workName, InMemory);
      }
    } catch (...) {
    }
  };

  bool completed = true;
  try {
    TTableDefinition creation = fresh;
    creation.Overwrite = true;
    target.CreateTable(creation);
    created = true;
    target.Open();
    target.SetSuppressAutoInc(true);

    bool stopAsking = false;
    bool goOn = true;
    // A record or value given up only with the handler's consent.
    auto lose = [&](TDataLossCause cause, std::string_view context, auto&& raise) {
      if (!handler) raise();
      if (!stopAsking) {
        bool answer = true;
        DoDataLost(cause, context, answer, stopAsking);
        goOn = answer;
      }
      return goOn;
    };
    auto raiseField = [&](const std::string& name) { return [this, name] { Raise(KIRI_INVALIDFLDTYPE, name); }; };

    const std::int32_t slots = GetRecordSlotCount();
    const std::uint16_t recordSize = Table->GetRecordSize();
    std::vector<std::uint8_t> image(recordSize);
    std::vector<std::uint8_t> record(target.GetRecordSize());
    TProgressSteps progress(GetProgressPercentStep());
    for (std::int32_t n = 1; n <= slots && completed; ++n) {
      TRecord* stored = Table->GetRecord(n, TMissCheck::NoCheck, true, kReadForward);
      std::copy_n(stored->GetBuffer(), recordSize, image.begin());
      ReleaseRecord(stored);
      if (image[kRecState] == 0) {
        target.InitRecordDefaults(record.data());
        bool keep = true;
        for (std::uint16_t position = 1; position <= FieldCount && keep; ++position) {
          const TFieldDesc old = GetTableFieldDescByPosition(position);
          if (old.IsAutoInc()) continue;  // bytes 5-8 go over whole below
          const auto found = positionOf.find(old.FieldNumber());
          bool blank = true;
          std::uint8_t value[kValueBufferSize + 8] = {};
          ReadFieldValue(old, image.data(), blank, value);
          if (found == positionOf.end()) {
            if (!blank && !lose(dlFieldDeletion, old.Name(), raiseField(old.Name()))) keep = completed = false;
            continue;
          }
          if (blank) continue;
          const std::uint16_t to = found->second;
          const TFieldDesc desc = target.GetFieldDescByPosition(to);
          if (old.Type() == eftBlob) {
            if (desc.Type() != eftBlob) {
              if (!lose(dlFieldConversion, old.Name(), raiseField(old.Name()))) keep = completed = false;
              continue;
            }
            std::int32_t size = 0;
            if (const std::uint16_t code = OpenBlob(position, image.data(), false, true, false, kBlobOpenRead, size)) {
              Raise(static_cast<TEngineErrorCode>(code), old.Name());
            }
            std::vector<std::uint8_t> contents(static_cast<std::size_t>(std::max(size, 0)));
            std::int32_t copied = 0;
            const std::uint16_t read = GetBlob(position, image.data(), true, 0, size, contents.data(), copied);
            FreeBlob(position, image.data(), true, false);
            if (read != 0 && read != KIRI_ENDOFBLOB) Raise(static_cast<TEngineErrorCode>(read), old.Name());
            std::int32_t opened = 0;
            std::uint16_t code = target.OpenBlob(to, record.data(), false, false, true, kBlobOpenWrite, opened);
            if (code == 0) code = target.PutBlob(to, record.data(), false, 0, copied, contents.data());
            if (code != 0) Raise(static_cast<TEngineErrorCode>(code), desc.Name());
            continue;
          }
          if (desc.IsAutoInc()) continue;
          if (!ConvertFieldValue(old.Type(), old.StoredSize(), old.Bytes[kFdStoredDecimals], value,
                                 desc.Bytes[kFdStoredDecimals], desc.StoredSize(), desc.Type())) {
            if (!lose(dlFieldConversion, old.Name(), raiseField(old.Name()))) {
              keep = completed = false;
              continue;
            }
          }
          target.PutField(to, record.data(), value);
        }
        if (keep) {
          std::memcpy(record.data() + kRecAutoInc, image.data() + kRecAutoInc, 4);
          try {
            target.AppendRecord(record.data(), false);
          } catch (const EKiriEngineError& e) {
            target.FreeAllBlobs(true, false);
            TDataLossCause cause = dlUnknown;
            std::string context;
            if (e.ErrorCode == KIRI_KEYVIOL) {
              cause = dlKeyViolation;
              context = e.ContextIndex;
            } else if (e.ErrorCode == KIRI_MINVALERR || e.ErrorCode == KIRI_MAXVALERR || e.ErrorCode == KIRI_REQDERR) {
              cause = dlValidityCheckFail;
              context = e.ContextField;
            }
            if (!lose(cause, context, [] { throw; })) completed = false;
          }
        } else {
          target.FreeAllBlobs(true, false);
        }
      }
      if (const int percent = progress.Advance(n, slots); percent >= 0) {
        DoRestructureProgress(static_cast<std::uint16_t>(percent));
      }
    }
    if (completed) {
      if (target.GetLastAutoInc() < fresh.LastAutoInc) target.SetLastAutoInc(fresh.LastAutoInc);
      if (const int percent = progress.Finish(); percent >= 0) {
        DoRestructureProgress(static_cast<std::uint16_t>(percent));
      }
    }
    target.Close();
  } catch (...) {
    dropWork();
    throw;
  }
  Close(true);
  if (!completed) {
    dropWork();
    return false;
  }

  auto check = [this](std::int32_t result) {
    if (result < 0) Raise(static_cast<TEngineErrorCode>(-result));
  };
  // --- The new table moves into the table's folder ---
  if (!movedIn) {
    try {
      newName = ExtractBareFileName(Directory.GetTempTableName(InMemory), ".DAT");
      MoveTableFiles(work, workName, Directory.Path + newName);
      movedIn = true;
    } catch (...) {
      dropWork();
      throw;
    }
  }

  // --- The files change places ---
  // Old table aside (to its backups, or a second temporary name), then the new
  // one under the old name; a failed step undoes the ones before it.
  const std::string asideName = noBackup ? ExtractBareFileName(Directory.GetTempTableName(InMemory), ".DAT") : oldName;
  try {
    check(Directory.RenameSharedTable(oldName, asideName, !noBackup, InMemory));
  } catch (...) {
    dropWork();
    throw;
  }
  try {
    check(Directory.RenameSharedTable(newName, oldName, false, InMemory));
  } catch (...) {
    // The old table comes back from aside.
    try {
      RestoreAside(asideName, !noBackup);
    } catch (...) {
    }
    dropWork();
    throw;
  }
  if (noBackup) {
    try {
      check(Directory.DeleteSharedTable(asideName, InMemory));
    } catch (...) {
      // The restructured table is in place; what is left aside is only extra files.
    }
  }
  return true;
}

void TDataCursor::RestoreAside(const std::string& asideName, bool backup) {
  if (!backup) {
    const std::int32_t result = Directory.RenameSharedTable(asideName, TableName, false, InMemory);
    if (result < 0) Raise(static_cast<TEngineErrorCode>(-result));
    return;
  }
  // The backups become the table's files again.
  const std::string base = InMemory ? TableName : Directory.Path + TableName;
  for (const auto& [from, to] : {std::pair{".DBK", ".DAT"}, std::pair{".IBK", ".IDX"}, std::pair{".BBK", ".BLB"}}) {
    TFileHandler file;
    file.SetInMemory(InMemory);
    file.SetFileName(base + from);
    if (!file.Exists()) continue;
    file.RenameFile(base + to);
  }
}

void TDataCursor::MoveTableFiles(TDataDirectory& from, const std::string& name, const std::string& target) {
  try {
    const std::int32_t result = from.RenameSharedTable(name, target, false, InMemory);
    if (result < 0) Raise(static_cast<TEngineErrorCode>(-result));
    return;
  } catch (const EKiriEngineError&) {
    // The rename undid itself; the files are copied instead (another file
    // system, say), and the work table goes afterwards.
  }
  const std::string source = from.Path + name;
  std::vector<std::string> copied;
  try {
    for (const std::string_view extension : {".DAT", ".IDX", ".BLB"}) {
      TFileHandler file;
      file.SetFileName(TableFileName(source, extension));
      if (!file.Exists()) continue;
      file.OpenFile();
      const std::string to = TableFileName(target, extension);
      try {
        file.CopyToFile(to, false, {}, 0);
      } catch (...) {
        file.CloseFile();
        if (EngineFileExists(to, false)) copied.push_back(to);
        throw;
      }
      file.CloseFile();
      copied.push_back(to);
    }
  } catch (...) {
    for (const std::string& file : copied) EngineFileList().DeleteFile(file, false);
    throw;
  }
  // The table is whole in its new place: what cannot be deleted here is only extra files.
  try {
    from.DeleteSharedTable(name, false);
  } catch (...) {
  }
}

// --- Texts only ----------------------------------------------------------------------

void TDataCursor::ApplyDefinitionTexts(const TTableDefinition& fresh) {
  for (std::size_t i = 0; i < fresh.Fields.size(); ++i) {
    const auto position = static_cast<std::uint16_t>(i + 1);
    TFieldDesc desc = GetTableFieldDescByPosition(position);
    const TFieldDesc& given = fresh.Fields[i];
    // Names, descriptions and checks; the layout stays the stored one.
    std::memcpy(&desc.Bytes[kFdName], &given.Bytes[kFdName], kFdType - kFdName);
    for (int offset : {kFdRequired, kFdCharacterCase}) desc.Bytes[offset] = given.Bytes[offset];
    for (int offset : {kFdMinimum, kFdMaximum, kFdDefault}) {
      std::memcpy(&desc.Bytes[offset], &given.Bytes[offset], kFdValueTextRoom + 1);
    }
    Table->UpdateFieldDesc(position, desc);
  }
  for (int i = 0; i <= fresh.SecondaryCount; ++i) {
    RenameIndexFields(static_cast<std::uint8_t>(i), fresh.Indexes[static_cast<std::size_t>(i)]);
  }
  Table->SetHeaderTexts(fresh.Encrypted ? fresh.Password : std::string(), fresh.Description,
                        std::max(fresh.LastAutoInc, GetLastAutoInc()), fresh.UserMajorVersion,
                        fresh.UserMinorVersion);
}

// --- Index rebuild -------------------------------------------------------------------

namespace {

// The full-text index compared with its key length as the key has it.
TIndexDesc TextIndexForComparison(TIndexDesc desc) {
  desc.SetKeyLength(kTextKeyLength);
  return desc;
}

}  // namespace

bool TDataCursor::IndexesChanged(const TTableDefinition& fresh) {
  const bool hasPrimary = !HasNoPrimaryKey();
  if (fresh.SecondaryCount != Table->GetSecondaryCount() ||
      (fresh.Indexes[kPrimaryIndex].FieldCount() > 0 && !hasPrimary) ||
      !LocaleStringListsEqual(LanguageId, SortId, fresh.StopWords, &StopWords) || fresh.SpaceChars != SpaceChars ||
      fresh.IncludeChars != IncludeChars) {
    return true;
  }
  for (int i = hasPrimary ? 0 : 1; i <= fresh.SecondaryCount; ++i) {
    const auto index = static_cast<std::uint8_t>(i);
    if (IndexDefinitionChanged(Table->GetIndexDesc(index), fresh.Indexes[index], fresh.Fields)) return true;
  }
  return IndexDefinitionChanged(TextIndexForComparison(Table->GetIndexDesc(kTextIndex)),
                                TextIndexForComparison(fresh.Indexes[kTextIndex]), fresh.Fields);
}

TDataCursor::TIndexSet TDataCursor::ReplaceChangedIndexes(const TTableDefinition& fresh) {
  TIndexSet marked;
  const std::uint8_t oldCount = Table->GetSecondaryCount();
  const bool hadPrimary = !HasNoPrimaryKey();
  const bool textChanged =
      !LocaleStringListsEqual(LanguageId, SortId, fresh.StopWords, &StopWords) || fresh.SpaceChars != SpaceChars ||
      fresh.IncludeChars != IncludeChars ||
      IndexDefinitionChanged(TextIndexForComparison(Table->GetIndexDesc(kTextIndex)),
                             TextIndexForComparison(fresh.Indexes[kTextIndex]), fresh.Fields);
  // Surplus indexes go from the highest down; added ones take their slots.
  for (std::uint8_t i = oldCount; i > fresh.SecondaryCount; --i) DropIndex(i, true);
  for (int i = oldCount + 1; i <= fresh.SecondaryCount; ++i) {
    const auto index = static_cast<std::uint8_t>(i);
    ReplaceIndexDesc(index, fresh.Indexes[index]);
    marked.set(index);
  }
  for (int i = 0; i <= std::min<int>(oldCount, fresh.SecondaryCount); ++i) {
    const auto index = static_cast<std::uint8_t>(i);
    const TIndexDesc& wanted = fresh.Indexes[index];
    const bool changed = index == kPrimaryIndex
                             ? (hadPrimary ? IndexDefinitionChanged(Table->GetIndexDesc(index), wanted, fresh.Fields)
                                           : wanted.FieldCount() > 0)
                             : IndexDefinitionChanged(Table->GetIndexDesc(index), wanted, fresh.Fields);
    if (!changed) continue;
    FreeIndexTree(index);
    ReplaceIndexDesc(index, wanted);
    if (index == kPrimaryIndex) Table->SetNoPrimaryKey(wanted.FieldCount() == 0);
    marked.set(index);
  }
  Table->SetSecondaryCount(fresh.SecondaryCount);
  if (textChanged) {
    FreeIndexTree(kTextIndex);
    ReplaceIndexDesc(kTextIndex, fresh.Indexes[kTextIndex]);
    SetTextIndexParams(fresh.StopWords, fresh.SpaceChars, fresh.IncludeChars);
    WriteTextIndexParams();
    marked.set(kTextIndex);
  }
  if (CurrentIndex != kNoIndex && CurrentIndex <= kTextIndex) LoadIndexDesc(CurrentIndex);
  return marked;
}

bool TDataCursor::RebuildIndexes(const TTableDefinition& fresh, bool noBackup) {
  try {
    BackupIndexFile();
  } catch (...) {
    // Nothing changed yet; a half-made backup is of no use.
    try {
      Table->RestoreIndexFile(true, true);
    } catch (...) {
    }
    throw;
  }
  // The data file, copied aside before the first record is given up.
  std::vector<std::pair<TFileHandler*, std::string>> dataCopies;
  auto dropDataCopies = [&] {
    for (const auto& [file, name] : dataCopies) {
      if (EngineFileExists(name, InMemory)) EngineFileList().DeleteFile(name, InMemory);
    }
    dataCopies.clear();
  };
  bool copiesWhole = false;
  bool completed = true;
  try {
    const TIndexSet marked = ReplaceChangedIndexes(fresh);
    std::vector<std::uint8_t> checked;
    for (std::uint8_t i = HasNoPrimaryKey() ? 1 : 0; i <= fresh.SecondaryCount; ++i) {
      if (marked.test(i)) checked.push_back(i);
    }
    std::vector<std::int32_t> discarded;
    if (marked.any() && GetTableRecordCount() > 0) {
      const std::int32_t slots = GetRecordSlotCount();
      const std::uint16_t recordSize = Table->GetRecordSize();
      std::vector<std::uint8_t> image(std::max(recordSize, RecordSize));
      std::vector<std::uint8_t> key(kMaxKeyLength);
      TProgressSteps progress(GetProgressPercentStep());
      bool stopAsking = false;
      bool goOn = true;
      for (std::int32_t n = 1; n <= slots && completed; ++n) {
        TRecord* stored = Table->GetRecord(n, TMissCheck::NoCheck, true, kReadForward);
        std::copy_n(stored->GetBuffer(), recordSize, image.begin());
        ReleaseRecord(stored);
        if (image[kRecState] == 0) {
          // Every rebuilt index is checked before any gets the record's keys.
          int violated = -1;
          for (const std::uint8_t i : checked) {
            TIndexSwitch on(*this, i);
            BuildIndexKey(image.data(), key.data());
            if (IsKeyViolation(key.data())) {
              violated = i;
              break;
            }
          }
          if (violated >= 0) {
            const std::string name = Table->GetIndexDesc(static_cast<std::uint8_t>(violated)).Name();
            if (!OnDataLost) Raise(KIRI_KEYVIOL, {}, name);
            if (!stopAsking) {
              bool answer = true;
              DoDataLost(dlKeyViolation, name, answer, stopAsking);
              goOn = answer;
            }
            if (goOn) {
              discarded.push_back(n);
            } else {
              completed = false;
            }
          } else {
            for (const std::uint8_t i : checked) {
              TIndexSwitch on(*this, i);
              BuildIndexKey(image.data(), key.data());
              AddIndexKey(key.data(), n);
            }
            if (marked.test(kTextIndex)) AddStoredTextIndexKeys(image.data());
          }
        }
        if (const int percent = progress.Advance(n, slots); percent >= 0) {
          DoRestructureProgress(static_cast<std::uint16_t>(percent));
        }
      }
      if (completed && !discarded.empty()) {
        // Records leave the table only now that every index is built; the
        // data and BLOB files are copied aside first, as the way back.
        FlushBuffers(false, false, false, false, false);
        const std::string bare = ExtractBareFileName(Directory.GetTempTableName(InMemory), ".DAT");
        const std::string base = InMemory ? bare : Directory.Path + bare;
        std::vector<std::pair<TFileHandler*, std::string_view>> files{{&Table->GetDataFile(), ".DAT"}};
        if (Table->BlobFileInUse()) files.emplace_back(&Table->GetBlobFile(), ".BLB");
        for (const auto& [file, extension] : files) {
          dataCopies.emplace_back(file, TableFileName(base, extension));
          file->CopyToFile(dataCopies.back().second, false, {}, 0);
        }
        copiesWhole = true;
        for (const std::int32_t n : discarded) {
          TRecord* stored = Table->GetRecord(n, TMissCheck::NoCheck);
          std::copy_n(stored->GetBuffer(), recordSize, image.begin());
          ReleaseRecord(stored);
          DiscardRecord(image.data(), n, marked);
        }
      }
      if (completed) {
        if (const int percent = progress.Finish(); percent >= 0) {
          DoRestructureProgress(static_cast<std::uint16_t>(percent));
        }
      }
    }
    if (completed) {
      ApplyDefinitionTexts(fresh);
      WriteTextIndexParams();
      FlushBuffers(true, false, true, true, false);
    }
  } catch (...) {
    // The old files come back; a backup that cannot be put back stays as
    // the way back.
    try {
      Table->DropBuffers(true, false);
      if (copiesWhole) {
        for (const auto& [file, name] : dataCopies) file->CopyFromFile(name, false, {}, 0);
      }
      dropDataCopies();
      RestoreIndexFile(false, true);
    } catch (...) {
    }
    throw;
  }
  if (!completed) {
    RestoreIndexFile(false, true);
    return false;
  }
  dropDataCopies();
  RestoreIndexFile(true, noBackup);
  return true;
}

}  // namespace kiri
