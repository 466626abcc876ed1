// The kirisql tool run as a process on scripts: output formats, errors on
// standard error with exit status 1, --keep-going, -c, a folder created when
// missing, transactions and in-memory tables lasting the whole run.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text/Cp932.h"
#include "support/Files.h"
#include "support/TempDir.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// tool runs with the test's own environment.
extern char** environ;

namespace kiri::sql::test {
namespace {

// Status keeps -1 when the process could not be started or was ended by a signal, a value no exit
// status can have.
struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Standard input, output and error are files in the work folder, not pipes, so waiting for the end
// before reading cannot block on a full pipe. A second call with the same folder overwrites all
// three.
TRun Kirisql(const kiri::test::TempDir& work, std::vector<std::string> args, const std::string& input) {
  const std::string in = work / "stdin.txt", out = work / "stdout.txt", err = work / "stderr.txt";
  kiri::test::WriteFileBytes(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program path becomes argv[0]. It goes in before the pointers are collected, because
  // inserting moves the strings and would leave earlier pointers dangling.
  args.insert(args.begin(), KIRISQL_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  TRun run;
  if (posix_spawn(&pid, KIRISQL_PATH, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.Out = kiri::test::ReadFileBytes(out);
  run.Err = kiri::test::ReadFileBytes(err);
  return run;
}

TEST(Kirisql, RunsAScriptStatementByStatementAndPrintsEveryValueForm) {
  kiri::test::TempDir work;
  const std::string folder = work / "data";
  // The tool reads and writes UTF-8.
  const std::string japanese = Cp932ToUtf8("日本語"_sj);
  // The C++ escapes put a real tab, one backslash and a real line break into the SQL text. The
  // semicolons inside the string and the comment must not end a statement.
  TRun run = Kirisql(work, {folder},
                     "CREATE TABLE t (n INTEGER, s CHAR(20), f FLOAT, m MONEY, b BOOLEAN, d DATE, "
                     "tm TIME, ts TIMESTAMP, x DECIMAL(10, 2), memo MEMO, big LARGEINT);\n"
                     "INSERT INTO t VALUES (-5, 'a\tb\\c', 0.1, 12.5, FALSE, '2024-02-29', '13:05:09', "
                     "'2024-02-29 13:05:09', 1234.5, 'x\ny', 9000000000);\n"
                     "INSERT INTO t (n, s) VALUES (7, '" + japanese + "; ');\n"
                     "/* a comment; */ SELECT * FROM t;\n"
                     "UPDATE t SET n = n + 1 WHERE n > 0;\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  // A statement without a result prints its row count, a SELECT a heading and its rows. Tab, line
  // break and backslash come out escaped and NULL as \N, so a row stays on one line. The blank
  // after "; " in the CHAR value is gone, and the UPDATE counts 1 because -5 fails n > 0.
  EXPECT_EQ(run.Out,
            "0 rows\n1 rows\n1 rows\n"
            "n\ts\tf\tm\tb\td\ttm\tts\tx\tmemo\tbig\n"
            "-5\ta\\tb\\\\c\t0.1\t12.5\tFALSE\t2024-02-29\t13:05:09\t2024-02-29 13:05:09\t1234.5\tx\\ny\t9000000000\n"
            "7\t" + japanese + ";\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n"
            "1 rows\n");
  EXPECT_TRUE(std::filesystem::exists(work.path() / "data" / "t.DAT")) << "the folder was made";
}

TEST(Kirisql, AnErrorStopsTheRunUnlessItIsToKeepGoing) {
  kiri::test::TempDir work;
  const std::string folder = work / "data";
  const std::string script = "CREATE TABLE t (n INTEGER);\nSELECT nosuch FROM t;\nINSERT INTO t VALUES (1);\n";
  TRun stop = Kirisql(work, {folder}, script);
  EXPECT_EQ(stop.Status, 1);
  // Only CREATE TABLE answered; the INSERT after the failing SELECT did not run.
  EXPECT_EQ(stop.Out, "0 rows\n");
  EXPECT_EQ(stop.Err,
            "Kiri Engine Error # 11949 SQL error - Invalid column name 'nosuch' or table correlation name '' "
            "specified in source columns\n");
  // Table t is still there from the first run, so the script has to drop it first. The three
  // counts belong to DROP, CREATE and INSERT; the failed SELECT adds nothing to the output but
  // still makes the status 1.
  TRun go = Kirisql(work, {"--keep-going", folder}, "DROP TABLE t;\n" + script);
  EXPECT_EQ(go.Status, 1);
  EXPECT_EQ(go.Out, "0 rows\n0 rows\n1 rows\n");
}

TEST(Kirisql, TransactionsAndMemoryTablesLastTheWholeRun) {
  kiri::test::TempDir work;
  const std::string folder = work / "data";
  TRun run = Kirisql(work, {folder},
                     "CREATE TABLE t (n INTEGER);\nSTART TRANSACTION;\nINSERT INTO t VALUES (1);\n"
                     "INSERT INTO t VALUES (2);\nSELECT n INTO MEMORY m FROM t;\nROLLBACK;\n"
                     "SELECT COUNT(*) AS c FROM t;\nSELECT * FROM MEMORY m;\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  // ROLLBACK empties t, so its count is 0, while the memory table filled inside the transaction
  // keeps 1 and 2.
  EXPECT_EQ(run.Out, "0 rows\n0 rows\n1 rows\n1 rows\nn\n1\n2\n0 rows\nc\n0\nn\n1\n2\n");
  // A new process with empty standard input: the statement comes from -c, and t is read back from
  // the folder.
  TRun c = Kirisql(work, {folder, "-c", "SELECT COUNT(*) AS c FROM t"}, "");
  EXPECT_EQ(c.Out, "c\n0\n");
}

}  // namespace
}  // namespace kiri::sql::test
