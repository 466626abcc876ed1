// The parser over one statement per grammar rule and over the application's own
// statements: each text is prepared and the dump of its query model compared
// with the expected one (QueryDump.h describes the form).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SqlTestSupport.h"
#include "platform/text/Cp932.h"

namespace kiri::sql::test {
namespace {

// Pins the parser's result for SQL texts as exact dump strings, so a change in grammar, name
// splitting, default handling or operator grouping shows up as a text difference. An entry pairs a
// statement with the dump expected for it; two tables of such entries, one sorted by grammar rule
// and one with the application's CREATE TABLE statements, go through the same checking loop.
// Entries share no state, so they can be added, moved or removed alone. The tables are built on
// first use and stay unchanged afterwards.
struct TGolden {
  // Label for failure messages, never compared with anything. Nothing checks that labels differ,
  // so a repeated one would leave it unclear which entry failed. A plain pointer is enough because
  // the entries give string literals, which live as long as the program.
  const char* Name;
  // Statement text as it would be typed, written as a raw literal because backslashes and quotes
  // matter to the parser. In a normal literal db\t would become db and a tab, while here it stays
  // a database name, a backslash and the table name t. The entry owns its text, so it does not
  // depend on the lifetime of whatever the _sj suffix yields. An entry with Japanese text needs
  // that suffix on the statement and on the dump, so that both are in the same encoding when they
  // are compared.
  std::string Sql;
  // Expected dump, compared character by character. It starts right after the opening parenthesis
  // and ends with a line break before the closing one, so a blank first line or a missing last
  // break makes the entry fail. Lines below a query header are indented by two spaces, and details
  // such as the columns of an index by four. Raw codes are part of the text, for example
  // aggregate=6 for COUNT or type=6 for INTEGER, so renumbering those values in the engine means
  // changing the entries here.
  std::string Dump;
};

// Prepares the statements one after another and checks two things for each: that no error was
// reported, and that the dump matches. Both checks are EXPECT, not ASSERT, so a mismatch is
// recorded and the loop goes on; one run therefore lists all entries a grammar change has touched,
// not just the first. The statements are not executed here, and nothing in this file creates the
// tables they name, so names such as t or Orders need not exist.
void ExpectModels(const std::vector<TGolden>& goldens) {
  // The entries run in table order, but none relies on an earlier one: START TRANSACTION, ROLLBACK
  // and COMMIT stand in the list as texts to parse and open or close nothing for their neighbours.
  // An empty list would pass without a single check. The reference avoids copying the long
  // statement and dump strings on each pass.
  for (const TGolden& g : goldens) {
    // All entries fail at the same two source lines, so without this trace a message would not
    // tell which statement was meant. The trace lasts until the end of the enclosing block; it has
    // to stay inside the loop body, so that the label is dropped before the next entry starts.
    SCOPED_TRACE(g.Name);
    // The result is local to one pass, so error text or a dump from one entry cannot be taken for
    // that of the next.
    TPrepared r = PrepareText(g.Sql);
    // Checked ahead of the dump so that the reason for a refused statement is the first thing in
    // the report. The dump is still compared afterwards, so one refused statement may give two
    // failures; the first of them is the one to read. Statements that are meant to be refused do
    // not fit in these tables, since an entry has no field for an expected error.
    EXPECT_EQ(r.Error, "");
    // The whole text has to match, including spacing and the order of the flags. That order
    // belongs to the dump, not to the statement: CREATE TABLE with USER MINOR VERSION 2 before
    // USER MAJOR VERSION 3 is dumped with UserMajorVersion=3 first. A change in the dump's form
    // thus breaks many entries at once, while a parser change usually shows in the few that use
    // the rule.
    EXPECT_EQ(r.Dump, g.Dump);
  }
}

// Runs from SELECT through INSERT, UPDATE, DELETE, the CREATE, ALTER and DROP forms to the
// transaction statements. In a select list, text= keeps the column as typed while expression= is
// rebuilt with full parentheses, so grouping can be read off: SUM(num1+num2+num3) becomes
// SUM(((num1 + num2) + num3)), grouped from the left. Some operators are dumped in another form
// than they were written: b || 'x' as (b + 'x'), e IS NOT NULL as (e <> NULL), and BETWEEN 1 AND 5
// as BETWEEN 1, 5.
const std::vector<TGolden>& Statements() {
  // Queries are numbered, and a nested one is printed as a block of its own that its parent refers
  // to. In the UNION chain, #1 is joined to #2 by plain UNION and shows UnionAll=0; #2 is joined
  // to #3 by UNION ALL and shows no such item. ORDER BY 1 DESC TOP 10 is written after the last
  // member, yet number=1 and TopCount=10 belong to #1, because they apply to the chain as a whole.
  // The parentheses around the last member are kept as a flag on #3.
  static const std::vector<TGolden> goldens = {
      {"select list aliases",
       R"SQL(SELECT a, t.b AS x, c y, 'z' AS "w", d 'v' FROM t)SQL",
       R"SQL(#1 SELECT flags=HasExpressionColumns
  column a alias='a' text='a' flags=AliasDefaulted
  column t.b alias='x' text='t.b'
  column c alias='y' text='c'
  column alias='w' text=''z'' expression=''z'' flags=IsExpression
  column d alias='v' text='d'
  source 1 t
)SQL"},
      {"keywords in lower case, DISTINCT, all columns",
       R"SQL(select distinct * from Orders)SQL",
       R"SQL(#1 SELECT flags=Distinct,SelectAll
  column * text='*' flags=AliasDefaulted
  source 1 Orders
)SQL"},
      {"ALL and a qualified star",
       R"SQL(SELECT ALL t.* FROM t)SQL",
       R"SQL(#1 SELECT flags=SelectAll
  column t.* text='t.*' flags=AliasDefaulted
  source 1 t
)SQL"},
      {"aggregates",
       R"SQL(SELECT COUNT(*), SUM(a), AVG(b) avg_b, MIN(t.c), MAX(a + 1), RUNSUM(d) FROM t)SQL",
       R"SQL(#1 SELECT flags=HasAverage,HasExpressionColumns
  column * aggregate=6 expression='COUNT(*)' flags=AliasDefaulted
  column a aggregate=1 expression='SUM(a)' flags=AliasDefaulted
  column b alias='avg_b' aggregate=5 expression='AVG(b)'
  column t.c aggregate=3 expression='MIN(t.c)' flags=AliasDefaulted
  column aggregate=4 text='MAX(a + 1)' expression='MAX((a + 1))' flags=IsExpression,AliasDefaulted
  column d aggregate=2 expression='RUNSUM(d)' flags=AliasDefaulted
  source 1 t
)SQL"},
      {"expression columns",
       R"SQL(SELECT a + 1, UPPER(b), 'text' FROM t)SQL",
       R"SQL(#1 SELECT flags=HasExpressionColumns
  column text='a + 1' expression='(a + 1)' flags=IsExpression,AliasDefaulted
  column text='UPPER(b)' expression='UPPER(b)' flags=IsExpression,AliasDefaulted
  column text=''text'' expression=''text'' flags=IsExpression,AliasDefaulted
  source 1 t
)SQL"},
      {"an alias after a dot replaces the alias",
       R"SQL(SELECT a AS x.y FROM t)SQL",
       R"SQL(#1 SELECT
  column a alias='y' text='a'
  source 1 t
)SQL"},
      {"bracketed keywords are names",
       R"SQL(SELECT [select], [from] AS [as] FROM [where] WHERE [select] = 1)SQL",
       R"SQL(#1 SELECT flags=HasWhere
  column select alias='select' text='[select]' flags=AliasDefaulted
  column from alias='as' text='[from]'
  source 1 where
  where (select = 1)
)SQL"},
      {"comments and semicolons inside them and in strings",
       R"SQL(/* lead; */ SELECT a /* mid; */ FROM t /* ; */ WHERE b = 'x;y')SQL",
       R"SQL(#1 SELECT flags=HasWhere
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 t
  where (b = 'x;y')
)SQL"},
      {"an integer runs into a keyword",
       R"SQL(SELECT * FROM tikuTable Where kuNo =5ORDER BY kuNo)SQL",
       R"SQL(#1 SELECT flags=SelectAll,HasWhere,HasOrderBy
  column * text='*' flags=AliasDefaulted
  source 1 tikuTable
  where (kuNo = 5)
  order kuNo
)SQL"},
      {"INTO MEMORY",
       R"SQL(SELECT * INTO Memory temp FROM tikuTable  Where youbin='1234567')SQL",
       R"SQL(#1 SELECT Target='temp' flags=SelectAll,HasWhere,InMemory
  column * text='*' flags=AliasDefaulted
  source 1 tikuTable
  where (youbin = '1234567')
)SQL"},
      {"INTO a table of another database",
       R"SQL(SELECT a INTO db\result FROM t)SQL",
       R"SQL(#1 SELECT Target='db\result'
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 t
)SQL"},
      {"a MEMORY source",
       R"SQL(SELECT * FROM MEMORY temp WHERE chk11=true ORDER BY kkid, timeline)SQL",
       R"SQL(#1 SELECT flags=SelectAll,HasWhere,HasOrderBy
  column * text='*' flags=AliasDefaulted
  source 1 temp database='Memory' flags=InMemory
  where (chk11 = true)
  order kkid
  order timeline
)SQL"},
      {"database, extension and correlation forms",
       R"SQL(SELECT * FROM data\"t.DAT" x, u AS y, "db\v.dat")SQL",
       R"SQL(#1 SELECT flags=SelectAll,MultipleSources
  column * text='*' flags=AliasDefaulted
  source 1 t corr='x' database='data'
  source 2 u corr='y'
  source 3 v database='db'
)SQL"},
      {"every join kind",
       R"SQL(SELECT * FROM a JOIN b ON a.k = b.k INNER JOIN c ON c.k = b.k LEFT OUTER JOIN d dd ON dd.k = a.k RIGHT JOIN e AS ee ON ee.k = a.k)SQL",
       R"SQL(#1 SELECT flags=SelectAll,MultipleSources
  column * text='*' flags=AliasDefaulted
  source 1 a
  source 2 b
  source 3 c
  source 4 d corr='dd'
  source 5 e corr='ee'
  join INNER 2 on (a.k = b.k)
  join INNER 3 on (c.k = b.k)
  join LEFT 4 on (dd.k = a.k)
  join RIGHT 5 on (ee.k = a.k)
)SQL"},
      {"joins in parentheses",
       R"SQL(SELECT * FROM ((a JOIN b ON a.k = b.k) JOIN c ON c.k = a.k))SQL",
       R"SQL(#1 SELECT flags=SelectAll,MultipleSources
  column * text='*' flags=AliasDefaulted
  source 1 a
  source 2 b
  source 3 c
  join INNER 2 on (a.k = b.k)
  join INNER 3 on (c.k = a.k)
)SQL"},
      {"a join condition with parameters and LIKE",
       R"SQL(SELECT * FROM (a LEFT JOIN b ON a.k = b.k AND b.v LIKE ?))SQL",
       R"SQL(#1 SELECT flags=SelectAll,MultipleSources
  column * text='*' flags=AliasDefaulted
  source 1 a
  source 2 b
  join LEFT 2 on ((a.k = b.k) AND (b.v LIKE ?))
)SQL"},
      {"joins after the second of two sources",
       R"SQL(SELECT * FROM a, b JOIN c ON c.k = b.k)SQL",
       R"SQL(#1 SELECT flags=SelectAll,MultipleSources
  column * text='*' flags=AliasDefaulted
  source 1 a
  source 2 b
  source 3 c
  join INNER 3 on (c.k = b.k)
)SQL"},
      {"GROUP BY with an aggregate alias",
       R"SQL(SELECT kkid, Count(timeline) as kensuu FROM Memory temp GROUP BY kkid)SQL",
       R"SQL(#1 SELECT flags=HasGroupBy
  column kkid alias='kkid' text='kkid' flags=AliasDefaulted
  column timeline alias='kensuu' aggregate=6 expression='COUNT(timeline)'
  source 1 temp database='Memory' flags=InMemory
  group kkid
)SQL"},
      {"HAVING",
       R"SQL(SELECT kkid, timeline, SUM(num1+num2+num3) AS kei INTO Memory temp FROM sejyutuTable GROUP BY kkid, timeline HAVING timeline<=20240131)SQL",
       R"SQL(#1 SELECT Target='temp' flags=HasExpressionColumns,HasGroupBy,HasHaving,HavingGiven,InMemory
  column kkid alias='kkid' text='kkid' flags=AliasDefaulted
  column timeline alias='timeline' text='timeline' flags=AliasDefaulted
  column alias='kei' aggregate=1 text='SUM(num1+num2+num3)' expression='SUM(((num1 + num2) + num3))' flags=IsExpression
  source 1 sejyutuTable
  group kkid
  group timeline
  having (timeline <= 20240131)
)SQL"},
      {"GROUP BY and ORDER BY items",
       R"SQL(SELECT a FROM t GROUP BY t.a, 2 ORDER BY t.a ASC, 2 DESCENDING, b DESC NOCASE)SQL",
       R"SQL(#1 SELECT flags=HasGroupBy,HasOrderBy,OrderByNoCase
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 t
  group t.a
  group number=2
  order t.a
  order number=2 flags=Descending
  order b flags=Descending
)SQL"},
      {"nested sub-selects and predicates",
       R"SQL(SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b IN (SELECT c FROM v)) AND d BETWEEN 1 AND 5 AND e IS NOT NULL AND NOT f LIKE 'x%')SQL",
       R"SQL(#1 SELECT flags=HasWhere
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 t
  where ((((a IN SELECT #2) AND (d BETWEEN 1, 5)) AND (e <> NULL)) AND (NOT (f LIKE 'x%')))
#2 SELECT RequestLive=1 flags=IsSubQuery,HasWhere
  column b alias='b' text='b' flags=AliasDefaulted
  source 1 u
  where (b IN SELECT #3)
#3 SELECT RequestLive=1 flags=IsSubQuery
  column c alias='c' text='c' flags=AliasDefaulted
  source 1 v
)SQL"},
      {"parameters",
       R"SQL(SELECT a FROM t WHERE a = ? OR b <> ?)SQL",
       R"SQL(#1 SELECT flags=HasWhere
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 t
  where ((a = ?) OR (b <> ?))
)SQL"},
      {"a UNION chain ordered as a whole",
       R"SQL(SELECT a FROM t UNION SELECT b FROM u UNION ALL (SELECT c FROM v) ORDER BY 1 DESC TOP 10)SQL",
       R"SQL(#1 SELECT TopCount=10 UnionAll=0 flags=HasOrderBy,HasUnion
  union #2
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 t
  order number=1 flags=Descending
#2 SELECT RequestLive=1 flags=IsUnionPart,HasUnion
  previous #1
  union #3
  column b alias='b' text='b' flags=AliasDefaulted
  source 1 u
#3 SELECT RequestLive=1 flags=IsUnionPart,Parenthesised
  previous #2
  column c alias='c' text='c' flags=AliasDefaulted
  source 1 v
)SQL"},
      {"parenthesised members",
       R"SQL((SELECT a FROM t) UNION ALL (SELECT b FROM u))SQL",
       R"SQL(#1 SELECT flags=Parenthesised,HasUnion
  union #2
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 t
#2 SELECT RequestLive=1 flags=IsUnionPart,Parenthesised
  previous #1
  column b alias='b' text='b' flags=AliasDefaulted
  source 1 u
)SQL"},
      {"every option in order",
       R"SQL(SELECT a FROM t TOP 5 WITH LOCKS LANGUAGE "ANSI Standard" SORT "Default Order" ENCRYPTED WITH 'secret' NOJOINOPTIMIZE)SQL",
       R"SQL(#1 SELECT TopCount=5 Password='secret' flags=WithLocks,NoJoinOptimize,LanguageGiven,SortGiven,Encrypted,EncryptedGiven
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 t
)SQL"},
      {"the leading TOP",
       R"SQL(SELECT TOP 3 * FROM t)SQL",
       R"SQL(#1 SELECT TopCount=3 flags=SelectAll
  column * text='*' flags=AliasDefaulted
  source 1 t
)SQL"},
      {"a column named TOP",
       R"SQL(SELECT TOP, top - 1 FROM t)SQL",
       R"SQL(#1 SELECT flags=HasExpressionColumns
  column TOP alias='TOP' text='TOP' flags=AliasDefaulted
  column text='top - 1' expression='(top - 1)' flags=IsExpression,AliasDefaulted
  source 1 t
)SQL"},
      {"an empty password",
       R"SQL(SELECT a FROM t ENCRYPTED WITH '')SQL",
       R"SQL(#1 SELECT flags=EncryptedGiven
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 t
)SQL"},
      {"a correlation name before WHERE",
       R"SQL(SELECT a FROM t x WHERE x.a = 1)SQL",
       R"SQL(#1 SELECT flags=HasWhere
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 t corr='x'
  where (x.a = 1)
)SQL"},
      {"the application's join with grouping",
       R"SQL(SELECT kkid, furigana1, namae1, num1kei, Sum(num1kei+num2kei+num3kei) as goukei FROM Memory temp1 INNER JOIN UserTable ON kkid=UserTable.kkid GROUP BY kkid, furigana1, namae1, num1kei)SQL",
       R"SQL(#1 SELECT flags=HasExpressionColumns,MultipleSources,HasGroupBy
  column kkid alias='kkid' text='kkid' flags=AliasDefaulted
  column furigana1 alias='furigana1' text='furigana1' flags=AliasDefaulted
  column namae1 alias='namae1' text='namae1' flags=AliasDefaulted
  column num1kei alias='num1kei' text='num1kei' flags=AliasDefaulted
  column alias='goukei' aggregate=1 text='Sum(num1kei+num2kei+num3kei)' expression='SUM(((num1kei + num2kei) + num3kei))' flags=IsExpression
  source 1 temp1 database='Memory' flags=InMemory
  source 2 UserTable
  join INNER 2 on (kkid = UserTable.kkid)
  group kkid
  group furigana1
  group namae1
  group num1kei
)SQL"},
      {"Japanese names",
       R"SQL(SELECT 名前 AS "氏名" FROM ソフト表 WHERE 住所 LIKE '東京%')SQL"_sj,
       R"SQL(#1 SELECT flags=HasWhere
  column 名前 alias='氏名' text='名前'
  source 1 ソフト表
  where (住所 LIKE '東京%')
)SQL"_sj},
      {"INSERT without a column list",
       R"SQL(INSERT INTO t VALUES (1, 'a', ?))SQL",
       R"SQL(#1 INSERT RequestLive=1
  source 1 t
  target *
  value 1
  value 'a'
  value ?
)SQL"},
      {"INSERT as the application writes it",
       R"SQL(INSERT INTO multiselecttableB (str,SortNo) VALUES ("未登録",0))SQL"_sj,
       R"SQL(#1 INSERT RequestLive=1
  source 1 multiselecttableB
  target str text='str'
  target SortNo text='SortNo'
  value '未登録'
  value 0
)SQL"_sj},
      {"INSERT columns written as strings",
       R"SQL(INSERT INTO t ('a', "b", c) VALUES (1, 2, 3))SQL",
       R"SQL(#1 INSERT RequestLive=1
  source 1 t
  target a text=''a''
  target b text='"b"'
  target c text='c'
  value 1
  value 2
  value 3
)SQL"},
      {"INSERT ... SELECT with the INSERT's options",
       R"SQL(INSERT INTO t SELECT a FROM u NOAUTOINC COMMIT FLUSH)SQL",
       R"SQL(#1 INSERT RequestLive=1 flags=InsertFromSelect,NoAutoInc,CommitFlush
  insert source #2
  source 1 t
  target *
#2 SELECT RequestLive=1 flags=IsSubQuery
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 u
)SQL"},
      {"INSERT ... SELECT with a column list",
       R"SQL(INSERT INTO MEMORY db\t x (a, b) SELECT a, b FROM u WHERE a > ? COMMIT INTERVAL 100 FLUSH)SQL",
       R"SQL(#1 INSERT RequestLive=1 CommitInterval=100 flags=InsertFromSelect,CommitIntervalGiven,CommitFlush
  insert source #2
  source 1 t corr='x' database='Memory' flags=InMemory
  target a text='a'
  target b text='b'
#2 SELECT RequestLive=1 flags=IsSubQuery,HasWhere
  column a alias='a' text='a' flags=AliasDefaulted
  column b alias='b' text='b' flags=AliasDefaulted
  source 1 u
  where (a > ?)
)SQL"},
      {"INSERT with the source in parentheses",
       R"SQL(INSERT INTO t (SELECT a FROM u))SQL",
       R"SQL(#1 INSERT RequestLive=1 flags=InsertFromSelect
  insert source #2
  source 1 t
  target *
#2 SELECT RequestLive=1 flags=IsSubQuery,Parenthesised
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 u
)SQL"},
      {"INSERT from a UNION",
       R"SQL(INSERT INTO t SELECT a FROM u UNION SELECT b FROM v)SQL",
       R"SQL(#1 INSERT RequestLive=1 flags=InsertFromSelect
  insert source #2
  source 1 t
  target *
#2 SELECT RequestLive=1 UnionAll=0 flags=IsSubQuery,HasUnion
  union #3
  column a alias='a' text='a' flags=AliasDefaulted
  source 1 u
#3 SELECT RequestLive=1 flags=IsUnionPart
  previous #2
  column b alias='b' text='b' flags=AliasDefaulted
  source 1 v
)SQL"},
      {"UPDATE as the application writes it",
       R"SQL(UPDATE sejyutuTable SET Ryosyu=0 WHERE sejyutuid=5)SQL",
       R"SQL(#1 UPDATE RequestLive=1 flags=HasWhere
  source 1 sejyutuTable
  where (sejyutuid = 5)
  target Ryosyu text='Ryosyu'
  value 0
)SQL"},
      {"UPDATE of a MEMORY table",
       R"SQL(UPDATE MEMORY temp SET chk11=true WHERE kkid=3)SQL",
       R"SQL(#1 UPDATE RequestLive=1 flags=HasWhere
  source 1 temp database='Memory' flags=InMemory
  where (kkid = 3)
  target chk11 text='chk11'
  value true
)SQL"},
      {"UPDATE with FROM, joins and options",
       R"SQL(UPDATE t AS x SET "a" = ?, b = b || 'x' FROM "t.dat" x JOIN u ON u.k = x.k, v WHERE x.c IN (SELECT c FROM w) NOAUTOINC COMMIT INTERVAL 10 NOJOINOPTIMIZE)SQL",
       R"SQL(#1 UPDATE RequestLive=1 CommitInterval=10 flags=MultipleSources,HasWhere,NoJoinOptimize,NoAutoInc,CommitIntervalGiven
  source 1 t corr='x'
  source 2 u
  source 3 v
  join INNER 2 on (u.k = x.k)
  where (x.c IN SELECT #2)
  target a text='"a"'
  target b text='b'
  value ?
  value (b + 'x')
#2 SELECT RequestLive=1 flags=IsSubQuery
  column c alias='c' text='c' flags=AliasDefaulted
  source 1 w
)SQL"},
      {"UPDATE whose FROM names the target with a directory",
       R"SQL(UPDATE t SET a = 1 FROM "data\T.DAT")SQL",
       R"SQL(#1 UPDATE RequestLive=1
  source 1 t
  target a text='a'
  value 1
)SQL"},
      {"DELETE as the application writes it",
       R"SQL(DELETE FROM Kihontable WHERE idno=3)SQL",
       R"SQL(#1 DELETE RequestLive=1 flags=HasWhere
  source 1 Kihontable
  where (idno = 3)
)SQL"},
      {"DELETE through a join",
       R"SQL(DELETE FROM t x, u JOIN v ON v.k = u.k WHERE x.a = u.a COMMIT FLUSH NOJOINOPTIMIZE)SQL",
       R"SQL(#1 DELETE RequestLive=1 flags=MultipleSources,HasWhere,NoJoinOptimize,CommitFlush
  source 1 t corr='x'
  source 2 u
  source 3 v
  join INNER 3 on (v.k = u.k)
  where (x.a = u.a)
)SQL"},
      {"CREATE TABLE with every column and table option",
       R"SQL(CREATE TABLE MEMORY db\t (a INTEGER DESCRIPTION 'first' NOT NULL DEFAULT -5 MIN 0 MAXIMUM 100 CHARCASE UPPER, b CHAR(10) DEFAULT 'abc', c DECIMAL(10,2), d BLOB(10, 1), "e f" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, CONSTRAINT pk UNIQUE DESC NOCASE PRIMARY KEY (a, b) COMPRESS FULL TEXT INDEX (b, d) STOP WORDS 'a an' || ' the' SPACE CHARS ' ,' INCLUDE CHARS 'abc' DESCRIPTION 'table' BLOB BLOCK SIZE 1024 LANGUAGE "ANSI Standard" ENCRYPTED WITH 'pw' USER MINOR VERSION 2 USER MAJOR VERSION 3 LAST AUTOINC -7))SQL",
       R"SQL(#1 CREATE TABLE RequestLive=1 Target='db\t' Password='pw' Description='table' BlobBlockSize=1024 UserMajorVersion=3 UserMinorVersion=2 LastAutoInc=-7 flags=InMemory,LanguageGiven,Encrypted,EncryptedGiven,DescriptionGiven,BlobBlockSizeGiven,UserMajorGiven,UserMinorGiven,StopWordsGiven
  define a type=6 size=4 description='first' default='-5' min='0' max='100' charcase=2 flags=Required
  define b type=1 size=11 default='abc'
  define c type=8 size=34 scale=2
  define d type=3/22
  define e f type=11 size=8 default='CURRENT_TIMESTAMP'
  index compression=3 flags=Unique,Descending,NoCase
    columns a, b
  text index
    columns b, d
  stop words a|an|the
  space chars ' ,'
  include chars 'abc'
)SQL"},
      {"a keyword in brackets as a column",
       R"SQL(CREATE TABLE t ([USER] INTEGER, [TEXT] CHAR(2),))SQL",
       R"SQL(#1 CREATE TABLE RequestLive=1 Target='t'
  define USER type=6 size=4
  define TEXT type=1 size=3
)SQL"},
      {"CREATE INDEX",
       R"SQL(CREATE INDEX IF NOT EXISTS ix ON t (a, "b") COMPRESS DUPBYTE)SQL",
       R"SQL(#1 CREATE INDEX RequestLive=1 Target='t' flags=IfNotExists
  index name='ix' compression=1
    columns a, 'b'
)SQL"},
      {"CREATE INDEX with its options",
       R"SQL(CREATE UNIQUE DESC NOCASE INDEX ix ON MEMORY db\t (a) COMPRESS TRAILBYTE)SQL",
       R"SQL(#1 CREATE INDEX RequestLive=1 Target='db\t' flags=InMemory
  index name='ix' compression=2 flags=Unique,Descending,NoCase
    columns a
)SQL"},
      {"ALTER TABLE with every change",
       R"SQL(ALTER TABLE t ADD COLUMN x CHAR(5) AT 2 DESCRIPTION 'd' NOT NULL DEFAULT 'q' MIN 'a' MAX 'z' CHARCASE LOWER, REDEFINE a b INTEGER, REDEFINE c SMALLINT, DROP COLUMN d, ADD PRIMARY KEY (x), DROP CONSTRAINT pk PRIMARY KEY NOBACKUP)SQL",
       R"SQL(#1 ALTER TABLE RequestLive=1 Target='t' flags=NoBackup
  define x type=1 size=6 description='d' default='q' min='a' max='z' charcase=1 at=2 flags=Required,AddColumn,DescriptionGiven,RequiredGiven,DefaultGiven,MinGiven,MaxGiven,CharCaseGiven
  define b type=6 size=4 flags=RedefineColumn
    renames a
  define c type=5 size=2 flags=RedefineColumn
  define d flags=DropColumn
  index flags=AddIndex
    columns x
  index flags=DropIndex
)SQL"},
      {"ALTER TABLE with options only",
       R"SQL(ALTER TABLE userTable ENCRYPTED WITH 'karte')SQL",
       R"SQL(#1 ALTER TABLE RequestLive=1 Target='userTable' Password='karte' flags=Encrypted,EncryptedGiven
)SQL"},
      {"DROP TABLE",
       R"SQL(DROP TABLE IF EXISTS MEMORY db\t)SQL",
       R"SQL(#1 DROP TABLE RequestLive=1 Target='db\t' flags=InMemory,IfExists
)SQL"},
      {"DROP INDEX of a table",
       R"SQL(DROP INDEX t.ix)SQL",
       R"SQL(#1 DROP INDEX RequestLive=1 Target='t' IndexName='ix'
)SQL"},
      {"DROP INDEX of another database",
       R"SQL(DROP INDEX IF EXISTS MEMORY db\t.ix)SQL",
       R"SQL(#1 DROP INDEX RequestLive=1 Target='db\t' IndexName='ix' flags=InMemory,IfExists
)SQL"},
      {"DROP INDEX without a table",
       R"SQL(DROP INDEX ix)SQL",
       R"SQL(#1 DROP INDEX RequestLive=1 IndexName='ix'
)SQL"},
      {"START TRANSACTION",
       R"SQL(START TRANSACTION)SQL",
       R"SQL(#1 START TRANSACTION RequestLive=1
)SQL"},
      {"ROLLBACK WORK",
       R"SQL(rollback work;)SQL",
       R"SQL(#1 ROLLBACK RequestLive=1
)SQL"},
      {"COMMIT WORK FLUSH",
       R"SQL(COMMIT WORK FLUSH)SQL",
       R"SQL(#1 COMMIT RequestLive=1 flags=CommitFlush
)SQL"},
  };
  // The reference stays valid until the program ends, because the vector is a function-local
  // static. Returning a vector by value would copy all the strings on each call, and a reference
  // to a non-static local would dangle.
  return goldens;
}

// Some entries fix which query a clause ends up in. COMMIT INTERVAL 100 FLUSH after the WHERE of
// an INSERT ... SELECT is stored on the INSERT, #1, not on the SELECT, #2. In an UPDATE, a FROM
// source that names the target again is not counted twice: UPDATE t AS x ... FROM "t.dat" x JOIN u
// ..., v gives t, u and v as sources 1 to 3, and FROM "data\T.DAT" on table t leaves one source,
// despite the directory, the extension and the upper case.
TEST(SqlStatementModel, EveryRuleGivesItsModel) { ExpectModels(Statements()); }

// The CREATE TABLE statements the application issues for its tables: columns,
// then PRIMARY KEY with one quoted column, COMPRESS NONE, LANGUAGE and SORT as
// double-quoted names, USER MAJOR VERSION 1.
const std::vector<TGolden>& ApplicationTables() {
  // A character column's dumped size is its declared length plus one: CHARACTER(15) gives 16 and
  // CHARACTER(250) gives 251. Autoinc is dumped as type=6/29, the type of INTEGER with a subtype,
  // and memo as type=3/22 without a size. Type names are matched in any letter case (Autoinc,
  // AUTOINC, Integer, integer), and words such as key and memo serve as column names without
  // brackets; in "memo memo" the first word is the name and the second the type. The key column is
  // dumped in quotes because the statement quotes it.
  static const std::vector<TGolden> goldens = {
      {"EtcSelectTable",
       R"SQL(CREATE TABLE IF NOT EXISTS "EtcSelectTable" (idno Autoinc, fieldName CHARACTER(15), furigana CHARACTER(30), str CHARACTER(30), key CHARACTER(1), SortNo SMALLINT, chk Boolean, PRIMARY KEY ("idno") COMPRESS NONE LANGUAGE "ANSI Standard" SORT "Default Order" USER MAJOR VERSION 1))SQL",
       R"SQL(#1 CREATE TABLE RequestLive=1 Target='EtcSelectTable' flags=LanguageGiven,SortGiven,UserMajorGiven,IfNotExists
  define idno type=6/29 size=4
  define fieldName type=1 size=16
  define furigana type=1 size=31
  define str type=1 size=31
  define key type=1 size=2
  define SortNo type=5 size=2
  define chk type=4 size=2
  index
    columns 'idno'
)SQL"},
      {"multiselecttableA",
       R"SQL(CREATE TABLE IF NOT EXISTS "multiselecttableA" (mlistaid Autoinc, str CHARACTER(30), key CHARACTER(1), SortNo SMALLINT, chk Boolean, PRIMARY KEY ("mlistaid") COMPRESS NONE LANGUAGE "ANSI Standard" SORT "Default Order" USER MAJOR VERSION 1))SQL",
       R"SQL(#1 CREATE TABLE RequestLive=1 Target='multiselecttableA' flags=LanguageGiven,SortGiven,UserMajorGiven,IfNotExists
  define mlistaid type=6/29 size=4
  define str type=1 size=31
  define key type=1 size=2
  define SortNo type=5 size=2
  define chk type=4 size=2
  index
    columns 'mlistaid'
)SQL"},
      {"multiselecttableB",
       R"SQL(CREATE TABLE IF NOT EXISTS "multiselecttableB" (mlistbid Autoinc, mlistaid INTEGER, str CHARACTER(30), key CHARACTER(1), kingaku INTEGER, SortNo SMALLINT, chk Boolean, PRIMARY KEY ("mlistbid") COMPRESS NONE LANGUAGE "ANSI Standard" SORT "Default Order" USER MAJOR VERSION 1))SQL",
       R"SQL(#1 CREATE TABLE RequestLive=1 Target='multiselecttableB' flags=LanguageGiven,SortGiven,UserMajorGiven,IfNotExists
  define mlistbid type=6/29 size=4
  define mlistaid type=6 size=4
  define str type=1 size=31
  define key type=1 size=2
  define kingaku type=6 size=4
  define SortNo type=5 size=2
  define chk type=4 size=2
  index
    columns 'mlistbid'
)SQL"},
      {"hizuketable",
       R"SQL(CREATE TABLE IF NOT EXISTS "hizuketable" (idno Autoinc, syu INTEGER, hizuke INTEGER, str CHARACTER(60), chk Boolean, PRIMARY KEY ("idno") COMPRESS NONE LANGUAGE "ANSI Standard" SORT "Default Order" USER MAJOR VERSION 1))SQL",
       R"SQL(#1 CREATE TABLE RequestLive=1 Target='hizuketable' flags=LanguageGiven,SortGiven,UserMajorGiven,IfNotExists
  define idno type=6/29 size=4
  define syu type=6 size=4
  define hizuke type=6 size=4
  define str type=1 size=61
  define chk type=4 size=2
  index
    columns 'idno'
)SQL"},
      {"Settable",
       R"SQL(CREATE TABLE IF NOT EXISTS "Settable" (idno Autoinc, syubetu Integer, ip CHARACTER(20), syu CHARACTER(30), str CHARACTER(30), datastr CHARACTER(50), hensyutime Integer, PRIMARY KEY ("idno") COMPRESS NONE LANGUAGE "ANSI Standard" SORT "Default Order" USER MAJOR VERSION 1))SQL",
       R"SQL(#1 CREATE TABLE RequestLive=1 Target='Settable' flags=LanguageGiven,SortGiven,UserMajorGiven,IfNotExists
  define idno type=6/29 size=4
  define syubetu type=6 size=4
  define ip type=1 size=21
  define syu type=1 size=31
  define str type=1 size=31
  define datastr type=1 size=51
  define hensyutime type=6 size=4
  index
    columns 'idno'
)SQL"},
      {"Kihontable",
       R"SQL(CREATE TABLE IF NOT EXISTS "Kihontable" (idno Autoinc, syubetu Integer, syu CHARACTER(30), str CHARACTER(30), datastr CHARACTER(50), memo memo, PRIMARY KEY ("idno") COMPRESS NONE LANGUAGE "ANSI Standard" SORT "Default Order" USER MAJOR VERSION 1))SQL",
       R"SQL(#1 CREATE TABLE RequestLive=1 Target='Kihontable' flags=LanguageGiven,SortGiven,UserMajorGiven,IfNotExists
  define idno type=6/29 size=4
  define syubetu type=6 size=4
  define syu type=1 size=31
  define str type=1 size=31
  define datastr type=1 size=51
  define memo type=3/22
  index
    columns 'idno'
)SQL"},
      {"Kirokutable",
       R"SQL(CREATE TABLE IF NOT EXISTS "Kirokutable" (kirokuid Autoinc, nano Integer, hizuke Integer, kkid Integer, karteid Integer, syu CHARACTER(10), memo memo, PRIMARY KEY ("kirokuid") COMPRESS NONE LANGUAGE "ANSI Standard" SORT "Default Order" USER MAJOR VERSION 1))SQL",
       R"SQL(#1 CREATE TABLE RequestLive=1 Target='Kirokutable' flags=LanguageGiven,SortGiven,UserMajorGiven,IfNotExists
  define kirokuid type=6/29 size=4
  define nano type=6 size=4
  define hizuke type=6 size=4
  define kkid type=6 size=4
  define karteid type=6 size=4
  define syu type=1 size=11
  define memo type=3/22
  index
    columns 'kirokuid'
)SQL"},
      {"tantouTable",
       R"SQL(CREATE TABLE IF NOT EXISTS "tantouTable" (selectid AUTOINC, str CHARACTER(30), key CHARACTER(1), kingaku integer, SortNo SMALLINT, chk Boolean, PRIMARY KEY ("selectid") COMPRESS NONE LANGUAGE "ANSI Standard" SORT "Default Order" USER MAJOR VERSION 1))SQL",
       R"SQL(#1 CREATE TABLE RequestLive=1 Target='tantouTable' flags=LanguageGiven,SortGiven,UserMajorGiven,IfNotExists
  define selectid type=6/29 size=4
  define str type=1 size=31
  define key type=1 size=2
  define kingaku type=6 size=4
  define SortNo type=5 size=2
  define chk type=4 size=2
  index
    columns 'selectid'
)SQL"},
      {"userTable",
       R"SQL(CREATE TABLE IF NOT EXISTS "userTable" (kkid AUTOINC, insatu INTEGER, nano INTEGER, PASSWORDCHK Boolean, TyusyutuChk Boolean, koumoku1 CHARACTER(250), select1 SMALLINT, tantou SMALLINT, furigana1 CHARACTER(64), namae1 CHARACTER(64), hizuke1 INTEGER, birthday1 INTEGER, postcode1 CHARACTER(10), tel1 CHARACTER(20), chk1 Boolean, slists1 CHARACTER(30), memo1 Memo, tourokubi INTEGER, kousinbi INTEGER, PRIMARY KEY ("kkid") COMPRESS NONE LANGUAGE "ANSI Standard" SORT "Default Order" USER MAJOR VERSION 1))SQL",
       R"SQL(#1 CREATE TABLE RequestLive=1 Target='userTable' flags=LanguageGiven,SortGiven,UserMajorGiven,IfNotExists
  define kkid type=6/29 size=4
  define insatu type=6 size=4
  define nano type=6 size=4
  define PASSWORDCHK type=4 size=2
  define TyusyutuChk type=4 size=2
  define koumoku1 type=1 size=251
  define select1 type=5 size=2
  define tantou type=5 size=2
  define furigana1 type=1 size=65
  define namae1 type=1 size=65
  define hizuke1 type=6 size=4
  define birthday1 type=6 size=4
  define postcode1 type=1 size=11
  define tel1 type=1 size=21
  define chk1 type=4 size=2
  define slists1 type=1 size=31
  define memo1 type=3/22
  define tourokubi type=6 size=4
  define kousinbi type=6 size=4
  index
    columns 'kkid'
)SQL"},
  };
  // Same lifetime as the other table: built once, on the first call, and valid until the program
  // ends. An entry's label repeats the table name of its statement by convention alone, so a
  // renamed table has to be changed in the label, the statement and the Target of the dump.
  return goldens;
}

// Some clauses are visible here just as flags. USER MAJOR VERSION 1 sets UserMajorGiven but prints
// no number, unlike version 3 in the other table; COMPRESS NONE leaves the index line bare;
// LANGUAGE and SORT show that they were given, not which names they carried. A mistake in reading
// those two names would therefore pass this test. It is kept apart from the grammar test, so a
// break in the application's own table definitions is reported under its own name.
TEST(SqlStatementModel, ApplicationTablesParse) { ExpectModels(ApplicationTables()); }

}  // namespace
}  // namespace kiri::sql::test
