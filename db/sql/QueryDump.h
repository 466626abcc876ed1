#pragma once
// A text picture of a prepared statement's query model, for tests and
// diagnostics: one line per part and per item, indented, each field shown only
// when it differs from its default, in a fixed order. Parts are named #1, #2 ...
// in the order of the statement's Parts; expressions are written in a compact
// prefix form: (a = 1), (NOT x), UPPER(a), LIKE(a, 'x%'), ?, #2 for a sub-select.
//
//   #1 SELECT RequestLive=1 flags=Distinct,HasWhere
//     column a.b alias=x text='a.b'
//     source 1 t corr=x
//     where ((x.a = 1) AND (x.b IN #2))

#include <string>

#include "db/sql/DataQuery.h"
#include "db/sql/QueryStatement.h"

namespace kiri::sql {

std::string DumpStatement(const TQueryStatement& statement);
// One part; sub-queries are named by their place in the statement's parts.
std::string DumpQuery(const TDataQuery& query, const TQueryStatement& statement);
// The compact form of one expression ("-" for none).
std::string ExpressionPicture(const TExpToken* tree, const TQueryStatement* statement = nullptr);

}  // namespace kiri::sql
