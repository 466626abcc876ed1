/*
 * Keeps the naming and release of a statement's source tables, and the name comparison used for
 * them. A written table name is split into database and bare table while no cursor is open; once
 * one is, both name setters return without change. When a source goes, its cursor is closed and
 * deleted before its database is handed back to the session. SameName compares through NameKey,
 * which folds ASCII letters and steps over two-byte characters.
 */
#include "db/sql/SourceTable.h"

#include "db/engine/DataCursor.h"
#include "db/sql/DataQuery.h"
#include "db/sql/SqlMessages.h"
#include "db/support/EngineError.h"
#include "db/support/ExpToken.h"
#include "db/support/Names.h"
#include "platform/text/Cp932.h"

namespace kiri::sql {

namespace {

// Through the last "\" or ":" (whole characters: the second byte of a two-byte
// character is never a separator); empty without one.
std::string DirectoryPart(std::string_view path) {
  // For "C:\data\t.DAT" the last backslash is at index 7, so end becomes 8 and "C:\data\" is
  // returned.
  std::size_t end = 0;
  for (std::size_t i = 0; i < path.size(); i += CharLenAt(path, i))
    if (CharLenAt(path, i) == 1 && (path[i] == '\\' || path[i] == ':')) end = i + 1;
  return std::string(path.substr(0, end));
}

}  // namespace

TJoin::~TJoin() { ReleaseExpTokenTree(Condition); }

TJoinExpression::~TJoinExpression() { ReleaseExpTokenTree(Condition); }

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

TSourceTable::~TSourceTable() {
  ReleaseExpTokenTree(RowCondition);
  Joins.clear();
  RecordBuffer.clear();
  if (Cursor != nullptr) {
    // A close that fails leaves nothing to do: the cursor goes all the same.
    try {
      Cursor->Close();
    } catch (const EKiriEngineError&) {
    }
    delete Cursor;
    Cursor = nullptr;
  }
  if (Database != nullptr) Database->Session.CloseDatabase(Database, false);
}

void TSourceTable::SetTableName(std::string_view tableName) {
  if (Cursor != nullptr) return;
  std::string name = ConvertSlashesToBackslashes(tableName);
  if (name == TableName) return;
  // InMemory is read here, so it must be set before the name is.
  if (InMemory) {
    TableName = ModelText(ExtractBareFileName(name, ".DAT"));
    DatabaseName = "Memory";
  } else if (NameContainsPath(name)) {
    TableName = ModelText(ExtractBareFileName(name, ".DAT"));
    DatabaseName = ModelText(StripTrailingBackslashes(DirectoryPart(name)));
  } else {
    TableName = ModelText(StripFileExtension(name, ".DAT"));
    DatabaseName.clear();
  }
  // A correlation name already set is kept, also when the table name changes later.
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  if (Cursor != nullptr) return;
  std::string text = ModelText(name);
  if (text != CorrelationName) CorrelationName = std::move(text);
}

std::int32_t TSourceTable::GetLastAutoInc() {
  if (Cursor != nullptr) return Cursor->GetLastAutoInc();
  RaiseEngineError(KIRI_SQLPARSE, {}, {}, {}, {}, {}, {}, "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
}

std::string NameKey(std::string_view name) {
  std::string key(name);
  // The step is a whole character because the second byte of a two-byte character can lie in a..z
  // and must stay as it is.
  for (std::size_t i = 0; i < key.size(); i += CharLenAt(key, i)) {
    char c = key[i];
    if (c >= 'a' && c <= 'z' && CharLenAt(key, i) == 1) key[i] = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// NameKey keeps the length, so names of different sizes are told apart without building keys.
bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && NameKey(a) == NameKey(b); }

}  // namespace kiri::sql
