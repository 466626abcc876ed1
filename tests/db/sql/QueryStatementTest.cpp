// The statement handle's preparing: scripts split at ";" outside strings and
// comments, the statement kind and parts of the current statement, the "?"
// parameters in text order, the values the main query takes from the handle,
// and the refusal to run a handle that has no database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SqlTestSupport.h"
#include "db/support/ExpToken.h"

namespace kiri::sql::test {
namespace {

// Prepares on the caller's handle, so the test can go on to inspect what the statement left there.
// An empty result means the text was accepted.
std::string ErrorOf(TQueryStatement& statement, std::string_view sql) { return PrepareText(statement, sql).Error; }

// The result of PrepareNextStatement is dropped, so an empty string stands both for a statement
// that was parsed and for the end of the text.
std::string NextStatementError(TQueryStatement& statement) {
  try {
    statement.PrepareNextStatement();
  } catch (const EKiriEngineError& e) {
    return e.ContextExtra;
  }
  return {};
}

TEST(QueryStatementScript, TheSecondOfTwoSelectsBecomesTheCurrentStatement) {
  TQueryStatement st;
  st.Prepare("SELECT a FROM t WHERE a = ?; SELECT b, c FROM u UNION SELECT d, e FROM v");
  EXPECT_EQ(st.StatementKind, skSelect);
  // InScript stays 0 for the first statement, even when more text follows; it turns 1 once
  // PrepareNextStatement has moved on.
  EXPECT_EQ(st.InScript, 0);
  ASSERT_EQ(st.Parts.size(), 1u);
  EXPECT_EQ(st.MainQuery->SourceTables.at(0)->TableName, "t");
  EXPECT_EQ(st.ParamCount, 1);
  EXPECT_FALSE(st.AtEndOfText());

  ASSERT_TRUE(st.PrepareNextStatement());
  EXPECT_EQ(st.InScript, 1);
  EXPECT_EQ(st.StatementKind, skSelect);
  // The parameter of the first statement is gone: the list and its count belong to the current
  // statement only.
  EXPECT_EQ(st.ParamCount, 0);
  ASSERT_EQ(st.Parts.size(), 2u);
  EXPECT_EQ(st.MainQuery, st.Parts[0].get());
  EXPECT_EQ(st.MainQuery->SourceTables.at(0)->TableName, "u");
  EXPECT_EQ(st.MainQuery->ResultFields.size(), 2u);
  // The SELECTs of a UNION are separate parts, held in Parts in text order and linked from one to
  // the next by NextUnionPart.
  EXPECT_EQ(st.MainQuery->NextUnionPart, st.Parts[1].get());
  EXPECT_TRUE(st.AtEndOfText());
  EXPECT_FALSE(st.PrepareNextStatement());
}

TEST(QueryStatementScript, StatementsOfEveryKindFollowOneAnother) {
  TQueryStatement st;
  st.Prepare("START TRANSACTION; INSERT INTO t VALUES (1); UPDATE t SET a = 2;\nDELETE FROM t; ROLLBACK");
  // Prepare has already parsed the first statement, so its kind is taken here and the loop adds
  // only those that follow.
  std::vector<int> kinds{st.StatementKind};
  while (st.PrepareNextStatement()) kinds.push_back(st.StatementKind);
  EXPECT_EQ(kinds, (std::vector<int>{skStartTransaction, skInsert, skUpdate, skDelete, skRollback}));
}

TEST(QueryStatementScript, SemicolonsInStringsNamesAndCommentsSeparateNothing) {
  TQueryStatement st;
  // The text holds a semicolon in a string, a quoted alias, a bracketed name, a comment and a
  // second string. If one of them separated, the text would not be at its end after a single
  // statement.
  st.Prepare("SELECT 'x;y' AS \"a;b\", [c;d] FROM t /* ; */ WHERE e = ';'");
  EXPECT_TRUE(st.AtEndOfText());
  EXPECT_EQ(st.MainQuery->ResultFields.at(0)->Alias, "a;b");
  EXPECT_EQ(st.MainQuery->ResultFields.at(1)->ColumnName, "c;d");
  EXPECT_FALSE(st.PrepareNextStatement());
}

TEST(QueryStatementScript, ATrailingSemicolonEndsTheOnlyStatement) {
  TQueryStatement a, b;
  a.Prepare("SELECT a FROM t;");
  b.Prepare("SELECT a FROM t");
  EXPECT_TRUE(a.AtEndOfText());
  // The dumps are equal, so the closing semicolon leaves no trace in the parsed statement.
  EXPECT_EQ(DumpStatement(a), DumpStatement(b));
  EXPECT_FALSE(a.PrepareNextStatement());
}

TEST(QueryStatementScript, TwoSemicolonsMakeAnEmptyStatement) {
  TQueryStatement st;
  // Preparing succeeds because the first semicolon properly ends the SELECT. The second is then
  // the first token of the next statement, where a keyword is wanted.
  st.Prepare("SELECT a FROM t;;");
  EXPECT_EQ(NextStatementError(st),
            "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ';'");
}

TEST(QueryStatementScript, AnErrorInALaterStatementComesWhenItIsReached) {
  TQueryStatement st;
  // Only the DELETE is parsed here, so the broken SELECT behind it does not stop the first
  // statement from being prepared and used.
  st.Prepare("DELETE FROM t; SELECT FROM; DELETE FROM u");
  EXPECT_EQ(st.StatementKind, skDelete);
  EXPECT_EQ(NextStatementError(st), "FROM keyword expected, instead found ';'");
}

// Parameters of a later statement would run unbound, so they are refused when
// the text is prepared; a "?" in a string, a name or a comment is no parameter.
TEST(QueryStatementParameters, ALaterStatementMayHaveNone) {
  TQueryStatement st;
  EXPECT_EQ(ErrorOf(st, "DELETE FROM t WHERE a = ?; UPDATE t SET a = ? WHERE b = 1"),
            "Parameters can only be used in the first statement of an SQL script");
  // The marks in the second statement stand in a string, a bracketed name and a comment, so only
  // the one in the DELETE counts.
  EXPECT_EQ(ErrorOf(st, "DELETE FROM t WHERE a = ?; UPDATE t SET a = '?', [?] = 1 /* ? */"), "");
  EXPECT_EQ(st.ParamCount, 1);
  // The scan stops at an unclosed string; the parser reports it when it gets there.
  EXPECT_EQ(ErrorOf(st, "DELETE FROM t; SELECT 'x ?"), "");
  EXPECT_EQ(NextStatementError(st), "Missing single quote after 'x' in SQL statement");
}

// In text order, across the sub-selects the expression parser makes on the way.
TEST(QueryStatementParameters, TheyAreListedInTextOrder) {
  TQueryStatement st;
  st.Prepare("SELECT a FROM t WHERE (a = ? AND b IN (SELECT c FROM u WHERE c > ?)) OR d = ?");
  ASSERT_EQ(st.ParamCount, 3);
  ASSERT_EQ(st.Parts.size(), 2u);
  TExpToken* where = st.MainQuery->WhereExpression;
  TExpToken* inner = st.Parts[1]->WhereExpression;
  // The root is OR, its left side AND, and the left side of that is a = ?, whose right side is the
  // first parameter. The second lies in the sub-select's own tree in Parts[1], yet comes before
  // the last one of the main query.
  EXPECT_EQ(st.Params[0], where->Left->Left->Right);
  EXPECT_EQ(st.Params[1], inner->Right);
  EXPECT_EQ(st.Params[2], where->Right->Right);
  for (TExpToken* p : st.Params) EXPECT_TRUE(p->IsParameter);

  // Preparing again on the same handle starts a new list. In ? + 1 the parameter is the left
  // operand of the sum, not the whole value.
  st.Prepare("UPDATE t SET a = ?, b = ? + 1 WHERE c = ?");
  ASSERT_EQ(st.ParamCount, 3);
  EXPECT_EQ(st.Params[0], st.MainQuery->UpdateValues[0]->Expression);
  EXPECT_EQ(st.Params[1], st.MainQuery->UpdateValues[1]->Expression->Left);
  EXPECT_EQ(st.Params[2], st.MainQuery->WhereExpression->Right);
}

TEST(QueryStatementParameters, MoreThan1024AreRefused) {
  // Builds an INSERT with n question marks. The first is part of the opening text, so the loop
  // starts at 1: n = 3 gives (?,?,?).
  auto values = [](int n) {
    std::string sql = "INSERT INTO t VALUES (?";
    for (int i = 1; i < n; ++i) sql += ",?";
    return sql + ")";
  };
  TQueryStatement st;
  EXPECT_EQ(ErrorOf(st, values(1024)), "");
  EXPECT_EQ(st.ParamCount, 1024);
  EXPECT_EQ(ErrorOf(st, values(1025)), "More than 1024 parameters specified in value expression");
  // The refusal does not spoil the handle: the next text is accepted and counted from the
  // beginning.
  EXPECT_EQ(ErrorOf(st, "SELECT a FROM t WHERE a = ?"), "");
  EXPECT_EQ(st.ParamCount, 1);
}

// A statement that fails keeps what it parsed (freed with it, or by the next
// Prepare); the nodes of the expression that failed leave the list.
TEST(QueryStatementParameters, AFailedParseLeavesNoStaleEntry) {
  TQueryStatement st;
  // The text ends inside the expression, so its tree is never finished. The parameter already read
  // is taken off the list as well, since its node goes with the failed expression.
  EXPECT_NE(ErrorOf(st, "SELECT a FROM t WHERE a = ? AND b = (? + "), "");
  EXPECT_TRUE(st.Params.empty());
  // Here the expression is complete and the error is the x behind it. The tree stays with the main
  // query, so both entries still point at living nodes until the next Prepare.
  EXPECT_NE(ErrorOf(st, "SELECT a FROM t WHERE a = ? AND b = ? x"), "");
  ASSERT_EQ(st.Params.size(), 2u);
  EXPECT_EQ(st.Params[0], st.MainQuery->WhereExpression->Left->Right);
  EXPECT_EQ(ErrorOf(st, "DELETE FROM t WHERE a = ?"), "");
  EXPECT_EQ(st.ParamCount, 1);
}

TEST(QueryStatementPrepare, TheMainQueryTakesTheHandlesRequestAndLimitForSelect) {
  TQueryStatement st;
  st.RequestLive = 1;
  st.SetMaxRowCount(50);
  st.Prepare("SELECT a FROM t");
  EXPECT_EQ(st.MainQuery->RequestLive, 1);
  EXPECT_EQ(st.MainQuery->MaxRowCount, 50);
  // The handle still has its limit of 50, but only a SELECT takes it; a DELETE keeps the default
  // -1 and so is not cut short.
  st.Prepare("DELETE FROM t");
  EXPECT_EQ(st.MainQuery->RequestLive, 1);
  EXPECT_EQ(st.MainQuery->MaxRowCount, -1);
  // A statement other than SELECT asks for a live result whatever the handle says, so the main
  // query has 1 although the handle has 0.
  st.RequestLive = 0;
  st.Prepare("CREATE TABLE t (a INTEGER)");
  EXPECT_EQ(st.MainQuery->RequestLive, 1);
  // An INTO table is never live.
  st.RequestLive = 1;
  st.Prepare("SELECT a INTO MEMORY r FROM t");
  EXPECT_EQ(st.MainQuery->RequestLive, 0);
}

TEST(QueryStatementPrepare, SetMaxRowCountReachesThePreparedMainQuery) {
  TQueryStatement st;
  st.Prepare("SELECT a FROM t");
  EXPECT_EQ(st.MainQuery->MaxRowCount, -1);
  // The 7 is a marker. Setting -1 again equals the handle's own value, so nothing is passed on and
  // the 7 survives; a different value, 20, reaches both the handle and the main query.
  st.MainQuery->MaxRowCount = 7;  // the same value as the handle's changes nothing
  st.SetMaxRowCount(-1);
  EXPECT_EQ(st.MainQuery->MaxRowCount, 7);
  st.SetMaxRowCount(20);
  EXPECT_EQ(st.MaxRowCount, 20);
  EXPECT_EQ(st.MainQuery->MaxRowCount, 20);
}

TEST(QueryStatementPrepare, TheResultFlagsComeFromTheMainQuery) {
  // Collects what the callback was told. The callback is a lambda without captures, so it reaches
  // this only through the user pointer.
  struct TSeen {
    int Calls = 0;
    std::uint8_t Kind = 0, SelectAll = 0;
  } seen;
  TQueryStatement st;
  st.PreparedUserData = &seen;
  st.PreparedCallback = [](void* user, TQueryStatement*, std::uint8_t kind, std::uint8_t selectAll, std::uint8_t,
                           std::uint8_t) {
    auto* s = static_cast<TSeen*>(user);
    ++s->Calls;
    s->Kind = kind;
    s->SelectAll = selectAll;
  };
  st.Prepare("SELECT * FROM t");
  // SelectAll means that the star is the whole select list. A column beside it, or the star inside
  // COUNT(*), leaves the flag at 0.
  EXPECT_EQ(st.SelectAll, 1);
  EXPECT_EQ(st.LiveResult, 0);
  EXPECT_EQ(st.ResultIsSourceCursor, 0);
  // One Prepare makes one call.
  EXPECT_EQ(seen.Calls, 1);
  EXPECT_EQ(seen.Kind, skSelect);
  EXPECT_EQ(seen.SelectAll, 1);
  st.Prepare("SELECT *, a FROM t");
  EXPECT_EQ(st.SelectAll, 0);
  st.Prepare("SELECT COUNT(*) FROM t");
  EXPECT_EQ(st.SelectAll, 0);
}

TEST(QueryStatementPrepare, KeywordsMatchInAnyCase) {
  // Table and column names are written alike in both texts of a pair, so only the case of the
  // keywords differs and the dumps have to be equal.
  const char* pairs[][2] = {
      {"SELECT DISTINCT a FROM t x LEFT OUTER JOIN u ON u.k = x.k WHERE a IS NOT NULL GROUP BY a ORDER BY a DESC",
       "select distinct a from t x left outer join u on u.k = x.k where a is not null group by a order by a desc"},
      {"CREATE TABLE t (a CHAR(2) NOT NULL CHARCASE UPPER, PRIMARY KEY (a) COMPRESS FULL)",
       "Create Table t (a Char(2) Not Null CharCase Upper, Primary Key (a) Compress Full)"},
      {"INSERT INTO t SELECT a FROM u NOAUTOINC COMMIT INTERVAL 5 FLUSH",
       "insert into t select a from u noautoinc commit interval 5 flush"},
  };
  for (const auto& p : pairs) {
    TPrepared upper = PrepareText(p[0]), lower = PrepareText(p[1]);
    EXPECT_EQ(upper.Error, "");
    EXPECT_EQ(lower.Dump, upper.Dump) << p[1];
  }
}

TEST(QueryStatementPrepare, PreparingAgainReplacesTheParts) {
  TQueryStatement st;
  st.Prepare("SELECT a FROM t WHERE a IN (SELECT b FROM u) UNION SELECT c FROM v");
  // The main query, the sub-select after IN and the second SELECT of the UNION.
  EXPECT_EQ(st.Parts.size(), 3u);
  st.Prepare("DROP TABLE t");
  ASSERT_EQ(st.Parts.size(), 1u);
  EXPECT_EQ(st.StatementKind, skDropTable);
  EXPECT_EQ(st.MainQuery->TargetTableName, "t");
}

// A handle made without a database parses only; running it is refused.
TEST(QueryStatementExecute, WithoutADatabaseIsRefused) {
  TQueryStatement st;
  st.Prepare("SELECT a FROM t");
  // Any pointer that is not null will do, as it is not followed. It shows that Execute clears the
  // caller's result even when it throws, so no stale cursor is left behind.
  TDataCursor* result = reinterpret_cast<TDataCursor*>(&st);
  try {
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    ADD_FAILURE() << "executed";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_SQLPARSE);
    EXPECT_EQ(e.ContextExtra, "No database for the SQL statement");
  }
  EXPECT_EQ(result, nullptr);
}

TEST(QueryStatementCallbacks, AreCalledOnlyWhenInstalled) {
  TQueryStatement st;
  // With no callback installed the password request is answered with false, and the progress call
  // leaves the abort flag as the caller set it.
  EXPECT_FALSE(st.CallPasswordCallback());
  std::uint8_t abort = 0;
  st.CallProgressCallback(50, abort);
  EXPECT_EQ(abort, 0);

  int asked = 0;
  st.SetPasswordCallback(&asked, [](void* user, TQueryStatement*) {
    ++*static_cast<int*>(user);
    return true;
  });
  EXPECT_TRUE(st.CallPasswordCallback());
  EXPECT_EQ(asked, 1);
  // The type has to match the cast in the callback, which writes through the bare user pointer.
  std::int16_t percent = 0;
  st.SetProgressCallback(&percent, [](void* user, TQueryStatement*, std::int16_t p, std::uint8_t& stop) {
    *static_cast<std::int16_t*>(user) = p;
    stop = 1;
  });
  st.CallProgressCallback(40, abort);
  EXPECT_EQ(percent, 40);
  // The callback gets the flag by reference, so its wish to stop arrives in the caller's own
  // variable.
  EXPECT_EQ(abort, 1);
}

}  // namespace
}  // namespace kiri::sql::test
