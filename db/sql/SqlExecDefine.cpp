// Table and index definitions (CREATE TABLE, DROP TABLE, CREATE INDEX, DROP
// INDEX, ALTER TABLE) and the transaction statements, and the result cursor
// that SELECT and the definitions share: the named (or temporary) table of a
// database.

#include "db/engine/DataDirectory.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlExec.h"
#include "db/support/EngineError.h"
#include "db/support/Names.h"
#include "platform/text/Cp932.h"

namespace kiri::sql {

namespace {

// Returns everything up to and including the last backslash or colon, or an empty string when
// there is neither. It steps by whole characters because in code page 932 the second byte of a
// two-byte character can equal a backslash and must not count as a separator.
std::string DirectoryOf(std::string_view path) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < path.size(); i += CharLenAt(path, i))
    if (CharLenAt(path, i) == 1 && (path[i] == '\\' || path[i] == ':')) end = i + 1;
  return std::string(path.substr(0, end));
}

// The cast to a reference throws std::bad_cast if the session returns another kind of database, so
// callers never get a null.
TDataDirectory& OpenNamedDatabase(TDataSession& session, std::string_view name, std::string_view directory) {
  return dynamic_cast<TDataDirectory&>(session.OpenDatabase(name, directory, false));
}

}  // namespace

// Chooses the database in one of four ways: the "Memory" database, the session's private folder
// when no name was written, the folder in the name when it has a path, or else the statement's own
// database. The cursor is only created and named here, not opened.
void CreateResultCursor(TDataQuery& query, std::string_view written, bool inMemory) {
  TQueryExec& exec = ExecOf(query);
  // The previous result is closed first, because closing also clears the result cursor and
  // database fields that are set below.
  CloseResult(query);
  TDataDirectory& own = StatementDatabase(query);
  TDataSession& session = own.Session;
  const std::string name = ConvertSlashesToBackslashes(written);
  TDataDirectory* database = &own;
  std::string table;
  if (inMemory) {
    database = &OpenNamedDatabase(session, "Memory", "");
    // ResultDatabase is set only for a database opened here for the result, which CloseResult must
    // close again. The statement's own database is never entered in it.
    exec.ResultDatabase = database;
    table = name.empty() ? std::string() : ExtractBareFileName(name, ".DAT");
  } else if (name.empty()) {
    const std::string folder = session.GetPrivateDir();
    database = &OpenNamedDatabase(session, folder, folder);
    exec.ResultDatabase = database;
  } else if (NameContainsPath(name)) {
    // For "C:\data\t.dat" the folder is "C:\data"; the trailing backslash is removed because the
    // folder also serves as the database name.
    const std::string folder = StripTrailingBackslashes(DirectoryOf(name));
    database = &OpenNamedDatabase(session, folder, folder);
    exec.ResultDatabase = database;
    table = ExtractBareFileName(name, ".DAT");
  } else {
    table = StripFileExtension(name, ".DAT");
  }
  // Must be asked before the next line gives an unnamed table its temporary name, since an empty
  // name is the only sign of a temporary table. CloseResult deletes the table when this is set.
  exec.ResultTemporaryInMemory = inMemory && table.empty();
  if (table.empty()) table = StripFileExtension(database->GetTempTableName(inMemory), ".DAT");
  // The execution state owns the cursor; query.ResultCursor only points to it and is cleared when
  // the owner is destroyed.
  exec.ResultOwner = std::make_unique<TDataCursor>(*database);
  exec.ResultOwner->SetTableName(table);
  query.ResultCursor = exec.ResultOwner.get();
  query.Database = database;
}

// A query without execution state has no result to close, and nothing of it is changed.
void CloseResult(TDataQuery& query) {
  if (query.Exec) CloseResult(*query.Exec);
}

// Works from the inside out: the cursor is closed, its table deleted if it was temporary in
// memory, the cursor destroyed, and only then the database closed, since the cursor was built on
// that database. Engine errors from the cursor are swallowed so that the later steps still run.
void CloseResult(TQueryExec& exec) {
  TDataQuery& query = exec.Query;
  if (exec.ResultOwner) {
    try {
      exec.ResultOwner->Close();
    } catch (const EKiriEngineError&) {
    }
    // A file of the private folder goes when it is closed; the files of a
    // temporary table in memory stay until they are deleted.
    if (exec.ResultTemporaryInMemory) {
      try {
        exec.ResultOwner->DeleteTable();
      } catch (const EKiriEngineError&) {
      }
    }
    exec.ResultOwner.reset();
  }
  // The pointer is kept only when it refers to the cursor of a source, which is not owned here. In
  // the other case it would be left pointing at the cursor destroyed above.
  if (!query.ResultIsSourceCursor || query.ResultCursor == nullptr) query.ResultCursor = nullptr;
  if (exec.ResultDatabase != nullptr) {
    exec.ResultDatabase->Session.CloseDatabase(exec.ResultDatabase, false);
    exec.ResultDatabase = nullptr;
  }
  query.Database = nullptr;
}

namespace {

// Builds the descriptor of a new column for CREATE TABLE and for columns added by ALTER TABLE. The
// number is the caller's choice and need not be the column's position.
TFieldDesc FieldDescOf(const TCreateField& f, std::uint16_t number) {
  TFieldDesc d;
  d.SetFieldNumber(number);
  // A new name wins over the original one. Names and texts are cut to the descriptor's room at a
  // character boundary, so that a two-byte character is never split.
  d.SetName(std::string(CutAtCharBoundary(f.NewName.empty() ? f.Name : f.NewName, kFdNameRoom)));
  d.SetDescription(std::string(CutAtCharBoundary(f.FieldDescription, kFdDescriptionRoom)));
  const auto type = static_cast<TEngineFieldType>(f.FieldType);
  const bool sized = type == eftString || type == eftBytes || type == eftVarBytes;
  // Only string and byte types take the declared size and only BCD takes decimals; for other types
  // they are passed as 0, whatever the statement said.
  d.SetType(type, static_cast<TEngineFieldSubType>(f.FieldSubType), sized ? f.FieldSize : 0,
            type == eftBcd ? f.FieldDecimals : 0);
  d.SetRequired(f.Required != 0);
  d.SetCharacterCase(f.CharCase);
  d.SetMinimum(std::string(CutAtCharBoundary(f.MinValue, kFdValueTextRoom)));
  d.SetMaximum(std::string(CutAtCharBoundary(f.MaxValue, kFdValueTextRoom)));
  d.SetDefault(std::string(CutAtCharBoundary(f.DefaultValue, kFdValueTextRoom)));
  return d;
}

// The field number of a column among the descriptors (0 when none).
std::uint16_t NumberOf(const std::vector<TFieldDesc>& fields, std::string_view column) {
  // Gives the field's number, which is what index descriptors store, not its place in the list.
  // The two can differ: a column added at the front of a table with fields 1 to 3 has number 4 at
  // position 0.
  for (const TFieldDesc& f : fields)
    if (SameName(f.Name(), column)) return f.FieldNumber();
  return 0;
}

TIndexDesc IndexDescOf(TCreateIndex& index, const std::vector<TFieldDesc>& fields, bool text) {
  // Fills ColumnNames, which is read further down, so it has to come first.
  index.BuildColumnList();
  TIndexDesc d;
  d.SetName(text ? "Sys Text" : std::string(CutAtCharBoundary(index.IndexName, kIdNameRoom)));
  if (!text) {
    d.SetFlag(kIdUnique, index.Unique != 0);
    d.SetFlag(kIdDescending, index.Descending != 0);
    d.SetFlag(kIdCaseInsensitive, index.NoCase != 0);
    d.Bytes[kIdCompression] = index.Compression;
    // One DESC applies to the whole index: each field slot gets the same direction, including
    // slots the index doesn't use.
    for (int j = 0; j < kMaxIndexFields; ++j) d.Bytes[kIdFieldDescending + j] = index.Descending;
  } else {
    d.Bytes[kIdCompression] = icFull;
  }
  const int count = index.ColumnNames.Count();
  // Checked before the field numbers are written, because the descriptor has only kMaxIndexFields
  // slots for them.
  if (count > kMaxIndexFields) RaiseEngineError(KIRI_INVALIDKEY, {}, {}, {}, {}, {}, index.IndexName);
  for (int j = 0; j < count; ++j) {
    const std::string& column = index.ColumnNames.Strings(j);
    const std::uint16_t number = NumberOf(fields, column);
    // Field numbers start at 1, so 0 can only mean that the table has no such column.
    if (number == 0) {
      if (text) RaiseSqlError("Invalid field name '" + column + "' specified for text index");
      RaiseSqlError("Invalid field name '" + column + "' specified for index '" + index.IndexName + "'");
    }
    d.SetFieldNumber(j, number);
  }
  d.Bytes[kIdFieldCount] = static_cast<std::uint8_t>(count);
  return d;
}

void PrepareDdlCursor(TDataQuery& query) {
  TDataCursor& cursor = *query.ResultCursor;
  // Makes the result cursor fit for changing definitions: it takes the table exclusively and
  // treats it as a lasting table, not as the temporary result of a query. This must be set before
  // the cursor is opened.
  cursor.SetExclusive(true);
  cursor.SetInMemory(query.InMemory != 0);
  cursor.SetTemporary(false);
  cursor.SetResultTable(false);
}

// Closes the cursor when it leaves scope, also on failure.
struct TClosing {
  // Holds a reference only, so the cursor must outlive this object. Errors on closing are
  // swallowed because the destructor may run while another exception is on its way.
  TDataCursor& Cursor;
  ~TClosing() {
    try {
      Cursor.Close();
    } catch (const EKiriEngineError&) {
    }
  }
};

void CreateTable(TDataQuery& query) {
  TDataCursor& cursor = *query.ResultCursor;
  TTableDefinition definition;
  for (std::size_t i = 0; i < query.CreateFields.size(); ++i) {
    TCreateField& f = *query.CreateFields[i];
    // Fields are numbered from 1 in the order written, and all are in the definition before an
    // index is built, since IndexDescOf looks its columns up there.
    f.BuildDefinition(static_cast<std::uint16_t>(i + 1));
    definition.Fields.push_back(FieldDescOf(f, static_cast<std::uint16_t>(i + 1)));
  }
  if (!query.CreateIndexes.empty()) {
    // Only the first index of the statement is used, and it becomes the primary key.
    definition.Indexes[kPrimaryIndex] = IndexDescOf(*query.CreateIndexes.front(), definition.Fields, false);
  } else {
    definition.NoPrimaryKeyAllowed = true;
  }
  if (query.TextIndex) definition.Indexes[kTextIndex] = IndexDescOf(*query.TextIndex, definition.Fields, true);
  // Comes after the columns and indexes have been worked out, so an index on an unknown column is
  // reported even when the table already exists.
  if (query.IfNotExists && cursor.GetDirectory().TableExists(cursor.GetTableName(), query.InMemory != 0)) return;
  definition.LanguageId = query.LanguageId;
  definition.SortId = query.SortId;
  definition.BlobBlockSize = query.BlobBlockSize;
  definition.Password = query.Password;
  definition.Description = query.Description;
  definition.Encrypted = query.Encrypted != 0;
  definition.UserMajorVersion = query.UserMajorVersion;
  definition.UserMinorVersion = query.UserMinorVersion;
  // The definition only points to the query's list, which outlives this call. Without the clause
  // the definition keeps its own setting.
  if (query.StopWordsGiven) definition.StopWords = &query.StopWords;
  definition.SpaceChars = query.SpaceChars;
  definition.IncludeChars = query.IncludeChars;
  cursor.CreateTable(definition);
}

void CreateIndex(TDataQuery& query) {
  TDataCursor& cursor = *query.ResultCursor;
  cursor.Open();
  // From here on every way out, including the early return and any error, closes the table and so
  // gives up the exclusive hold.
  TClosing closing{cursor};
  std::vector<TFieldDesc> fields;
  for (std::uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) fields.push_back(cursor.GetTableFieldDesc(n));
  TCreateIndex& index = *query.CreateIndexes.front();
  TIndexDesc desc = IndexDescOf(index, fields, false);
  // Asked only after the descriptor has been built, so IF NOT EXISTS does not hide a wrong column
  // name.
  if (query.IfNotExists && cursor.IndexExists(index.IndexName)) return;
  cursor.AddSecondaryIndex(desc, false);
}

void DropTable(TDataQuery& query) {
  TDataCursor& cursor = *query.ResultCursor;
  // The test asks the directory by name, so the table need not be opened for it.
  if (query.IfExists && !cursor.GetDirectory().TableExists(cursor.GetTableName(), query.InMemory != 0)) return;
  cursor.DeleteTable();
}

void DropIndex(TDataQuery& query) {
  TDataCursor& cursor = *query.ResultCursor;
  cursor.Open();
  TClosing closing{cursor};
  // The primary key has no name of its own for the cursor: "PRIMARY" is turned into an empty name,
  // which is what DeleteIndex receives for it.
  const bool primary = SameName(query.IndexName, "PRIMARY");
  const std::string name = primary ? std::string() : query.IndexName;
  if (query.IfExists) {
    // The primary key needs a test of its own, as an empty name can't be looked up with
    // IndexExists.
    if (primary && cursor.HasNoPrimaryKey()) return;
    if (!primary && !cursor.IndexExists(name)) return;
  }
  cursor.DeleteIndex(name, true);
}

bool AskPassword(void* userData, TDataCursor&) {
  // The user data is the statement that AlterTable registers together with this function.
  return static_cast<TQueryStatement*>(userData)->CallPasswordCallback();
}

[[noreturn]] void ColumnNotFound(std::string_view name) { RaiseSqlError("Column " + std::string(name) + " not found"); }

// Gives the place in the list, for inserting and erasing, where NumberOf gives the field number. A
// missing column raises an error, so the result is always a usable index.
std::size_t PositionOf(const std::vector<TFieldDesc>& fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (SameName(fields[i].Name(), name)) return i;
  ColumnNotFound(name);
}

// Reads the table's present definition, applies the statement's changes to that copy in memory,
// and only then restructures the table in one step. An error before that step therefore leaves the
// table untouched.
void AlterTable(TDataQuery& query) {
  TDataCursor& cursor = *query.ResultCursor;
  TTableDefinition definition;
  std::uint16_t highest = 0;
  std::int32_t lastAutoInc = 0;
  // The callback is installed for the opening only and removed on both ways out, so the cursor
  // never keeps a pointer to the statement afterwards.
  cursor.SetPasswordCallback(query.Statement, AskPassword);
  try {
    cursor.Open();
  } catch (...) {
    cursor.SetPasswordCallback(nullptr, nullptr);
    throw;
  }
  cursor.SetPasswordCallback(nullptr, nullptr);
  {
    // The block ends the reading: the table is closed before RestructureTable is called.
    TClosing closing{cursor};
    // Each property comes from the statement if it was given there and otherwise from the table.
    // The password goes with the encryption clause: both are taken from the statement or both from
    // the table.
    definition.Encrypted = query.EncryptedGiven ? query.Encrypted != 0 : cursor.IsEncrypted();
    definition.Password = query.EncryptedGiven ? query.Password : cursor.GetPassword();
    definition.LanguageId = query.LanguageGiven ? query.LanguageId : cursor.GetLocaleId();
    definition.SortId = query.SortGiven ? query.SortId : cursor.GetSortId();
    definition.BlobBlockSize =
        query.BlobBlockSizeGiven ? query.BlobBlockSize : static_cast<std::uint16_t>(cursor.GetBlobBlockSize());
    definition.Description = query.DescriptionGiven ? query.Description : cursor.GetDescription();
    definition.UserMajorVersion = query.UserMajorGiven ? query.UserMajorVersion : cursor.GetUserMajorVersion();
    definition.UserMinorVersion = query.UserMinorGiven ? query.UserMinorVersion : cursor.GetUserMinorVersion();
    for (std::uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) {
      definition.Fields.push_back(cursor.GetTableFieldDesc(n));
      highest = std::max(highest, definition.Fields.back().FieldNumber());
    }
    definition.SecondaryCount = cursor.GetSecondaryIndexCount();
    // The limit is inclusive: with two secondary indexes the slots 0, 1 and 2 are copied. The text
    // index has a slot of its own and is copied separately.
    for (std::uint8_t i = 0; i <= definition.SecondaryCount; ++i) definition.Indexes[i] = cursor.GetIndexDesc(i);
    definition.Indexes[kTextIndex] = cursor.GetIndexDesc(kTextIndex);
    definition.NoPrimaryKeyAllowed = cursor.HasNoPrimaryKey();
    lastAutoInc = cursor.GetLastAutoInc();
  }
  std::vector<TFieldDesc>& fields = definition.Fields;
  for (std::size_t i = 0; i < query.CreateFields.size(); ++i) {
    TCreateField& f = *query.CreateFields[i];
    f.BuildDefinition(0);
    if (f.AddColumn) {
      // A new column gets a number above all existing ones. Columns already there keep theirs, so
      // the index descriptors copied above, which refer to fields by number, stay valid.
      ++highest;
      TFieldDesc desc = FieldDescOf(f, highest);
      // Positions count from 1, and 0 means at the end. One beyond the end is cut back: position 9
      // in a table of three fields gives index 3, which appends.
      std::size_t at = f.AtPosition > 0 ? std::min<std::size_t>(f.AtPosition - 1u, fields.size()) : fields.size();
      fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), desc);
    } else if (f.RedefineColumn) {
      const std::size_t from = PositionOf(fields, f.Name);
      // Starts from the existing descriptor, so the field number and whatever the statement
      // doesn't mention are carried over.
      TFieldDesc desc = fields[from];
      if (f.FieldType != 0) {
        const auto type = static_cast<TEngineFieldType>(f.FieldType);
        const bool sized = type == eftString || type == eftBytes || type == eftVarBytes;
        desc.SetType(type, static_cast<TEngineFieldSubType>(f.FieldSubType), sized ? f.FieldSize : 0,
                     type == eftBcd ? f.FieldDecimals : 0);
      }
      if (!f.NewName.empty()) desc.SetName(std::string(CutAtCharBoundary(f.NewName, kFdNameRoom)));
      if (f.DescriptionGiven) desc.SetDescription(std::string(CutAtCharBoundary(f.FieldDescription, kFdDescriptionRoom)));
      if (f.RequiredGiven) desc.SetRequired(f.Required != 0);
      if (f.CharCaseGiven) desc.SetCharacterCase(f.CharCase);
      if (f.DefaultGiven) desc.SetDefault(std::string(CutAtCharBoundary(f.DefaultValue, kFdValueTextRoom)));
      if (f.MinGiven) desc.SetMinimum(std::string(CutAtCharBoundary(f.MinValue, kFdValueTextRoom)));
      if (f.MaxGiven) desc.SetMaximum(std::string(CutAtCharBoundary(f.MaxValue, kFdValueTextRoom)));
      // Removed before the new place is worked out, so that the position counts among the
      // remaining fields. Moving a to position 3 in a, b, c, d leaves b, c, d and inserts at index
      // 2, giving b, c, a, d. Without a position the field returns to where it was.
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(from));
      std::size_t to = f.AtPosition > 0 ? std::min<std::size_t>(f.AtPosition - 1u, fields.size()) : from;
      fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(to), desc);
    } else if (f.DropColumn) {
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(PositionOf(fields, f.Name)));
    }
  }
  bool primaryDropped = false;
  for (auto& index : query.CreateIndexes) {
    // The clauses are applied in the order written, so a DROP of the primary key followed by an
    // ADD replaces it.
    if (index->DropIndex) {
      definition.Indexes[kPrimaryIndex] = TIndexDesc();
      definition.NoPrimaryKeyAllowed = true;
      primaryDropped = true;
      continue;
    }
    // ADD is refused while the table has a primary key that this statement has not dropped
    // earlier. Without ADD the clause is a redefinition and replaces the key.
    if (index->AddIndex && !definition.NoPrimaryKeyAllowed && !primaryDropped)
      RaiseSqlError("Cannot REDEFINE the primary key using the ADD keyword");
    definition.Indexes[kPrimaryIndex] = IndexDescOf(*index, fields, false);
    definition.NoPrimaryKeyAllowed = false;
  }
  // Built from the changed field list, so it can name columns added or renamed by the same
  // statement.
  if (query.TextIndex) definition.Indexes[kTextIndex] = IndexDescOf(*query.TextIndex, fields, true);
  // LAST AUTOINC is applied, or refused when numbers up to the table's last one are in use.
  if (query.LastAutoInc >= 0 && query.LastAutoInc < lastAutoInc)
    RaiseSqlError("LAST AUTOINC " + std::to_string(query.LastAutoInc) + " is below the table's last auto-increment " +
                  "value " + std::to_string(lastAutoInc));
  definition.LastAutoInc = query.LastAutoInc;
  if (query.StopWordsGiven) definition.StopWords = &query.StopWords;
  definition.SpaceChars = query.SpaceChars;
  definition.IncludeChars = query.IncludeChars;
  // Sets the cursor up again for the restructuring, after it was opened and closed for reading.
  PrepareDdlCursor(query);
  // A dropped column's values go as the statement says; any other loss (a
  // value that does not convert, a key that repeats) stops the change, which
  // leaves the table as it was.
  cursor.SetOnDataLost([](TDataCursor&, TDataLossCause cause, std::string_view, bool& continueOn, bool& stopAsking) {
    continueOn = cause == dlFieldDeletion;
    // The handler wants to be asked about each loss, so agreeing to a dropped column does not let
    // a later loss of another kind through.
    stopAsking = false;
  });
  const bool done = cursor.RestructureTable(definition, query.NoBackup != 0);
  cursor.SetOnDataLost(nullptr);
  // A false result means the handler refused a loss; it is turned into an error so that the
  // statement doesn't seem to have succeeded.
  if (!done) RaiseSqlError("ALTER TABLE would lose data of table " + cursor.GetTableName() + "; nothing was changed");
}

void Transaction(TDataQuery& query) {
  TDataDirectory& database = StatementDatabase(query);
  const std::string name = database.GetDatabaseName();
  // Raises the error with the database's name both as an argument and in the text. It doesn't
  // return, so the statement after each check runs only when the check passed.
  auto refuse = [&](std::string_view text) {
    RaiseEngineError(KIRI_SQLPARSE, {}, {}, name, {}, {}, {}, std::string(text) + " for database '" + name + "'");
  };
  switch (query.StatementKind) {
    case skStartTransaction:
      if (database.InTransactionFlag()) refuse("Transaction already in progress");
      database.StartTransaction(false);
      break;
    case skRollback:
      if (!database.InTransactionFlag()) refuse("Transaction not in progress");
      database.Rollback(false);
      break;
    // COMMIT is the remaining kind. The first argument is true here, unlike in the intermediate
    // commits of COMMIT INTERVAL, because the transaction really ends.
    default:
      if (!database.InTransactionFlag()) refuse("Transaction not in progress");
      database.Commit(true, query.CommitFlush != 0, false);
      break;
  }
}

}  // namespace

void PlanDefinition(TDataQuery& query) {
  // Relies on the order of the statement kinds: the transaction statements come from
  // skStartTransaction on. They work on a database and need no table cursor.
  if (query.StatementKind >= skStartTransaction) return;
  CreateResultCursor(query, query.TargetTableName, query.InMemory != 0);
}

void ExecuteDefinition(TDataQuery& query) {
  query.RowsAffected = 0;
  // The same comparison as in PlanDefinition, since only the kinds before skStartTransaction have
  // a result cursor to prepare.
  if (query.StatementKind < skStartTransaction) PrepareDdlCursor(query);
  switch (query.StatementKind) {
    case skCreateTable: CreateTable(query); break;
    case skDropTable: DropTable(query); break;
    case skCreateIndex: CreateIndex(query); break;
    case skDropIndex: DropIndex(query); break;
    case skAlterTable: AlterTable(query); break;
    default: Transaction(query); break;
  }
}

}  // namespace kiri::sql
