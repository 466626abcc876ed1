#pragma once
// What the expression evaluator needs of a table: the full-text functions ask
// the cursor that supplies a column's value.
//
// Convention for TExpToken::SourceTable:
//  - on a column reference (filled by the owner's column callback or binder),
//    when not null, it points to a TExpCursorServices: a filtering cursor puts
//    itself there, the SQL engine the cursor services of its source table.
//    Always store the TExpCursorServices* itself (not a pointer to a derived
//    class or another base), as the evaluator converts the void* back to it.
//  - on a LASTAUTOINC or IDENT_CURRENT node it is the TSourceTable (SqlServices.h)
//    that the type checker created; the evaluator reads GetLastAutoInc of it.
// The IN sub-select count goes through TDataQuery::SubSelectRecordCount of the
// sub-select node's SubQuery (SqlServices.h).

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
