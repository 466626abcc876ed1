#pragma once
// The SQL statement handle: one SQL text prepared by the query component.
//
// Prepare parses the first statement of the text into MainQuery and its parts
// (the UNION members, the INSERT source and the IN sub-selects, in the order
// the parser makes them) and collects its "?" parameters in text order. The
// rest of the text stays in the parser: a script's further statements are
// parsed one at a time by PrepareNextStatement, which replaces the parts with
// the next statement's. Statements are separated by ";" outside strings,
// quoted names and comments.
//
// Parameters are bound only for the first statement of a text, so a "?" in a
// later statement is refused when the text is prepared rather than left to run
// unbound. More than 1024 parameters are refused.
//
// A statement made with a database plans every part at prepare and runs them
// at Execute; one made without a database only parses (its Execute refuses).
//
// One thread at a time uses a statement and everything in it.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/sql/DataQuery.h"
#include "db/support/ExpParser.h"
#include "db/support/SqlServices.h"

namespace kiri {
struct TFieldDesc;
}

namespace kiri::sql {

class TQueryStatement;

// Asked when a source table needs a password: true when one was supplied and
// the open is to be tried again.
using TPasswordCallback = bool (*)(void* userData, TQueryStatement* statement);
// Progress in percent; setting abort to 1 asks the statement to stop.
using TProgressCallback = void (*)(void* userData, TQueryStatement* statement, std::int16_t percent,
                                   std::uint8_t& abort);
using TPreparedCallback = void (*)(void* userData, TQueryStatement* statement, std::uint8_t statementKind,
                                   std::uint8_t selectAll, std::uint8_t resultIsSourceCursor,
                                   std::uint8_t liveResult);
using TNoticeCallback = void (*)(void* userData, TQueryStatement* statement, std::uint16_t value);

// Most "?" parameters one statement may have.
constexpr std::size_t kMaxStatementParameters = 1024;
// Deepest nesting of statement parts (a sub-select counts one level) that the
// parser follows; deeper text is refused before the thread's stack runs short.
constexpr int kMaxQueryNesting = 32;

class TQueryStatement final : public kiri::TQueryStatement {
 public:
  // A local statement on the database (which may be null until databases are
  // built); kind, time, the result flags and InScript cleared.
  explicit TQueryStatement(TDataDirectory* directory = nullptr);
  ~TQueryStatement() override;
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  TDataDirectory* Directory;
  std::int32_t RemoteId = 0;
  std::unique_ptr<TExpressionParser> Parser;
  TDataQuery* MainQuery = nullptr;  // also the first entry of Parts
  std::vector<std::unique_ptr<TDataQuery>> Parts;
  std::int32_t ParamCount = 0;
  std::vector<TExpToken*> Params;  // in text order; the trees own the nodes
  TPasswordCallback PasswordCallback = nullptr;
  void* PasswordUserData = nullptr;
  void* ProgressUserData = nullptr;
  TProgressCallback ProgressCallback = nullptr;
  void* PreparedUserData = nullptr;
  TPreparedCallback PreparedCallback = nullptr;
  void* NoticeUserData = nullptr;
  TNoticeCallback NoticeCallback = nullptr;
  std::uint8_t StatementKind = skNone;
  double ExecutionTime = 0;
  std::uint8_t RequestLive = 0;
  std::int32_t MaxRowCount = -1;
  std::uint8_t LiveResult = 0;
  std::uint8_t ResultIsSourceCursor = 0;
  std::uint8_t SelectAll = 0;
  std::int32_t RowsAffected = 0;
  std::string RemoteResultName;
  TDataDirectory* RemoteResultDatabase = nullptr;
  TDataCursor* RemoteResultCursor = nullptr;
  std::uint8_t InScript = 0;
  // The progress callback asked the last execution to stop (its result holds
  // the rows made until then).
  std::uint8_t Aborted = 0;

  // No effect for the current value; else stored and copied into the main query.
  void SetMaxRowCount(std::int32_t count);
  void SetPasswordCallback(void* userData, TPasswordCallback callback);
  void SetProgressCallback(void* userData, TProgressCallback callback);

  // Parses the first statement of the text (see above). A failure is engine
  // error 11949; the parts made so far stay until the statement is freed or
  // prepared again.
  void Prepare(std::string_view sql);
  // The script step: when the parser is not at the end of the text, the parts
  // are replaced by the next statement's (InScript = 1) and true is returned;
  // false at the end of the text.
  bool PrepareNextStatement();
  // Whether the parser stands at the end of the text.
  bool AtEndOfText() const;

  // The values of the BLOB parameters of the next Execute, which a BLOB slot
  // names by its index here (a slot holds its 32-bit length and that index).
  // The table is read while Execute binds and forgotten when Execute starts
  // the statement, so it need only live until Execute returns.
  void SetBlobParamValues(const std::vector<std::string>* values) { blobParamValues_ = values; }

  // Runs the prepared statement and then the rest of a script, one statement
  // after another; the result cursor is that of the last statement that has one.
  void Execute(TDataCursor*& resultCursor, std::int32_t paramCount, bool progressWanted,
               const std::uint8_t* valueBuffer, std::int32_t descriptorBound, const TFieldDesc* descriptors);

  // Whether the database belongs to a remote session: every operation then
  // goes to the database server (SqlRemote.cpp).
  bool IsRemote() const;

  // False when no callback is installed.
  bool CallPasswordCallback();
  // Nothing when no callback is installed.
  void CallProgressCallback(std::int16_t percent, std::uint8_t& abort);

  // ---- The contract with the expression language (SqlServices.h)
  // Refuses a parameter beyond kMaxStatementParameters.
  void AddParameter(TExpToken* node) override;
  void RemoveParameter(TExpToken* node) override;
  std::unique_ptr<kiri::TDataQuery> CreateQuery() override;
  kiri::TDataQuery* AddQuery(std::unique_ptr<kiri::TDataQuery> part) override;
  // The part of the statement, as this layer's type (null for a part of none).
  TDataQuery* AddPart(std::unique_ptr<TDataQuery> part);

  // The text being parsed, as the parser holds it (lookahead reads it).
  std::string_view Text() const { return text_; }
  // Parts being parsed now, one inside the other (the parser's nesting guard).
  int ParseNesting = 0;

 private:
  void FreeParts();
  void CreateParts();
  void ParseMainQuery();
  void PrepareParts();
  void BindParams(std::int32_t paramCount, const std::uint8_t* valueBuffer, const TFieldDesc* descriptors,
                  const std::vector<std::string>* blobValues);
  void RunParts(TDataCursor*& resultCursor);
  // Refuses a "?" in the text after the current statement.
  void CheckRestHasNoParameters();

  // The remote road (SqlRemote.cpp).
  void RemoteCreate();
  void RemoteDestroy() noexcept;
  void RemotePrepare(std::string_view sql);
  void RemoteExecute(TDataCursor*& resultCursor, std::int32_t paramCount, bool progressWanted,
                     const std::uint8_t* valueBuffer, const TFieldDesc* descriptors);
  void WriteParamBlock(std::int32_t paramCount, const std::uint8_t* valueBuffer, const TFieldDesc* descriptors,
                       const std::vector<std::string>* blobValues);
  void ReceiveWithCallbacks();
  void AnswerCallback();
  void OpenRemoteResult();
  void CloseRemoteResult() noexcept;
  void MirrorTransaction(std::uint8_t kind);
  std::unique_ptr<TDataCursor> remoteResult_;
  // What a handler of the program raised while the server waited for the
  // callback's answer; raised once the exchange is over.
  std::exception_ptr callbackFailure_;

  std::string text_;
  const std::vector<std::string>* blobParamValues_ = nullptr;
};

}  // namespace kiri::sql
