#pragma once
// The query model: one TDataQuery per parsed statement part (the main statement,
// each further SELECT of a UNION chain, the source SELECT of INSERT ... SELECT,
// each IN (SELECT ...) sub-select), with the items of its clauses. The parser
// fills it; planning and execution read it and keep their working state in the
// same objects. Plain data: every field is public and named as the engine's
// design names it.
//
// Ownership: the statement handle owns every part of a statement (its Parts);
// a part owns its lists and their items, its expression trees, its text index
// and its stop words. InsertSource, NextUnionPart, PreviousUnionPart and the
// sub-query of an IN node refer to other parts of the same statement.
//
// Texts the parser keeps (names, passwords, descriptions, defaults) are at most
// 255 bytes, cut at a character boundary.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sql/SourceTable.h"
#include "db/support/ExpCursorServices.h"
#include "db/support/SqlServices.h"
#include "db/support/TextWords.h"
#include "platform/text/StringList.h"

namespace kiri::sql {

class TQueryStatement;
struct TQueryExec;

// Statement kinds (StatementKind).
enum TStatementKind : std::uint8_t {
  skNone = 0,
  skSelect = 1,
  skInsert = 2,
  skUpdate = 3,
  skDelete = 4,
  skCreateTable = 5,
  skAlterTable = 6,
  skDropTable = 7,
  skCreateIndex = 8,
  skDropIndex = 9,
  skStartTransaction = 10,
  skRollback = 11,
  skCommit = 12,
};

// Aggregate kinds of a select column (TResultField::AggregateKind).
enum TAggregateKind : std::uint8_t {
  akNone = 0,
  akSum = 1,
  akRunSum = 2,
  akMin = 3,
  akMax = 4,
  akAvg = 5,
  akCount = 6,
};

// Longest text the model keeps.
constexpr std::size_t kMaxModelText = 255;
// The text cut to kMaxModelText bytes at a character boundary.
std::string ModelText(std::string_view text);

// One column of the select list.
struct TResultField {
  explicit TResultField(TDataQuery* query) : Query(query) {}
  ~TResultField();
  TResultField(const TResultField&) = delete;
  TResultField& operator=(const TResultField&) = delete;

  TDataQuery* Query;
  TSourceTable* SourceTable = nullptr;  // planning
  std::string ColumnName;               // "*" for all columns
  std::uint16_t FieldNumber = 0;        // planning
  std::string TableName;                // qualifier; "" when unqualified
  std::uint8_t SourceType = 0, SourceSubType = 0, SourceSize = 0, SourceScale = 0;  // planning
  std::string Alias;
  std::uint8_t AliasDefaulted = 1;
  std::uint16_t ResultFieldNumber = 0;  // planning
  std::uint8_t ResultType = 0, ResultSubType = 0, ResultSize = 0, ResultScale = 0;  // planning
  std::uint8_t IsExpression = 0;
  std::uint8_t AggregateKind = akNone;
  std::uint16_t CountFieldNumber = 0;  // planning
  std::uint8_t CountAll = 0;           // planning
  std::string ExpressionText;
  TExpToken* Expression = nullptr;  // owned

  // Stores a new name; an empty alias takes it too unless it is "*".
  void SetColumnName(std::string_view name);
};

// One target column of INSERT or UPDATE.
struct TUpdateField {
  explicit TUpdateField(TDataQuery* query) : Query(query) {}
  ~TUpdateField();
  TUpdateField(const TUpdateField&) = delete;
  TUpdateField& operator=(const TUpdateField&) = delete;

  TDataQuery* Query;
  TSourceTable* SourceTable = nullptr;  // planning
  std::string ColumnName;               // "*": every column of the table (INSERT without a list)
  std::uint16_t FieldNumber = 0;        // planning
  std::string TableName;
  std::uint8_t ResultType = 0, ResultSubType = 0, ResultSize = 0, ResultScale = 0;  // planning
  std::string ExpressionText;
  TExpToken* Expression = nullptr;  // the column reference, owned
};

// One value of INSERT VALUES or UPDATE SET (paired by position with UpdateFields).
struct TUpdateValue {
  explicit TUpdateValue(TDataQuery* query) : Query(query) {}
  ~TUpdateValue();
  TUpdateValue(const TUpdateValue&) = delete;
  TUpdateValue& operator=(const TUpdateValue&) = delete;

  TDataQuery* Query;
  std::string ExpressionText;
  TExpToken* Expression = nullptr;  // owned
};

// Character case of a column (TCreateField::CharCase).
enum TCharCase : std::uint8_t { ccNoChange = 0, ccLower = 1, ccUpper = 2 };

// One column definition of CREATE TABLE or ALTER TABLE.
struct TCreateField {
  explicit TCreateField(TDataQuery* query) : Query(query) {}
  ~TCreateField();
  TCreateField(const TCreateField&) = delete;
  TCreateField& operator=(const TCreateField&) = delete;

  TDataQuery* Query;
  std::string Name;     // for a renaming REDEFINE the old name
  std::string NewName;  // new name of a renaming REDEFINE
  std::uint16_t FieldNumber = 0;
  std::uint8_t FieldType = 0;
  std::uint8_t FieldSubType = 0;
  std::uint8_t FieldSize = 0;
  std::uint8_t FieldDecimals = 0;
  std::string FieldDescription;
  std::uint8_t DescriptionGiven = 0;  // the ...Given flags: ALTER TABLE only
  std::uint8_t Required = 0;
  std::uint8_t RequiredGiven = 0;
  std::uint8_t CharCase = ccNoChange;
  std::uint8_t CharCaseGiven = 0;
  std::string MinValue;
  std::uint8_t MinGiven = 0;
  std::string MaxValue;
  std::uint8_t MaxGiven = 0;
  std::string DefaultValue;
  std::uint8_t DefaultGiven = 0;
  std::uint8_t AddColumn = 0;
  std::uint8_t RedefineColumn = 0;
  std::uint8_t DropColumn = 0;
  std::uint16_t AtPosition = 0;  // 0: not given
  std::string DefinitionText;
  // The column node: name, type, subtype, size and scale. For a renaming
  // REDEFINE it is the new name's node, whose NextArgument is the old name's.
  // Owned (both nodes).
  TExpToken* Column = nullptr;

  // Fills Name, FieldNumber and the type fields from Column (nothing without
  // one): strings take the node's size less one, BCD its scale as decimals,
  // bytes and varbytes its size; a renaming REDEFINE puts the new name into
  // NewName and the old one into Name.
  void BuildDefinition(std::uint16_t number);
};

// Index compression (TCreateIndex::Compression).
enum TIndexCompression : std::uint8_t { icNone = 0, icDupByte = 1, icTrailByte = 2, icFull = 3 };

// One index definition: a PRIMARY KEY clause, the index of CREATE INDEX, or the
// TEXT INDEX column list.
struct TCreateIndex {
  explicit TCreateIndex(TDataQuery* query) : Query(query) {}
  ~TCreateIndex();
  TCreateIndex(const TCreateIndex&) = delete;
  TCreateIndex& operator=(const TCreateIndex&) = delete;

  TDataQuery* Query;
  std::string IndexName;  // empty for a primary key
  TStringList ColumnNames;
  std::uint8_t Descending = 0;
  std::uint8_t Unique = 0;
  std::uint8_t NoCase = 0;
  std::uint8_t Compression = icNone;
  std::uint8_t AddIndex = 0, RedefineIndex = 0, DropIndex = 0;
  std::string LastColumnText;
  // The column nodes in written order, each linked to the next through
  // NextArgument; owned as one chain.
  TExpToken* Columns = nullptr;

  // ColumnNames from the chain: each node's column name, or the value of a
  // quoted string constant that is not a parameter.
  void BuildColumnList();
};

struct TOrderByField {
  explicit TOrderByField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  std::string ColumnName;
  std::string TableName;
  std::uint16_t ColumnNumber = 0;  // 0 when named, else the 1-based select-list position
  std::uint8_t Descending = 0;
};

struct TGroupByField {
  explicit TGroupByField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  std::string ColumnName;
  std::string TableName;
  std::uint16_t ColumnNumber = 0;
};

// The fields of a part that Reset puts back to their defaults. Planning and
// execution fields are among them; the parser leaves those at their defaults.
struct TDataQueryFields {
  std::uint8_t IsSubQuery = 0;
  std::uint8_t StatementKind = skNone;
  std::uint8_t Parenthesised = 0;
  double ExecutionTime = 0;
  std::int32_t RowsAffected = 0;
  std::int32_t MaxRowCount = -1;
  std::uint8_t Distinct = 0;
  std::uint8_t HasAverage = 0;
  std::uint16_t HiddenColumnCount = 0;
  std::uint8_t HasExpressionColumns = 0;
  std::uint8_t HasBlobExpression = 0;
  std::uint8_t HasJoinRowCondition = 0;
  std::uint8_t HasWhereRowCondition = 0;
  std::uint8_t MultipleSources = 0;
  std::uint8_t NoJoinOptimize = 0;
  std::uint8_t HasWhere = 0;
  std::uint8_t HasHaving = 0;
  std::uint8_t HasOrderBy = 0;
  std::uint8_t OrderByIndexed = 0;
  std::uint8_t OrderIndex = 255;
  std::uint8_t OrderByOnExpression = 0;
  std::uint8_t OrderByNoCase = 0;
  std::uint8_t HasGroupBy = 0;
  std::uint8_t ResultInOrder = 0;
  std::uint8_t AggregateOnly = 0;
  std::uint8_t FastCount = 0;
  std::uint8_t HavingGiven = 0;
  std::uint8_t LiveResult = 0;
  std::uint8_t ResultIsSourceCursor = 0;
  std::uint8_t InMemory = 0;
  std::uint8_t InsertFromSelect = 0;
  TDataQuery* InsertSource = nullptr;
  std::uint8_t IsUnionPart = 0;
  std::uint8_t HasUnion = 0;
  std::uint8_t UnionAll = 1;
  TDataQuery* NextUnionPart = nullptr;
  TDataQuery* PreviousUnionPart = nullptr;
  std::string TargetTableName;  // may be database + "\" + table
  std::string IndexName;
  std::uint8_t HasBlobColumns = 0;
  std::uint8_t WithLocks = 0;
  std::uint8_t Encrypted = 0;
  std::string Password;
  std::uint16_t LanguageId = 0;
  std::uint16_t SortId = 0;
  std::uint16_t BlobBlockSize = 512;
  std::string Description;
  std::uint16_t UserMajorVersion = 1;
  std::uint16_t UserMinorVersion = 0;
  std::int32_t LastAutoInc = -1;
  std::uint8_t NoAutoInc = 0;
  std::uint8_t NoBackup = 0;
  std::int32_t CommitInterval = 0;
  std::uint8_t CommitFlush = 0;
  std::uint8_t EncryptedGiven = 0;
  std::uint8_t LanguageGiven = 0;
  std::uint8_t SortGiven = 0;
  std::uint8_t BlobBlockSizeGiven = 0;
  std::uint8_t DescriptionGiven = 0;
  std::uint8_t UserMajorGiven = 0;
  std::uint8_t UserMinorGiven = 0;
  std::uint8_t CommitIntervalGiven = 0;
  std::int32_t TopCount = -1;
  std::int32_t Reserved[2] = {-1, -1};
  std::uint8_t IfExists = 0;
  std::uint8_t IfNotExists = 0;
  std::uint8_t FirstGroup = 0;
  TStringList StopWords;
  std::uint8_t StopWordsGiven = 0;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  std::uint8_t SelectAll = 0;
};

class TDataQuery final : public kiri::TDataQuery, public kiri::TSubSelectShape, public TDataQueryFields {
 public:
  // All defaults; RequestLive as the creator wants it (parts made through the
  // statement's CreateQuery start with 1).
  explicit TDataQuery(TQueryStatement* statement);
  ~TDataQuery() override;
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  TQueryStatement* Statement;
  TDataDirectory* Database = nullptr;  // held while the part has a result (execution)
  std::uint8_t Executed = 0;           // Parse does nothing once set
  // A live result is wanted. Set by whoever creates the part, before Parse;
  // Reset keeps it. INTO clears it.
  std::uint8_t RequestLive = 0;
  TDataCursor* ResultCursor = nullptr;  // execution
  TFilterHandle SourceFilter = 0;       // planning
  TFilterHandle SubSelectFilter = 0;    // execution

  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<std::unique_ptr<TSourceTable>> FunctionTables;
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;
  TExpToken* WhereExpression = nullptr;     // owned
  TExpToken* HavingExpression = nullptr;    // owned
  TExpToken* JoinRowCondition = nullptr;    // owned (planning)
  TExpToken* WhereRowCondition = nullptr;   // owned (planning)

  // The name of a statement kind as messages use it; "UNKNOWN" for any other code.
  static std::string_view KindName(std::uint8_t kind);

  // Every parse field back to its default; the expression trees are released,
  // the lists keep their items.
  void Reset();
  // Parses one statement from the statement parser's current token and leaves
  // the token after it current (after its ";" for a main statement). A UNION
  // member is one whose previous part is given; it must be a SELECT. The parent
  // part is not needed: what depends on the statement is read from its main
  // query.
  void Parse(bool subQuery, kiri::TDataQuery* previousUnionPart, kiri::TDataQuery* parent) override;

  // A new source of this part, numbered after the ones it has, appended.
  TSourceTable* AddSourceTable(bool inMemory);
  // First entry of SourceTables, or null.
  TSourceTable* FirstSource() const;
  // Called after each source is named: raises the duplicate-correlation-name
  // error when a source other than `source` was checked with the same name
  // (without regard to case), else records the name for `source`. Constant
  // time, so that a statement of very many sources parses in linear time.
  void CheckCorrelationName(std::string_view name, const TSourceTable* source);

  // ---- Planning and execution (SqlExec*.cpp)
  // Plans the part by its kind: sources opened, columns bound, the join tree
  // built, the result table created. Parts are planned from the last to the
  // first, so what a part uses is planned before it.
  void Plan();
  // Runs the part once; the result cursor of a SELECT (null for other kinds).
  TDataCursor* Execute();
  // Appends the rows of the UNION members after this part to its result
  // (duplicates removed for UNION without ALL), then orders the merged rows.
  void MergeUnion();
  // Sorts the canned result by ORDER BY (keeping TOP rows).
  void ApplyOrderBy();
  // The execution state; made by planning.
  std::unique_ptr<TQueryExec> Exec;

  // ---- The contract with the expression language (SqlServices.h)
  // Planning binds the sub-select's column; before it there is none.
  bool BindSubSelectColumn(TExpToken* subSelectNode) override;
  void SetSubSelectFilter(TExpToken* comparison) override;
  std::int32_t SubSelectRecordCount() override;
  // A function table (LASTAUTOINC, IDENT_CURRENT), appended to FunctionTables.
  kiri::TSourceTable* CreateSourceTable() override;
  std::int32_t SubSelectColumnCount() override;
  // The grouping steps of the engine's sort of the canned result (SqlRows.cpp):
  // the running values of the group being folded live in the execution state.
  bool AggregateRows(std::uint8_t start, std::uint8_t* fromRow, std::uint8_t* toRow) override;
  bool FinishGroupRow(std::uint8_t start, std::uint8_t* row, std::uint8_t* sameRow) override;
  bool GroupRowPasses(std::uint8_t start, std::uint8_t* row, std::uint8_t* sameRow) override;

 private:
  std::unordered_map<std::string, const TSourceTable*> correlationNames_;
};

// MergeTableName of the reference analysis: both names non-empty and different
// (byte for byte) means more than one table (returns false); otherwise the
// result is whichever is non-empty.
bool MergeTableName(std::string_view a, std::string_view b, std::string& result);

}  // namespace kiri::sql
