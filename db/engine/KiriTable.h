#pragma once
// The table component and the base it shares with the query component.
//
// TKiriDBDataSet binds a dataset to a database component and a session by
// name. It holds the database while it has a reason to (DBFlags):
//
//   flag | held while
//   -----+------------------------------------------------------------------
//    0   | the dataset has an open cursor (the query also while ExecSQL runs)
//    1   | the query is prepared
//    3   | Exists, CreateTable or DeleteTable runs
//    4   | the field definitions are read without opening the dataset
//    5   | the index definitions are read
//
// The first flag binds the database through the session (made by the session
// when no component provides it, TKiriSession::OpenDatabase); the last one lets
// it go again (TKiriSession::CloseDatabase).
//
// TKiriTable is the dataset over one table: named with an optional path, opened
// through a cursor with the exclusive, read-only and in-memory options, ordered
// by an index named or given by its fields, following a master data source by a
// key range, serving Locate and Lookup through a second cursor on a fitting
// index, and creating and deleting its table from its definitions.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/KiriDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/FieldDefs.h"

namespace kiri {

class TKiriDatabase;
class TKiriSession;

enum TDBFlag : int {
  dbfOpened = 0,
  dbfPrepared = 1,
  dbfExecute = 3,
  dbfFieldDefs = 4,
  dbfIndexDefs = 5,
};

class TKiriDBDataSet : public TKiriDataSet {
 public:
  explicit TKiriDBDataSet(TComponent* owner);
  ~TKiriDBDataSet() override;

  // A database component's name or a folder; "Memory" is the in-memory database.
  const std::string& DatabaseName() const { return DatabaseName_; }
  void SetDatabaseName(const std::string& name);
  // Empty: the default session.
  const std::string& SessionName() const { return SessionName_; }
  void SetSessionName(const std::string& name);

  // The database while a flag holds it; nullptr otherwise.
  TKiriDatabase* Database() const { return Database_; }
  std::uint16_t DBFlags() const { return DBFlags_; }

  // The database closes: the dataset closes (the query also unprepares).
  virtual void CloseForDatabase();
  virtual void SetDBFlag(int flag, bool value);

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  // Before the database name changes (the query unprepares here).
  virtual void BeforeDatabaseNameChange() {}
  // After the name was stored (also while reading from a stream).
  virtual void DatabaseNameChanged() {}

 private:
  friend class TKiriDatabase;
  friend class TKiriSession;

  void EnsureSessionDatabase();
  void OpenDatabase();
  // The database goes while the dataset still holds it: every flag is dropped.
  void DetachDatabase();
  void ReleaseDatabase();

  std::uint16_t DBFlags_ = 0;
  TKiriDatabase* Database_ = nullptr;
  std::string DatabaseName_;
  std::string SessionName_;
};

// Holds a database flag for its scope.
class TDBFlagScope {
 public:
  TDBFlagScope(TKiriDBDataSet& dataSet, int flag) : DataSet(dataSet), Flag(flag) { DataSet.SetDBFlag(Flag, true); }
  ~TDBFlagScope() {
    try {
      DataSet.SetDBFlag(Flag, false);
    } catch (...) {
    }
  }
  TDBFlagScope(const TDBFlagScope&) = delete;
  TDBFlagScope& operator=(const TDBFlagScope&) = delete;

 private:
  TKiriDBDataSet& DataSet;
  int Flag;
};

using TStepProgressEvent = std::function<void(TDataSet& sender, const std::string& step, int percentDone)>;
using TLogEvent = std::function<void(TDataSet& sender, const std::string& message)>;

class TKiriTable : public TKiriDBDataSet {
 public:
  explicit TKiriTable(TComponent* owner);
  ~TKiriTable() override;

  // ---- Properties --------------------------------------------------------------------
  std::string EngineVersion() const { return "3.30"; }
  void SetEngineVersion(const std::string&) {}
  // The table's name; a name with a drive or folder also sets DatabaseName to
  // that path (unless the table is in memory).
  const std::string& TableName() const { return TableName_; }
  void SetTableName(const std::string& name);
  // The current index by name, or by its key fields ("A;B"); each reads empty
  // while the other is in use.
  std::string IndexName() const { return IndexByFields ? std::string() : IndexText; }
  void SetIndexName(const std::string& name) { SetIndex(name, false); }
  std::string IndexFieldNames() const { return IndexByFields ? IndexText : std::string(); }
  void SetIndexFieldNames(const std::string& names) { SetIndex(names, !names.empty()); }
  bool Exclusive() const { return Exclusive_; }
  void SetExclusive(bool on);
  bool ReadOnly() const { return ReadOnly_; }
  void SetReadOnly(bool on);
  // DatabaseName is "Memory" (in any case).
  bool InMemory() const { return InMemory_; }
  // Written to the component stream with the definitions; set whenever they change.
  bool StoreDefs = false;
  TIndexDefs& IndexDefs() { return IndexDefs_; }
  void SetIndexDefs(const TIndexDefs& defs) { IndexDefs_.Assign(defs); }
  TDataSource* MasterSource() const { return MasterLink.DataSource(); }
  // "Circular data links are not allowed." for a source linked to this table.
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return MasterLink.FieldNames(); }
  void SetMasterFields(const std::string& names) { MasterLink.SetFieldNames(names); }

  // Declared for the program; nothing raises them.
  TStepProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnRestructureProgress;

  // ---- Operations ----------------------------------------------------------------------
  // True for an open table without asking the engine.
  bool Exists();
  // Creates the table from the field definitions (or the field objects) and
  // the index definitions; 13060 when it exists.
  void CreateTable();
  void DeleteTable();
  // The master's fields named in MasterFields and this table's fields of the
  // index the link follows.
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);

  void InitFieldDefs() override;
  void UpdateIndexDefs() override;
  void DataEvent(TDataEvent event, TField* field = nullptr, int info = 0) override;
  TDataSource* GetDataSource() const override { return MasterLink.DataSource(); }
  TMasterDataLink& Link() { return MasterLink; }

 protected:
  void DefChanged() override { StoreDefs = true; }
  void DoOnNewRecord() override;
  bool GetCanModify() const override { return TKiriDataSet::GetCanModify() && !ReadOnly_; }
  void InternalRefresh() override;
  TDataCursor* CreateEngineCursor() override;
  void FreeEngineCursor() override;
  void FreeLookupCursor() override;
  TDataCursor* GetLookupCursor(const std::string& keyFields, bool caseInsensitive) override;
  void ApplyIndexSettings() override;
  void DatabaseNameChanged() override;

 private:
  // A cursor on the table of the database, with the table's options; opened when asked.
  std::unique_ptr<TDataCursor> MakeTableCursor(bool open, bool exclusive);
  std::string ResolveIndexName(const std::string& text, bool byFields);
  void SetIndex(const std::string& text, bool byFields);
  const TIndexDef* FindIndexForLookup(const std::string& fieldNames, bool caseInsensitive);
  void MasterChanged();
  void MasterDisabled();
  void ApplyMasterRange();
  // The design-time step of an in-memory table: made at open, dropped at close.
  void DesignInMemoryOpen();
  void DesignInMemoryClose();
  void IndexDefFromDesc(const TIndexDesc& desc, std::uint8_t number);

  TIndexDefs IndexDefs_;
  TMasterDataLink MasterLink;
  bool Exclusive_ = false;
  bool ReadOnly_ = false;
  bool InMemory_ = false;
  bool IndexByFields = false;
  bool FillingIndexDefs = false;
  std::string TableName_;
  std::string IndexText;
  std::unique_ptr<TDataCursor> LookupCursor;
  std::string LookupFields;
  bool LookupCaseInsensitive = false;
};

}  // namespace kiri
