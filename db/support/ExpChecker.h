#pragma once
// The expression type checker: walks a freshly parsed tree before it is
// prepared and evaluated, resolves every column reference through a callback of
// the owner, fixes the result type, subtype, size and scale of every operator,
// function, aggregate and predicate node, checks every operand against the
// typing rules (ExpTyping.h), parses date, time and timestamp texts compared
// with such values, and turns bare boolean conditions into comparisons with
// TRUE. The first problem raises an engine error with the caller's code, the
// database and table names as context and a message that ends with the
// caller's context text ("filter expression", "HAVING clause", ...).
//
// Nodes are changed in place (Parent, Kind, types, ColumnName, the string
// origin of columns named by strings, Data of converted constants); none is freed. After a failure the tree is left
// as far as it was annotated and its owner releases it.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/support/EngineError.h"
#include "db/support/ExpToken.h"

namespace kiri {

class TDataQuery;

// Resolves the column reference node (FieldNo, DataType, SubType, DataSize,
// Scale, ColumnCursor) and answers true, or answers false when the owner has no
// such column.
using TExpColumnBinder = bool (*)(void* owner, TExpToken* node);

// Checks the tree under node, whose parent is `parent` (null for a root).
// expandBooleans asks for the TRUE comparison of bare boolean conditions;
// columnNamesFromStrings lets string constants be taken as column names. With
// a null binder columns are not resolved. `query` is the SQL statement part
// when the owner is one: LASTAUTOINC and IDENT_CURRENT then get a source table
// of it in their SourceTable (null for filters).
void CheckExpressionTypes(TEngineErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                          std::string_view contextText, TExpToken* node, TExpToken* parent, void* owner,
                          TExpColumnBinder binder, bool expandBooleans, bool columnNamesFromStrings,
                          TDataQuery* query = nullptr);

// The common check of IF, IFNULL and COALESCE over the arguments from
// firstIndex on: one of them not NULL, neighbours comparable with "=", the
// node's type from the first of them.
void CheckArgumentsAgree(std::string_view name, TEngineErrorCode errorCode, std::string_view databaseName,
                         bool expandBooleans, TExpToken* node, std::size_t firstIndex, std::string_view contextText,
                         std::string_view tableName);

// Size and scale of a CAST (or column definition) node from its arguments 1
// (length, precision or BLOB size) and 2 (scale or BLOB type).
void CheckCastArguments(TEngineErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                        TExpToken* node, std::string_view contextText);

// Rewrites a boolean node in place into "node = TRUE": a pool copy of the node
// (with its arguments and links) becomes the left operand, a TRUE constant the
// right one.
void MakeBooleanComparison(TExpToken* node);

}  // namespace kiri
