#pragma once
// What the expression evaluator needs of a table: the full-text functions ask
// the cursor that supplies a column's value.
//
// The owner's column binder puts that cursor into the column reference's
// TExpToken::ColumnCursor: a filtering cursor itself, the SQL engine the cursor
// services of the column's source table. A column without one finds nothing.
// LASTAUTOINC and IDENT_CURRENT read their own link, TExpToken::SourceTable (a
// TSourceTable of SqlServices.h, made by the type checker); the IN sub-select
// count goes through TDataQuery::SubSelectRecordCount of the sub-select node's
// SubQuery (SqlServices.h).

#include <cstdint>
#include <string_view>

namespace kiri {

class TExpCursorServices {
 public:
  virtual ~TExpCursorServices() = default;
  // TEXTSEARCH: whether the column's text holds the words of the search text
  // (the cursor's full-text rules).
  virtual bool TextSearch(std::uint16_t fieldNo, std::string_view searchText, std::string_view columnText) = 0;
  // TEXTOCCURS: how often the words of the search text occur in the column's text.
  virtual std::int32_t TextOccurs(std::uint16_t fieldNo, std::string_view searchText,
                                  std::string_view columnText) = 0;
};

// Implemented by an SQL statement part that can tell how many result columns its
// SELECT has; the type checker uses it to refuse a sub-select of more than one
// column. A part that does not implement it is taken to have one column.
class TSubSelectShape {
 public:
  virtual ~TSubSelectShape() = default;
  virtual std::int32_t SubSelectColumnCount() = 0;
};

}  // namespace kiri
