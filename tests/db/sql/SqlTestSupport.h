#pragma once
// Prepares SQL texts on a statement handle and reports the dump of the query
// model or the parse error's message.

#include <string>
#include <string_view>

#include "db/sql/QueryDump.h"
#include "db/sql/QueryStatement.h"
#include "db/support/EngineError.h"

namespace kiri::sql::test {

struct TPrepared {
  std::string Dump;   // the model, or empty after an error
  std::string Error;  // the message of error 11949, or empty
  std::uint16_t Code = 0;
};

inline TPrepared PrepareText(TQueryStatement& statement, std::string_view sql) {
  TPrepared r;
  try {
    statement.Prepare(sql);
    r.Dump = DumpStatement(statement);
  } catch (const EKiriEngineError& e) {
    r.Error = e.ContextExtra;
    r.Code = e.ErrorCode;
  }
  return r;
}

inline TPrepared PrepareText(std::string_view sql) {
  TQueryStatement statement;
  return PrepareText(statement, sql);
}

}  // namespace kiri::sql::test
