#pragma once
// Every message of the SQL parser, in one table. Each is the extra text of
// engine error 11949 ("SQL error - %s"); "%s" marks where the offending token's
// text, a keyword or a name goes, filled in order by SqlMessage.

#include <cstdint>
#include <string>
#include <string_view>

namespace kiri::sql {

enum class TSqlMessage : std::uint8_t {
  // Statement dispatch and end
  SelectKeyword,
  CreateKeyword,
  AlterKeyword,
  DropKeyword,
  StartKeyword,
  StatementKeyword,
  EndOfStatement,
  // SELECT
  SourceColumnEmpty,
  AggregateNested,
  AggregateInExpression,
  SymbolAfterAs,
  SymbolAfterCorrelation,
  IntoNotMaster,
  IntoTableName,
  FromKeyword,
  TableAfterFrom,
  DuplicateCorrelation,
  WhereEmpty,
  ByAfterGroup,
  GroupByItem,
  HavingEmpty,
  ByAfterOrder,
  OrderByItem,
  IntegerAfterTop,
  LocksAfterWith,
  InvalidLanguage,
  InvalidSort,
  WithAfterEncrypted,
  RightParenAfterSelect,
  OrderByInUnion,
  // Joins
  JoinAfterInner,
  JoinAfterLeft,
  JoinAfterRight,
  TableAfterJoin,
  OnInJoin,
  JoinEmpty,
  FullJoin,
  MismatchedJoinParens,
  // INSERT, UPDATE, DELETE
  IntoKeyword,
  TableAfterIntoClause,
  TableAfterIntoKeyword,
  TableColumnEmpty,
  RightParenAfterColumns,
  LeftParenAfterValues,
  ValueEmpty,
  RightParenAfterValues,
  ValuesOrSelect,
  TableName,
  SetKeyword,
  AssignmentOperator,
  UpdateFirstSource,
  IntegerAfterInterval,
  CommitOptions,
  // Table and index definitions
  CreateTableName,
  AlterTableName,
  DropTableName,
  DropIndexTableName,
  CreateIndexTableName,
  DefaultValue,
  MinValue,
  MaxValue,
  NullAfterNot,
  CharCase,
  LeftParen,
  IndexColumnEmpty,
  IndexCorrelation,
  RightParen,
  Compress,
  PrimaryKeyword,
  KeyAfterPrimary,
  IndexAfterText,
  LeftParenAfterTextIndex,
  RightParenAfterTextIndex,
  WordsAfterStop,
  StopWordsEmpty,
  CharsAfterSpace,
  CharsAfterInclude,
  CharacterSetEmpty,
  BlockAfterBlob,
  SizeAfterBlock,
  IntegerAfterSize,
  MajorOrMinor,
  VersionAfterMajor,
  VersionAfterMinor,
  IntegerAfterVersion,
  AutoincAfterLast,
  NextAutoIncEmpty,
  IntegerAfterAutoinc,
  NotAfterIf,
  ExistsAfterNot,
  LeftParenBeforeColumns,
  RightParenAfterCreateTable,
  IntegerAfterAt,
  IndexKeyword,
  IndexNameAfterIndex,
  OnAfterIndexName,
  ExistsAfterIf,
  IndexNameExpressionEmpty,
  // Limits and refusals of this engine
  IntegerOutOfRange,
  TooManyParameters,
  ParametersInScript,
  QueriesNestedTooDeeply,
  StringExpressionExpected,
  // Statement handle
  NoDatabase,
  BadBlobParameter,
  Count_
};

// The message's text with each "%s" replaced by the next argument.
std::string SqlMessage(TSqlMessage id, std::string_view a = {}, std::string_view b = {});
// The message's pattern as the table holds it.
std::string_view SqlMessagePattern(TSqlMessage id);

}  // namespace kiri::sql
