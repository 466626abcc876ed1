#pragma once
// The data module: the one place through which the application reaches its
// database. It owns a session, three databases, three queries, two tables and
// a data source of the engine's components; nothing is open until DBConnect.
//
//   KiriSession1   session "mivdol": local, or remote at the server (client mode)
//   KiriDatabase1  "mydb": DataFolder, or the server's database "kartedb"
//   KiriDatabase2  "db2":  pointed at run time at a local folder (default session)
//   KiriDatabase3  "kkdb": BaseFolder + "\dic" (the postal-code dictionary)
//   KiriQuery1     on "mydb": the shared query of every helper below
//   KiriQuery2     on "db2";  KiriQuery3 on "kkdb"
//   KiriTable1     on "mydb"; KiriTable2 on "db2" (table names set by their users)
//   DataSource1    its data set set by its user
//
// The helpers each close KiriQuery1, give it one statement, run it and close it
// again; an engine error reaches the caller as the engine's exception. A
// caller that keeps KiriQuery1 open (a grid walking its rows) calls no helper
// meanwhile.
//
// Threads: one thread uses a module; a process has one (its session name is fixed).

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/data/Component.h"

namespace kiri {

class TDataSource;
class TKiriDatabase;
class TKiriQuery;
class TKiriSession;
class TKiriTable;

// The name of the module's session, and the remote database of client mode.
inline constexpr std::string_view kAppSessionName = "mivdol";
inline constexpr std::string_view kRemoteDatabaseName = "kartedb";

// A change made in a transaction failed and was rolled back: the message is
// "ロールバックしました:" followed by the failure's own message.
class ERollbackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDataModule9 : public TComponent {
 public:
  // Needs the component unit (ComponentSetup.h). The components get their
  // design-time settings; the module becomes DataModule9 when there is none.
  explicit TDataModule9(TComponent* owner);
  ~TDataModule9() override;

  TKiriSession* KiriSession1;
  TKiriDatabase* KiriDatabase1;
  TKiriDatabase* KiriDatabase2;
  TKiriDatabase* KiriDatabase3;
  TKiriQuery* KiriQuery1;
  TKiriQuery* KiriQuery2;
  TKiriQuery* KiriQuery3;
  TKiriTable* KiriTable1;
  TKiriTable* KiriTable2;
  TDataSource* DataSource1;

  // Connects the session for the working mode of SetiRec and binds the
  // databases and queries; false when any step failed (nothing is reported
  // here). In server mode the database server program is started first.
  bool DBConnect();

  // ---- SQL helpers on KiriQuery1 --------------------------------------------------------
  void SQLExec(const std::string& statement);
  // The record count of the SELECT.
  int SQLCount(const std::string& statement);
  // The largest value of the field (its first row in descending order); 0 without rows.
  int MaxNoGet(const std::string& table, const std::string& field);
  // The same over the rows of the condition ("" all rows); Null counts 0.
  int MaxNoWhereGet(const std::string& table, const std::string& field, const std::string& condition);
  // True when a row has field = number.
  bool DataUmuChk(const std::string& table, const std::string& field, int number);
  // Adds the column when the table has none of that name.
  void FieldAddChk(const std::string& table, const std::string& field, const std::string& typeText);
  // The table's column names, comma-joined in column order.
  std::string FieldListGet(const std::string& table);

  // ---- Readers --------------------------------------------------------------------------
  // The client's name (namae1); SentakuData gets name, reading and first
  // telephone number. "" and SentakuData unchanged when there is no such client.
  std::string UserNameGet(int kkid);
  // The settings row of userTable into SetiRec.StartPassword, PassList and
  // SetiRec.UserPassUmu; nothing changes when there is no settings row. Clear
  // passwords of older data are rewritten in the row as hashes.
  void PasswordRead();

  // ---- Transactions ---------------------------------------------------------------------
  // Runs the steps in a transaction of KiriDatabase1 and commits with the
  // buffers flushed. When a step or the commit fails with a std::exception the
  // transaction is rolled back and ERollbackError is raised; anything else
  // passes through after the rollback.
  void Transaction(const std::function<void()>& steps);

 private:
  void RunStatement(const std::string& statement, bool open);
};

// The program's module; nullptr while there is none.
extern TDataModule9* DataModule9;

// The user entries of the settings row's password text (its lines from the
// third on: the first is a title, the second the start-up password) into
// PassList, at most six; true when one of them has a password.
bool PassListFromText(std::string_view memo);

}  // namespace kiri
