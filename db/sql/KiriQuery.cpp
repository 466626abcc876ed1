/*
 * Carries SQL text and its parameters to a prepared engine statement and presents the result as a
 * dataset. An edit of the text ends in QueryChanged, which closes the query, drops the statement
 * and parses the text again into StatementText_ and Params_. Opening or ExecSQL runs
 * PrepareAndExecute: prepare if needed, fetch the master's values, pack the parameters into a
 * TQueryParamBlock, execute. The cursor that comes back is owned by the statement, so it must be
 * let go before the statement is freed, and SetPrepared refuses to work while the dataset holds a
 * cursor.
 */
#include "db/sql/KiriQuery.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "db/engine/ComponentMessages.h"
#include "db/engine/DataCursor.h"
#include "db/engine/KiriDatabase.h"
#include "db/engine/KiriSession.h"
#include "db/sql/QueryStatement.h"
#include "db/support/Bcd.h"
#include "db/support/EngineError.h"
#include "db/support/FieldTypes.h"
#include "platform/data/DataMessages.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"

namespace kiri {

namespace {

constexpr std::string_view kNoSqlStatement = "No SQL statement available";
constexpr std::string_view kNoParameterValue = "No value for parameter '%s'";
constexpr std::string_view kTooManyParameters = "Too many parameters: a statement takes at most %s.";
constexpr std::string_view kParametersTooLarge = "The values of the parameters are too large (parameter '%s').";

// Strings longer than this travel as BLOB values.
constexpr std::size_t kLongStringLength = 250;
// The descriptor bound the statement handle is given (the array's last index).
constexpr std::int32_t kDescriptorBound = kMaxQueryParams - 1;

// A range test: it relies on the BLOB types standing together in the enumeration, from ftBlob to
// ftTypedBinary.
bool IsBlobDataType(TFieldType type) { return type >= ftBlob && type <= ftTypedBinary; }

// The limit is exclusive: 250 characters still travel in the slot, 251 travel as a BLOB. A null
// string is never long, so it keeps its plain string type.
bool IsLongString(const TParam& param) {
  const TFieldType type = param.DataType();
  return (type == ftString || type == ftFixedChar) && !param.IsNull() && param.AsString().size() > kLongStringLength;
}

bool TravelsAsBlob(const TParam& param) { return IsBlobDataType(param.DataType()) || IsLongString(param); }

}  // namespace

// =====================================================================================
// Parameters as the statement takes them
// =====================================================================================

std::uint8_t ParamBlobSubType(TFieldType type) {
  switch (type) {
    case ftMemo:
      return estMemo;
    case ftFmtMemo:
      return estFmtMemo;
    case ftGraphic:
      return estGraphic;
    case ftTypedBinary:
      return estTypedBinary;
    default:
      return estNone;
  }
}

// A data type without an engine type comes back as eftNone, which Build turns into an error.
std::uint8_t ParamEngineType(const TParam& param) {
  if (TravelsAsBlob(param)) return eftBlob;
  return FieldTypeToEngineType(param.DataType()).Type;
}

// Must agree with what ParamCopyData writes for the same parameter, since Build reserves exactly
// this many bytes plus the null byte.
int ParamDataSize(const TParam& param) {
  if (TravelsAsBlob(param)) return kParamBlobSlotSize;
  return param.DataType() == ftBCD ? static_cast<int>(sizeof(TBcdValue)) : param.GetDataSize();
}

// A null parameter writes nothing, so the caller has to supply zeroed memory. The slot follows a
// null byte and may be unaligned, which is why the two BLOB words are copied with memcpy.
void ParamCopyData(const TParam& param, std::uint8_t* destination, const std::string* blobText,
                   std::uint32_t blobHandle) {
  if (param.IsNull()) return;
  if (TravelsAsBlob(param)) {
    const auto length = static_cast<std::uint32_t>(blobText == nullptr ? 0 : blobText->size());
    std::memcpy(destination, &length, sizeof length);
    std::memcpy(destination + sizeof length, &blobHandle, sizeof blobHandle);
    return;
  }
  if (param.DataType() == ftBCD) {
    TBcdValue bcd;
    // The 4 decimals match what Build writes into the descriptor of an eftBcd parameter; change
    // both together.
    CurrencyToBcdValue(4, bcd, param.AsCurrency().units);
    BcdToBytes(bcd, destination);
    return;
  }
  param.GetData(destination);
}

// Works in two passes: the first checks every size and adds up the total, the second fills. The
// buffer thus gets its final size before slot pointers are taken into it. A 4-byte value followed
// by a BLOB gives slots at offsets 0 and 5 and a total of 5 + 9 = 14 bytes.
void TQueryParamBlock::Build(const TParams& params) {
  Descriptors.clear();
  Buffer.clear();
  BlobTexts.clear();
  const int count = params.Count();
  if (count == 0) return;
  if (count > kMaxQueryParams) DatabaseErrorFmt(kTooManyParameters, {std::to_string(kMaxQueryParams)});
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const TParam& param = params[i];
    const int size = ParamDataSize(param);
    total += static_cast<std::size_t>(size) + 1;
    // Sizes and offsets are 8 and 16 bits wide: a wider value would be cut.
    if (size > 255 || total > 0xFFFF) DatabaseErrorFmt(kParametersTooLarge, {param.Name()});
  }
  // The zeros matter: a null parameter's slot is not written again, so its null byte stays 0,
  // meaning no value.
  Buffer.assign(total, 0);
  Descriptors.resize(static_cast<std::size_t>(count));
  std::size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const TParam& param = params[i];
    TFieldDesc& desc = Descriptors[static_cast<std::size_t>(i)];
    const std::uint8_t type = ParamEngineType(param);
    if (type == eftNone) DatabaseErrorFmt(kNoParameterValue, {param.Name()});
    const int size = ParamDataSize(param);
    desc.SetFieldNumber(static_cast<std::uint16_t>(i + 1));
    desc.SetName(param.Name());
    desc.Bytes[kFdType] = type;
    // The subtype follows the declared data type, so a long string sent as a BLOB gets estNone.
    if (type == eftBlob) desc.Bytes[kFdSubType] = ParamBlobSubType(param.DataType());
    desc.Bytes[kFdStoredSize] = static_cast<std::uint8_t>(size);
    if (type == eftBcd) {
      desc.Bytes[kFdDecimals] = 4;
      desc.Bytes[kFdStoredDecimals] = 4;
    }
    desc.SetOffset(static_cast<std::uint16_t>(offset));
    std::uint8_t* slot = &Buffer[offset];
    const std::string* blobText = nullptr;
    std::uint32_t blobHandle = 0;
    if (type == eftBlob && !param.IsNull()) {
      // The handle is the index the text is about to get. Null BLOBs add no text, so handles count
      // the non-null BLOBs and can differ from parameter indexes. The pointer taken next holds
      // just until BlobTexts grows again, and ParamCopyData uses it before that.
      blobHandle = static_cast<std::uint32_t>(BlobTexts.size());
      blobText = &BlobTexts.emplace_back(param.AsString());
    }
    ParamCopyData(param, slot + 1, blobText, blobHandle);
    if (!param.IsNull()) {
      if (type == eftString) {
        // Trailing blanks go; a text of blanks only is no value.
        auto* text = reinterpret_cast<char*>(slot + 1);
        // The search for the terminator is bounded by the slot size. "ab" with two trailing blanks
        // becomes length 2 and null byte 1; three blanks alone become length 0 and null byte 0.
        // Long strings have type eftBlob and keep their blanks.
        std::size_t length = strnlen(text, static_cast<std::size_t>(size));
        while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
        slot[0] = length > 0 ? 1 : 0;
      } else {
        slot[0] = 1;
      }
    }
    offset += static_cast<std::size_t>(size) + 1;
  }
}

// =====================================================================================
// TQuerySQL
// =====================================================================================

int TQuerySQL::Add(std::string line) {
  // Inside an update bracket Change stays silent, so a program can add many lines and have the
  // query parsed once.
  const int index = Lines_.Add(std::move(line));
  Change();
  return index;
}

void TQuerySQL::Clear() {
  Lines_.Clear();
  Change();
}

void TQuerySQL::SetText(std::string_view text) {
  Lines_.SetText(text);
  Change();
}

// Writes to Lines_ directly and inside a bracket, so the query sees one change and never a
// half-copied text.
void TQuerySQL::Assign(const TStringList& lines) {
  BeginUpdate();
  Lines_.Clear();
  for (int i = 0; i < lines.Count(); ++i) Lines_.Add(lines.Strings(i));
  EndUpdate();
}

// A call without a matching BeginUpdate is ignored, which keeps the counter from going negative.
// Closing the outermost bracket reports a change even if no line was touched.
void TQuerySQL::EndUpdate() {
  if (UpdateCount == 0) return;
  if (--UpdateCount == 0) Change();
}

void TQuerySQL::Change() {
  if (UpdateCount == 0 && Changed) Changed();
}

// =====================================================================================
// TKiriQueryDataLink
// =====================================================================================

TDataSet* TKiriQueryDataLink::GetDetailDataSet() const { return &Query; }

// RefreshParams reopens just for an active master, so when the master closes, the query stays open
// on its last result.
void TKiriQueryDataLink::ActiveChanged() {
  if (Query.Active()) Query.RefreshParams();
}

void TKiriQueryDataLink::CheckBrowseMode() {
  if (Query.Active()) Query.CheckBrowseMode();
}

// A null field stands for a change of the whole record. An edit of a single field does not rerun
// the query.
void TKiriQueryDataLink::RecordChanged(TField* field) {
  if (field == nullptr && Query.Active()) Query.RefreshParams();
}

// =====================================================================================
// TKiriQuery
// =====================================================================================

TKiriQuery::TKiriQuery(TComponent* owner)
    : TKiriDBDataSet(owner), SQL_([this] { QueryChanged(); }), DataLink(*this) {}

// Errors while closing are swallowed because a destructor must not throw. FreeStatement is called
// once more at the end in case closing failed before it got that far.
TKiriQuery::~TKiriQuery() {
  Destroying();
  try {
    CloseForDatabase();
  } catch (...) {
  }
  DataLink.SetDataSource(nullptr);
  FreeStatement();
}

// --- Properties -----------------------------------------------------------------------

void TKiriQuery::SetSQL(const TStringList& lines) {
  // Equal text returns early, so an open or prepared query is not disturbed.
  if (lines.Text() == SQL_.Text()) return;
  // Closing before the assignment means that an error here leaves the old text in place.
  CloseForDatabase();
  SQL_.Assign(lines);
}

void TKiriQuery::QueryChanged() {
  const std::string text = SQL_.Text();
  if (HasState(csReading)) {
    // The parameters come with the stream.
    TParams scratch;
    // Parsed for the returned text with its "?" markers alone; Params_ stays untouched, and the
    // query is neither closed nor notified.
    StatementText_ = scratch.ParseSQL(text, false);
    return;
  }
  CloseForDatabase();
  StoredData.clear();
  if (ParamCheck_ || HasState(csDesigning)) {
    // A new list is built from the text and then takes over the values of same-named parameters.
    // Going from ":a :b" to ":a :c" keeps the value of a, drops b and adds c without a value.
    TParams fresh;
    StatementText_ = fresh.ParseSQL(text, true);
    fresh.AssignValues(Params_);
    Params_ = fresh;
  } else {
    // With the check off the text goes to the engine as typed, and the program keeps Params_ in
    // step itself.
    StatementText_ = text;
  }
  DataEvent(TDataEvent::dePropertyChange);
}

void TKiriQuery::SetMaxRowCount(std::int32_t count) {
  if (count == MaxRowCount_) return;
  MaxRowCount_ = count;
  // Without a prepared statement the stored value is enough, as PrepareStatement passes it on.
  if (Prepared_ && Statement_) Statement_->SetMaxRowCount(count);
}

void TKiriQuery::SetReadOnly(bool on) {
  if (on == ReadOnly_) return;
  CheckInactive();
  ReadOnly_ = on;
}

void TKiriQuery::SetDataSource(TDataSource* source) {
  // Checked before the link is set, so a refused source leaves the old one in place. A null source
  // skips the check and unlinks.
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(std::string(kmsg::CircularLink));
  DataLink.SetDataSource(source);
}

// A master field without a counterpart in the query is still listed, so the two lists can differ
// in length and must not be paired by index.
void TKiriQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSet* master = DataLink.DataSet();
  if (master == nullptr) return;
  for (int i = 0; i < Params_.Count(); ++i) {
    TField* field = master->FindField(Params_[i].Name());
    if (field == nullptr) continue;
    masterFields.push_back(field);
    if (TField* own = FindField(Params_[i].Name())) detailFields.push_back(own);
  }
}

// --- Database flags and the prepared state ------------------------------------------------

void TKiriQuery::CloseForDatabase() {
  // Close has to come first: SetPrepared raises an error while a cursor is there.
  Close();
  SetPrepared(false);
  TKiriDBDataSet::SetDBFlag(dbfPrepared, false);
}

// Frees the statement when the last flag goes. With dbfOpened and dbfPrepared both set, clearing
// dbfOpened keeps the statement; with dbfOpened alone, it is freed. The test comes before the base
// call because it needs the bit still set.
void TKiriQuery::SetDBFlag(int flag, bool value) {
  if (!value) {
    const auto bit = static_cast<std::uint16_t>(1u << flag);
    if ((DBFlags() & bit) != 0 && (DBFlags() & ~bit) == 0) SetPrepared(false);
  }
  TKiriDBDataSet::SetDBFlag(flag, value);
}

void TKiriQuery::Prepare() {
  // The flag is taken before preparing and given back on failure, so a failed Prepare leaves no
  // hold behind.
  SetDBFlag(dbfPrepared, true);
  try {
    SetPrepared(true);
  } catch (...) {
    SetDBFlag(dbfPrepared, false);
    throw;
  }
}

void TKiriQuery::UnPrepare() {
  SetPrepared(false);
  SetDBFlag(dbfPrepared, false);
}

// The cursor test precedes the comparison, so even a call that would change nothing fails on an
// open query. Prepared_ is set last: if preparing throws, it stays false and the next call tries
// again.
void TKiriQuery::SetPrepared(bool value) {
  if (Cursor() != nullptr) DatabaseError(msg::DataSetOpen());
  if (Prepared_ == value) return;
  if (value) {
    if (StatementText_.size() < 2) DatabaseError(std::string(kNoSqlStatement));
    PrepareStatement(StatementText_);
  } else {
    FreeStatement();
  }
  Prepared_ = value;
}

void TKiriQuery::PrepareStatement(const std::string& text) {
  TKiriDatabase* database = Database();
  if (database == nullptr || database->Handle() == nullptr) {
    RaiseEngineError(KIRI_NOTINITIALIZED, {}, {}, DatabaseName(), {});
  }
  try {
    // The options and the password callback are set before Prepare so that they hold while it
    // runs. On any error the half-made statement is dropped, so Statement_ is not left set while
    // Prepared_ is false.
    Statement_ = std::make_unique<sql::TQueryStatement>(database->Handle());
    Statement_->RequestLive = RequestLive_ ? 1 : 0;
    Statement_->SetMaxRowCount(MaxRowCount_);
    Statement_->SetPasswordCallback(database->Session(), &TKiriQuery::QueryPasswordCallback);
    Statement_->Prepare(text);
  } catch (...) {
    Statement_.reset();
    throw;
  }
}

void TKiriQuery::FreeStatement() {
  // The cursor dies with the statement, so the pointer to it is cleared first.
  ResultCursor = nullptr;
  Statement_.reset();
}

bool TKiriQuery::QueryPasswordCallback(void* userData, sql::TQueryStatement*) {
  return userData != nullptr && static_cast<TKiriSession*>(userData)->AskPassword();
}

// --- Execution -----------------------------------------------------------------------------

TDataCursor* TKiriQuery::CreateEngineCursor() {
  // ResultReady is set while ExecSQL opens the dataset on a result it already has; without this
  // test the SELECT would run twice.
  if (ResultReady) return ResultCursor;
  return PrepareAndExecute();
}

void TKiriQuery::FreeEngineCursor() {
  Cursor_ = nullptr;
  ResultCursor = nullptr;
}

TDataCursor* TKiriQuery::PrepareAndExecute() {
  if (SQL_.Count() == 0) DatabaseError(std::string(kNoSqlStatement));
  // Does nothing when already prepared, so repeated opens under Prepare reuse the statement.
  SetPrepared(true);
  if (DataSource() != nullptr) SetParamsFromMaster();
  return ExecuteStatement();
}

void TKiriQuery::SetParamsFromMaster() {
  TDataSet* master = DataLink.DataSet();
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < Params_.Count(); ++i) {
    TParam& param = Params_[i];
    // A bound parameter has a value set by the program, which wins over the master's field of the
    // same name.
    if (param.Bound()) continue;
    const TField& field = master->FieldByName(param.Name());
    param.AssignFieldValue(field, field.Value());
    // Unbound again, so that the next execution takes the master's new values.
    param.SetBound(false);
  }
}

TDataCursor* TKiriQuery::ExecuteStatement() {
  try {
    // The statement gets bare pointers into this block, so the block must outlive the Execute
    // call.
    TQueryParamBlock block;
    block.Build(Params_);
    Statement_->SetProgressCallback(this, &TKiriQuery::QueryProgressCallback);
    Statement_->SetBlobParamValues(&block.BlobTexts);
    TDataCursor* result = nullptr;
    const auto count = static_cast<std::int32_t>(block.Descriptors.size());
    Statement_->Execute(result, count, static_cast<bool>(OnQueryProgress), count == 0 ? nullptr : block.Buffer.data(),
                        kDescriptorBound, count == 0 ? nullptr : block.Descriptors.data());
    // A canned result is a copy: edits would never reach the tables.
    if (result != nullptr && (result->IsReadOnly() || Statement_->LiveResult == 0)) ReadOnly_ = true;
    RowsAffected_ = Statement_->RowsAffected;
    ExecutionTime_ = Statement_->ExecutionTime;
    ResultCursor = result;
    return result;
  } catch (const EKiriEngineError& e) {
    // A statement the engine could not parse is thrown away, so the next run prepares from the
    // current text. Other engine errors leave it prepared for another try.
    if (e.ErrorCode == KIRI_SQLPARSE) SetPrepared(false);
    throw;
  }
}

void TKiriQuery::QueryProgressCallback(void* userData, sql::TQueryStatement*, std::int16_t percent,
                                       std::uint8_t& abort) {
  auto* query = static_cast<TKiriQuery*>(userData);
  if (query == nullptr || !query->OnQueryProgress) return;
  // The engine's flag goes in as well as out, so the handler sees an abort already requested.
  // Without a handler the flag stays as it was.
  bool abortQuery = abort != 0;
  query->OnQueryProgress(*query, static_cast<std::uint16_t>(percent), abortQuery);
  abort = abortQuery ? 1 : 0;
}

// Holds dbfOpened while the statement runs. A SELECT keeps the flag because the query stays open;
// otherwise dropping it also frees the statement, unless Prepare holds its own flag. StatementKind
// is therefore read before the flag is dropped.
void TKiriQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(dbfOpened, true);
  try {
    TDataCursor* result = PrepareAndExecute();
    if (Statement_->StatementKind == sql::skSelect) {
      ResultReady = true;
      ResultCursor = result;
      try {
        Open();
      } catch (...) {
        ResultReady = false;
        throw;
      }
      ResultReady = false;
    } else {
      SetDBFlag(dbfOpened, false);
    }
  } catch (...) {
    SetDBFlag(dbfOpened, false);
    throw;
  }
}

// Open runs PrepareAndExecute again, which is where the master's new values are fetched. Controls
// are disabled across the close and reopen and enabled again on both the normal and the error
// path, since each disable needs its enable.
void TKiriQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSet* master = DataLink.DataSet();
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

}  // namespace kiri
