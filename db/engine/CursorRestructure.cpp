// Table restructuring: a table gets a new definition and keeps its data.
//
// Two ways, the least work that reaches the definition:
//  - texts only: names, descriptions, limits, defaults, the password,
//    description, user versions and the last auto-increment value change in
//    the headers; no record moves and no backup is made;
//  - full copy: a new table is created under a temporary name in the table's
//    own folder, every record is copied and converted into it, and then the
//    files change places: the old table's files become its backups (.DBK,
//    .IBK, .BBK; with the no-backup flag a second temporary name, deleted at
//    the end), and the new table takes the old name. Each of those renames is
//    undone when a later one fails, so the table under the old name is always
//    a whole table: the old one until the last rename, the new one after it.
// Any change to the indexes (or the full-text settings) takes the full copy.
//
// Fields are matched by number: a new descriptor that carries an old field's
// number receives its values. The new table numbers its fields by position;
// the index definitions are mapped onto those positions before it is created.
//
// Records that cannot be carried over go to the cursor's data-loss handler,
// which answers whether to go on (the record or value is then given up).
// Without a handler nothing is given up: the restructure stops with the
// cause's error (9729 for a key, 9730-9732 for a validity check, 10000 with
// the field's name for a field that would be lost or a value that does not
// convert) and the old table stays as it was.

#include <algorithm>
#include <cstring>
#include <map>

#include "db/engine/DataCursor.h"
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

// The definition part of an index descriptor: flags, key length, field numbers.
bool SameIndexDefinition(const TIndexDesc& a, const TIndexDesc& b) {
  if (a.KeyLength() != b.KeyLength() || a.FieldCount() != b.FieldCount()) return false;
  for (int offset : {kIdDescending, kIdCaseInsensitive, kIdUnique, kIdCompression}) {
    if (a.Bytes[offset] != b.Bytes[offset]) return false;
  }
  for (int j = 0; j < a.FieldCount() && j < kMaxIndexFields; ++j) {
    if (a.FieldNumber(j) != b.FieldNumber(j)) return false;
  }
  return true;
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

bool TDataCursor::RestructureTable(TTableDefinition& definition, bool noBackup) {
  RequireClosed();
  RequireExclusive();
  RequireWritable();
  if (IsRemote()) RaiseRemote("REQUEST_RESTRUCTURETABLE");

  // The new fields are numbered by position; the indexes follow them. The
  // old numbers stay known for matching the values.
  std::vector<std::uint16_t> oldNumbers;
  std::map<std::uint16_t, std::uint16_t> positionOf;
  for (std::size_t i = 0; i < definition.Fields.size(); ++i) {
    const std::uint16_t number = definition.Fields[i].FieldNumber();
    oldNumbers.push_back(number);
    if (number != 0) positionOf.emplace(number, static_cast<std::uint16_t>(i + 1));
  }
  auto mapIndex = [&](TIndexDesc& desc) {
    for (int j = 0; j < desc.FieldCount() && j < kMaxIndexFields; ++j) {
      const auto found = positionOf.find(desc.FieldNumber(j));
      if (found == positionOf.end()) Raise(KIRI_OUTOFRANGE, std::to_string(desc.FieldNumber(j)));
      desc.SetFieldNumber(j, found->second);
    }
  };
  TTableDefinition fresh = definition;
  for (int i = 0; i <= fresh.SecondaryCount; ++i) mapIndex(fresh.Indexes[static_cast<std::size_t>(i)]);
  mapIndex(fresh.Indexes[kTextIndex]);
  for (std::size_t i = 0; i < fresh.Fields.size(); ++i)
    fresh.Fields[i].SetFieldNumber(static_cast<std::uint16_t>(i + 1));
  ValidateTableDefinition(fresh);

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
    copy = fresh.SecondaryCount != Table->GetSecondaryCount() ||
           (fresh.Indexes[0].FieldCount() > 0) != (Table->GetIndexDesc(kPrimaryIndex).FieldCount() > 0) ||
           !SameIndexDefinition(fresh.Indexes[kTextIndex], Table->GetIndexDesc(kTextIndex)) ||
           !LocaleStringListsEqual(LanguageId, SortId, fresh.StopWords, &StopWords) || fresh.SpaceChars != SpaceChars ||
           fresh.IncludeChars != IncludeChars;
    for (int i = 0; !copy && i <= fresh.SecondaryCount; ++i) {
      copy = !SameIndexDefinition(fresh.Indexes[static_cast<std::size_t>(i)],
                                  Table->GetIndexDesc(static_cast<std::uint8_t>(i)));
    }
  }

  if (!copy) {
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
      Table->UpdateIndexNameAndFields(static_cast<std::uint8_t>(i), fresh.Indexes[static_cast<std::size_t>(i)]);
    }
    Table->SetHeaderTexts(fresh.Encrypted ? fresh.Password : std::string(), fresh.Description,
                          std::max(fresh.LastAutoInc, GetLastAutoInc()), fresh.UserMajorVersion,
                          fresh.UserMinorVersion);
    FlushBuffers(true, false, true, true, false);
    return true;
  }

  // --- Full copy ---
  const std::string oldName = TableName;
  const std::string workName = ExtractBareFileName(Directory.GetTempTableName(InMemory), ".DAT");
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

  TDataCursor target(Directory);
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
      target.DeleteTable();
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

  // --- The files change places ---
  // Old table aside (to its backups, or a second temporary name), then the new
  // one under the old name; a failed step undoes the ones before it.
  const std::string asideName = noBackup ? ExtractBareFileName(Directory.GetTempTableName(InMemory), ".DAT") : oldName;
  auto check = [this](std::int32_t result) {
    if (result < 0) Raise(static_cast<TEngineErrorCode>(-result));
  };
  try {
    check(Directory.RenameSharedTable(oldName, asideName, !noBackup, InMemory));
  } catch (...) {
    dropWork();
    throw;
  }
  try {
    check(Directory.RenameSharedTable(workName, oldName, false, InMemory));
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

}  // namespace kiri
