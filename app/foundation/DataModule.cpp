/*
 * Builds the application's database components, connects them for the working mode and runs SQL
 * for the rest of the program. The constructor gives local defaults; DBConnect must then bind the
 * session, databases and queries before a helper can work. The helpers share KiriQuery1 through
 * RunStatement, so each new statement discards the result of the last, and values are taken out
 * before the query is closed. PasswordRead fills the global settings from the database, and
 * Transaction wraps a caller's steps in a commit or a rollback.
 */
#include "app/foundation/DataModule.h"

#include <exception>
#include <memory>

#include "app/foundation/AccessSettingsStore.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/Settings.h"
#include "app/foundation/ShellHelpers.h"
#include "app/foundation/SqlHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "db/engine/KiriDatabase.h"
#include "db/engine/KiriSession.h"
#include "db/engine/KiriTable.h"
#include "db/sql/KiriQuery.h"
#include "platform/data/DataSource.h"
#include "platform/data/Field.h"
#include "platform/text/Cp932.h"

namespace kiri {

TDataModule9* DataModule9 = nullptr;

namespace {

// Retry count times wait bounds how long a locked record is waited for: 15 x 100 ms is about 1.5 s
// locally, 30 x 400 ms about 12 s for a client of the server.
constexpr std::uint8_t kLocalLockRetryCount = 15;
constexpr std::uint16_t kLocalLockWaitMs = 100;
constexpr std::uint8_t kClientLockRetryCount = 30;
constexpr std::uint16_t kClientLockWaitMs = 400;
constexpr std::uint16_t kProgressSteps = 20;
constexpr std::int32_t kDefaultPort = 12005;
constexpr int kPassEntries = 6;

template <typename T>
T* DataSetOf(TComponent* owner, const std::string& databaseName) {
  T* dataSet = MakeComponent<T>(owner);
  dataSet->SetAutoDisplayLabels(false);
  dataSet->SetCopyOnAppend(false);
  dataSet->SetDatabaseName(databaseName);
  return dataSet;
}

TKiriDatabase* DatabaseOf(TComponent* owner, const std::string& name) {
  auto* database = MakeComponent<TKiriDatabase>(owner);
  database->SetDatabaseName(name);
  return database;
}


}  // namespace

TDataModule9::TDataModule9(TComponent* owner) : TComponent(owner) {
  KiriSession1 = MakeComponent<TKiriSession>(this);
  KiriSession1->SetLockRetryCount(kLocalLockRetryCount);
  KiriSession1->SetLockWaitTime(kLocalLockWaitMs);
  KiriSession1->SetLockProtocol(lpPessimistic);
  KiriSession1->SetProgressSteps(kProgressSteps);
  KiriSession1->SetRemoteType(rtLAN);
  KiriSession1->SetRemoteAddress("127.0.0.1");
  KiriSession1->SetRemotePort(kDefaultPort);
  KiriDatabase1 = DatabaseOf(this, "mydb");
  KiriDatabase2 = DatabaseOf(this, "db2");
  KiriDatabase3 = DatabaseOf(this, "kkdb");
  KiriQuery1 = DataSetOf<TKiriQuery>(this, "mydb");
  KiriQuery1->SetMaxRowCount(-1);
  KiriQuery2 = DataSetOf<TKiriQuery>(this, "db2");
  // Starts on "db2"; DBConnect moves it to "kkdb" once that database is open.
  KiriQuery3 = DataSetOf<TKiriQuery>(this, "db2");
  KiriTable1 = DataSetOf<TKiriTable>(this, "mydb");
  KiriTable2 = DataSetOf<TKiriTable>(this, "db2");
  DataSource1 = MakeComponent<TDataSource>(this);
  // The first module created becomes the global one; a later one leaves the pointer alone, and the
  // destructor clears it only for the module it points to.
  if (DataModule9 == nullptr) DataModule9 = this;
}

TDataModule9::~TDataModule9() {
  if (DataModule9 == this) DataModule9 = nullptr;
}

bool TDataModule9::DBConnect() {
  // Client mode wins when both modes are set: no server program is started and the session goes
  // remote.
  const bool client = SetiRec.ClientMode;
  // The server PC starts the database server program and does not wait for it
  // (it reads its own settings file beside it).
  if (SetiRec.ServerMode && !client) ProgramExec(SetiRec.ServerFolder + "\\kirisrvr", "", {}, 0);
  const int port = NumStrToInt(SettingRead(Setting::ServerPort));
  try {
    // The session is made inactive before its type, address and locking change, which also lets
    // DBConnect be called again on a connected module.
    KiriSession1->SetActive(false);
    if (client) {
      KiriSession1->SetSessionType(stRemote);
      KiriSession1->SetRemoteAddress(SetiRec.ServerIp);
      KiriSession1->SetRemotePort(port);
      KiriSession1->SetLockProtocol(lpOptimistic);
      KiriSession1->SetLockRetryCount(kClientLockRetryCount);
      KiriSession1->SetLockWaitTime(kClientLockWaitMs);
    } else {
      KiriSession1->SetSessionType(stLocal);
    }
    KiriSession1->SetRemoteUser(SettingRead(Setting::RemoteUser));
    KiriSession1->SetRemotePassword(SecretRead(Secret::RemotePassword));
    KiriSession1->SetSessionName(std::string(kAppSessionName));
    KiriSession1->SetActive(true);
    // The table password is given to the active session before the first database opens, so it is
    // in place when tables are reached.
    KiriSession1->AddPassword(SecretRead(Secret::TablePassword));

    KiriDatabase1->Close();
    // A client leaves the directory empty and relies on the remote database name set below;
    // otherwise the local data folder is used.
    KiriDatabase1->SetDirectory(client ? std::string() : SetiRec.DataFolder);
    KiriDatabase1->SetSessionName(std::string(kAppSessionName));
    KiriDatabase1->SetRemoteDatabase(std::string(kRemoteDatabaseName));
    KiriDatabase1->Open();

    KiriQuery1->Close();
    KiriQuery1->SetDatabaseName("mydb");
    KiriQuery1->SetSessionName(std::string(kAppSessionName));
    KiriTable1->Close();
    KiriTable1->SetDatabaseName("mydb");
    KiriTable1->SetSessionName(std::string(kAppSessionName));

    KiriDatabase3->Close();
    KiriDatabase3->SetSessionName(std::string(kAppSessionName));
    KiriDatabase3->SetRemoteDatabase(std::string(kRemoteDatabaseName));
    KiriDatabase3->SetDirectory(SetiRec.BaseFolder + "\\dic");
    KiriDatabase3->Open();
    KiriQuery3->Close();
    KiriQuery3->SetDatabaseName("kkdb");
    KiriQuery3->SetSessionName(std::string(kAppSessionName));
  } catch (...) {
    // Steps done before the failure are not undone. A later call starts over, since it closes each
    // component before setting it again.
    return false;
  }
  return true;
}

// ---- SQL helpers ------------------------------------------------------------------------

void TDataModule9::RunStatement(const std::string& statement, bool open) {
  // The old result is closed before the SQL text is replaced. With open true the query is left on
  // its first row and the calling helper must close it; with false the statement is run for its
  // effect and yields no rows.
  KiriQuery1->Close();
  KiriQuery1->SQL().Clear();
  KiriQuery1->SQL().Add(statement);
  if (open)
    KiriQuery1->Open();
  else
    KiriQuery1->ExecSQL();
}

void TDataModule9::SQLExec(const std::string& statement) {
  RunStatement(statement, false);
  KiriQuery1->Close();
}

// Counts the rows of the result, so a "SELECT COUNT(*)" statement would give 1, not the number it
// selects. Pass a SELECT that returns the rows themselves.
int TDataModule9::SQLCount(const std::string& statement) {
  RunStatement(statement, true);
  const int count = KiriQuery1->RecordCount();
  KiriQuery1->Close();
  return count;
}

int TDataModule9::MaxNoGet(const std::string& table, const std::string& field) {
  // Descending order puts the largest value in the first row: 3, 9 and 5 give 9.
  RunStatement("SELECT " + field + " FROM " + table + " ORDER BY " + field + " DESC", true);
  const int value = KiriQuery1->Eof() ? 0 : static_cast<int>(KiriQuery1->Fields()[0].AsInteger());
  KiriQuery1->Close();
  return value;
}

int TDataModule9::MaxNoWhereGet(const std::string& table, const std::string& field, const std::string& condition) {
  std::string statement = "SELECT * FROM " + table;
  // The condition is the bare text after WHERE, without the keyword.
  if (!condition.empty()) statement += " WHERE " + condition;
  RunStatement(statement + " ORDER BY " + field + " DESC", true);
  int value = 0;
  if (!KiriQuery1->Eof()) {
    TField& f = KiriQuery1->FieldByName(field);
    value = f.IsNull() ? 0 : static_cast<int>(f.AsInteger());
  }
  KiriQuery1->Close();
  return value;
}

bool TDataModule9::DataUmuChk(const std::string& table, const std::string& field, int number) {
  RunStatement("SELECT " + field + " FROM " + table + " WHERE " + field + "=" + SqlInt(number), true);
  // Not being at the end right after opening means at least one row matched.
  const bool found = !KiriQuery1->Eof();
  KiriQuery1->Close();
  return found;
}

void TDataModule9::FieldAddChk(const std::string& table, const std::string& field, const std::string& typeText) {
  // The open result describes the columns even when the table has no rows. It is closed before the
  // ALTER TABLE, which runs on the same query.
  RunStatement("SELECT * FROM " + table, true);
  const bool exists = KiriQuery1->FindField(field) != nullptr;
  KiriQuery1->Close();
  if (!exists) SQLExec("ALTER TABLE " + table + " ADD \"" + field + "\" " + typeText);
}

std::string TDataModule9::FieldListGet(const std::string& table) {
  RunStatement("SELECT * FROM " + table, true);
  std::string list;
  for (int i = 0; i < KiriQuery1->FieldCount(); ++i) {
    if (i > 0) list += ',';
    list += KiriQuery1->Fields()[i].FieldName();
  }
  KiriQuery1->Close();
  return list;
}

// ---- Readers ----------------------------------------------------------------------------

std::string TDataModule9::UserNameGet(int kkid) {
  RunStatement("SELECT kkid, furigana1, tel1, namae1 FROM UserTable WHERE kkid=" + SqlInt(kkid), true);
  std::string name;
  // SentakuData is written only inside this branch, so an unknown kkid leaves the previous
  // selection in place.
  if (!KiriQuery1->Eof()) {
    name = KiriQuery1->FieldByName("namae1").AsString();
    SentakuData.Namae = name;
    SentakuData.Furigana = KiriQuery1->FieldByName("furigana1").AsString();
    SentakuData.Tel = KiriQuery1->FieldByName("tel1").AsString();
  }
  KiriQuery1->Close();
  return name;
}

bool PassListFromText(std::string_view memo) {
  const std::vector<std::string> lines = MemoLines(memo);
  bool any = false;
  for (int i = 1; i <= kPassEntries; ++i) {
    passSyosai& entry = PassList[i];
    // Each entry is reset before its line is looked for, so a shorter text leaves no password or
    // rights from an earlier read.
    entry = passSyosai{};
    // Lines count from 0: entry 1 is read from index 2 and entry 6 from index 7.
    const std::size_t line = static_cast<std::size_t>(i) + 1;  // after the title and the start-up password
    if (line >= lines.size()) continue;
    const std::string& text = lines[line];
    const std::size_t eq = text.find('=');
    // Cut at the first "=", so a later "=" stays part of the values. With "x=pw,1,0,1" the
    // password is "pw" and Kengen is "1,0,1"; a line without "=" has no values.
    const std::string values = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    entry.Password = CommaItemStr(values, 1);
    entry.Kengen = CommaItemStr(values, 2) + "," + CommaItemStr(values, 3) + "," + CommaItemStr(values, 4);
    if (!entry.Password.empty()) any = true;
  }
  return any;
}

void TDataModule9::PasswordRead() {
  RunStatement("Select * From UserTable Where " + std::string(kSettingsRowPredicate), true);
  if (KiriQuery1->Eof()) {
    KiriQuery1->Close();
    return;
  }
  const std::string start = KiriQuery1->FieldByName("koumoku1").AsString();
  const std::string memo = KiriQuery1->FieldByName("memo1").AsString();
  // Both texts are already copied out, so the shared query is free again before the row may be
  // rewritten.
  KiriQuery1->Close();
  SetiRec.StartPassword = start;
  SetiRec.UserPassUmu = PassListFromText(memo);
  // Older data kept the passwords themselves: the row gets their hashes now. The
  // values just read still match for this run; a failed write leaves the row as
  // it was, and the next read tries again.
  const std::string storedStart = StoredPasswordForm(start);
  const std::string storedMemo = PasswordTextUpgrade(memo);
  // Equal texts mean the row already holds the stored form, so an ordinary read writes nothing.
  if (storedStart == start && storedMemo == memo) return;
  try {
    // The memo is passed only when its text changed; a null pointer stands for an unchanged memo.
    SettingsRowWrite(*this, storedStart, storedMemo == memo ? nullptr : &storedMemo);
  } catch (const std::exception&) {
    // The error is swallowed because the passwords are already loaded; closing the query leaves it
    // ready for the next helper.
    KiriQuery1->Close();
  }
}

// ---- Transactions -----------------------------------------------------------------------

void TDataModule9::Transaction(const std::function<void()>& steps) {
  // Stands outside the try: if the transaction cannot start, the engine's own exception reaches
  // the caller and no rollback is attempted.
  KiriDatabase1->StartTransaction();
  try {
    steps();
    // The commit is inside the try, so a failing commit is rolled back just like a failing step.
    KiriDatabase1->Commit(true);
  } catch (const std::exception& e) {
    // A step may have failed with the shared query still open, so it is closed before the
    // rollback.
    KiriQuery1->Close();
    KiriDatabase1->Rollback();
    // Callers see ERollbackError in place of the original exception type; only its message text is
    // carried over.
    throw ERollbackError("ロールバックしました:"_sj + e.what());
  } catch (...) {
    KiriQuery1->Close();
    KiriDatabase1->Rollback();
    throw;
  }
}

}  // namespace kiri
