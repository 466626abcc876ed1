#pragma once
// The query component: the dataset through which SQL text reaches the SQL
// engine. It lives with the engine's SQL layer because it drives the statement
// handle (TQueryStatement); everything it shares with the table component
// (database and session by name, the dataset over one engine cursor) comes
// from TKiriDBDataSet.
//
// Life of a query:
//
//   unprepared, closed --Prepare / Open / ExecSQL--> prepared (Statement made)
//   prepared --Execute--> open on the result (SELECT) or closed again
//   open --Close--> unprepared, unless Prepare holds it (database flag 1)
//
// Changing SQL, the database name or closing the database returns the query
// to the first state; an SQL error (engine error 11949) during prepare or
// execution does too, so that a corrected text runs without further steps.
//
// Parameters: ":name" markers of the SQL text become Params (in order of
// appearance, a name used twice listed twice) and "?" markers of
// StatementText. Before each execution they are handed to the statement as
// one 768-byte field descriptor each and one value buffer:
//
//   descriptor byte | value
//   ----------------+-----------------------------------------------------------
//   number   (0, 2) | parameter index + 1
//   name     (2,31) | the parameter's name, cut to 30 characters
//   type     (84,1) | ParamEngineType
//   subtype  (85,1) | BLOB subtype of a BLOB data type (22 memo, 24 formatted
//                   | memo, 26 graphic, 28 typed binary), else 0
//   size     (88,1) | ParamDataSize
//   decimals (87,1) | 4 for BCD; also at 89 (stored decimals)
//   offset   (90,2) | the slot's position in the value buffer
//
//   value buffer: per parameter one slot, a null byte (1 = has a value) and
//   ParamDataSize bytes; strings null-terminated without trailing blanks (only
//   blanks: no value); a BLOB (or a string of more than 250 characters) as
//   its 32-bit length followed by the address of its bytes, a copy the
//   parameter block keeps until the statement has run.
//
// The address of a BLOB slot is a process address of this process: the slot
// is as wide as the address (4 + sizeof(void*) bytes) and is never written to
// a file. A remote statement sends the bytes themselves.
//
// Threads: a query is used by one thread; its statement and result belong to
// the query's session.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/FieldDesc.h"
#include "db/engine/KiriTable.h"
#include "platform/data/DataSource.h"
#include "platform/data/Params.h"
#include "platform/text/StringList.h"

namespace kiri {

namespace sql {
class TQueryStatement;
}

class TKiriQuery;

// The SQL text of a query: a string list that reports each change to its
// query, once per update bracket.
class TQuerySQL {
 public:
  explicit TQuerySQL(std::function<void()> changed) : Changed(std::move(changed)) {}

  int Count() const { return Lines_.Count(); }
  const std::string& Strings(int index) const { return Lines_.Strings(index); }
  // Every line followed by CR LF.
  std::string Text() const { return Lines_.Text(); }
  const TStringList& Lines() const { return Lines_; }

  int Add(std::string line);
  void Clear();
  void SetText(std::string_view text);
  void Assign(const TStringList& lines);
  void BeginUpdate() { ++UpdateCount; }
  // The change is reported when the outermost bracket closes.
  void EndUpdate();

 private:
  void Change();

  TStringList Lines_;
  std::function<void()> Changed;
  int UpdateCount = 0;
};

// The link through which a detail query follows its master's current record:
// each move of the master reopens the query with fresh parameter values.
class TKiriQueryDataLink : public TDetailDataLink {
 public:
  explicit TKiriQueryDataLink(TKiriQuery& query) : Query(query) {}
  TDataSet* GetDetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* field) override;

 private:
  TKiriQuery& Query;
};

// (Sender, percent done, abort): setting abort asks the engine to stop.
using TQueryProgressEvent = std::function<void(TDataSet& sender, std::uint16_t percentDone, bool& abortQuery)>;

// The engine's view of one parameter: its type, its slot size and its value
// in the slot (after the null byte). Exposed for the component's tests.
std::uint8_t ParamEngineType(const TParam& param);
int ParamDataSize(const TParam& param);
// Writes the value behind the null byte; for a BLOB slot the 32-bit length of
// blobText, the value's text, and blobHandle, its index in the table of BLOB
// values that goes to the statement with the buffer (never an address).
void ParamCopyData(const TParam& param, std::uint8_t* destination, const std::string* blobText,
                   std::uint32_t blobHandle = 0);
// The BLOB subtype a parameter's data type gives (0 for types that are not BLOBs).
std::uint8_t ParamBlobSubType(TFieldType type);
// Bytes of a BLOB slot's data: the 32-bit length and the 32-bit handle.
constexpr int kParamBlobSlotSize = 4 + 4;
// The descriptor array the statement handle takes has this many entries.
constexpr int kMaxQueryParams = 1024;

// The descriptors and the value buffer of a parameter list, as the statement
// takes them. A dataset error for a parameter without a value type ("No value
// for parameter '%s'"), for more than kMaxQueryParams parameters, and for a
// buffer beyond 65535 bytes or a slot beyond 255 (the offsets and sizes are
// 16 and 8 bits wide). Built anew for each execution.
struct TQueryParamBlock {
  std::vector<TFieldDesc> Descriptors;
  std::vector<std::uint8_t> Buffer;
  // The values of the BLOB slots, by the handle each slot holds.
  std::vector<std::string> BlobTexts;

  void Build(const TParams& params);
};

class TKiriQuery : public TKiriDBDataSet {
 public:
  explicit TKiriQuery(TComponent* owner);
  ~TKiriQuery() override;

  // ---- Properties --------------------------------------------------------------------
  std::string EngineVersion() const { return "3.30"; }
  void SetEngineVersion(const std::string&) {}
  TQuerySQL& SQL() { return SQL_; }
  const TQuerySQL& SQL() const { return SQL_; }
  // Takes the lines when they differ from the current text (one change).
  void SetSQL(const TStringList& lines);
  // The text handed to the engine: the SQL text with "?" for each parameter.
  const std::string& StatementText() const { return StatementText_; }
  TParams& Params() { return Params_; }
  const TParams& Params() const { return Params_; }
  // Values of same-named parameters of the list.
  void SetParams(const TParams& params) { Params_.AssignValues(params); }
  TParam& ParamByName(const std::string& name) const { return Params_.ParamByName(name); }
  int ParamCount() const { return Params_.Count(); }
  bool ParamCheck() const { return ParamCheck_; }
  void SetParamCheck(bool on) { ParamCheck_ = on; }
  bool Prepared() const { return Prepared_; }
  bool RequestLive() const { return RequestLive_; }
  // Read at the next prepare.
  void SetRequestLive(bool on) { RequestLive_ = on; }
  std::int32_t MaxRowCount() const { return MaxRowCount_; }
  // Reaches a prepared statement at once.
  void SetMaxRowCount(std::int32_t count);
  bool ReadOnly() const { return ReadOnly_; }
  // Only while the query is closed (when it changes).
  void SetReadOnly(bool on);
  std::int32_t RowsAffected() const { return RowsAffected_; }
  // Seconds the last execution took.
  double ExecutionTime() const { return ExecutionTime_; }
  TDataSource* DataSource() const { return DataLink.DataSource(); }
  // "Circular data links are not allowed." for a source linked to this query.
  void SetDataSource(TDataSource* source);
  // An opaque block a component stream may carry with the query.
  std::vector<std::uint8_t> StoredData;
  // The engine statement while prepared; nullptr otherwise.
  sql::TQueryStatement* Statement() const { return Statement_.get(); }

  TQueryProgressEvent OnQueryProgress;
  // Declared for the program; nothing raises it.
  TProgressEvent OnSaveProgress;

  // ---- Operations ----------------------------------------------------------------------
  // Prepares the text and holds the database until UnPrepare (flag 1).
  void Prepare();
  void UnPrepare();
  // Runs the statement; a SELECT leaves the query open on its result, any
  // other statement leaves it closed and unprepared.
  void ExecSQL();
  // For each parameter that names a field of the master: that field, and the
  // query's own field of the name when it has one.
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);

  void CloseForDatabase() override;
  void SetDBFlag(int flag, bool value) override;
  TDataSource* GetDataSource() const override { return DataLink.DataSource(); }

 protected:
  bool GetCanModify() const override { return TKiriDataSet::GetCanModify() && !ReadOnly_; }
  TDataCursor* CreateEngineCursor() override;
  // The result belongs to the statement, a live one as much as a result
  // table: closing only lets go of it, and unpreparing frees it.
  void FreeEngineCursor() override;
  void BeforeDatabaseNameChange() override { UnPrepare(); }

 private:
  friend class TKiriQueryDataLink;

  void QueryChanged();
  void SetPrepared(bool value);
  void PrepareStatement(const std::string& text);
  void FreeStatement();
  TDataCursor* PrepareAndExecute();
  void SetParamsFromMaster();
  TDataCursor* ExecuteStatement();
  void RefreshParams();
  static bool QueryPasswordCallback(void* userData, sql::TQueryStatement* statement);
  static void QueryProgressCallback(void* userData, sql::TQueryStatement* statement, std::int16_t percent,
                                    std::uint8_t& abort);

  std::unique_ptr<sql::TQueryStatement> Statement_;
  TQuerySQL SQL_;
  bool Prepared_ = false;
  TParams Params_;
  std::string StatementText_;
  TKiriQueryDataLink DataLink;
  bool RequestLive_ = false;
  std::int32_t MaxRowCount_ = -1;
  std::int32_t RowsAffected_ = 0;
  double ExecutionTime_ = 0;
  bool ParamCheck_ = true;
  bool ReadOnly_ = false;
  bool ResultReady = false;
  TDataCursor* ResultCursor = nullptr;
};

}  // namespace kiri
