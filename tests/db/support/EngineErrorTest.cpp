/*
 * Checks how engine errors are raised, worded and remembered. Most tests raise through Caught,
 * look at the copied exception, then read the same facts back from the context record, which
 * outlives the exception and is separate for each thread. Because that record and the operating
 * system's error numbers persist between tests, the fixture resets them before a test starts. The
 * expected texts pin the exact wording, the byte limits and the rule that cuts never split a
 * two-byte character. The last two tests are tables: one of codes with their names and messages,
 * one of errno values with the codes they map to.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>

#include "db/support/EngineError.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

// Raises through RaiseEngineError and hands back the exception.
template <typename F>
EKiriEngineError Caught(F&& raise) {
  // Another exception type is not caught here and goes on to the test framework, which reports it
  // as a failure.
  try {
    raise();
  } catch (const EKiriEngineError& e) {
    // Returned by value, because the caught object dies when the handler ends while the tests go
    // on reading its Context fields.
    return e;
  }
  // ADD_FAILURE records the failure without returning. FAIL() would not compile here, since it
  // returns void from a function that has a result.
  ADD_FAILURE() << "no engine error raised";
  return EKiriEngineError(0);
}

// Gives each test zero error numbers and an empty context record. Without that, a number or text
// left by an earlier test on the same thread could satisfy or break the checks of the next one.
class EngineErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetLastError(0);
    os::SetLastSocketError(0);
    ClearErrorContext();
  }
  // Puts the error numbers back to 0 but leaves the context record filled; the next SetUp clears
  // it.
  void TearDown() override {
    os::SetLastError(0);
    os::SetLastSocketError(0);
  }
};

TEST_F(EngineErrorTest, TableContextOnly) {
  // RaiseTableError takes just a code and a table name, so the other six context texts must come
  // out empty rather than keep older values.
  EKiriEngineError e = Caught([] { RaiseTableError(KIRI_RECLOCKFAILED, "CUSTOMER"); });
  EXPECT_STREQ(e.what(), "Kiri Engine Error # 10258 Record in the table 'CUSTOMER' is in use by another user");
  EXPECT_EQ(e.Message(), e.what());
  EXPECT_EQ(e.ErrorCode, 10258);
  EXPECT_EQ(e.ContextTable, "CUSTOMER");
  EXPECT_EQ(e.ContextServer, "");
  EXPECT_EQ(e.ContextUser, "");
  EXPECT_EQ(e.ContextDatabase, "");
  EXPECT_EQ(e.ContextField, "");
  EXPECT_EQ(e.ContextIndex, "");
  EXPECT_EQ(e.ContextExtra, "");
  // The exception has already been caught and copied by now. The code and table are read from the
  // record, which catching does not clear.
  EXPECT_EQ(GetLastEngineErrorCode(), 10258);
  EXPECT_EQ(GetErrorContextText(ecTable), "CUSTOMER");
}

TEST_F(EngineErrorTest, PlaceholdersFollowTheCodesOrderNotTheContextOrder) {
  // 9729 names the index first although the table comes first among the context texts.
  EKiriEngineError e = Caught([] { RaiseEngineError(KIRI_KEYVIOL, "", "", "", "ORDERS", "", "ByDate"); });
  // After the code the arguments run server, user, database, table, field, index, extra. Filling
  // the placeholders in that order would put 'ORDERS' where the index belongs, so each placeholder
  // has to pick its own context text.
  EXPECT_STREQ(e.what(), "Kiri Engine Error # 9729 Duplicate key found in the index 'ByDate' of the table 'ORDERS'");
  EXPECT_EQ(e.ContextIndex, "ByDate");
  EXPECT_EQ(e.ContextTable, "ORDERS");

  // The texts go in as server, user, database, but the message needs user, database, server. The
  // arguments left out default to empty texts.
  e = Caught([] { RaiseEngineError(KIRI_REMOTENOTAUTH, "host1", "ann", "Sales"); });
  EXPECT_STREQ(e.what(),
               "Kiri Engine Error # 11288 The user 'ann' is not authorized to perform this operation with the "
               "database 'Sales' on the database server at 'host1'");
}

TEST_F(EngineErrorTest, ErrorNumbersOfTheMomentOfRaising) {
  // Both numbers are set before the raise, which picks them up by itself; no argument carries
  // them. Different values show that the two are stored apart.
  os::SetLastError(1234);
  os::SetLastSocketError(10054);
  EKiriEngineError e = Caught([] { RaiseTableError(KIRI_OSUNKNOWN, "T"); });
  // The 1234 in the message is the operating system error found at the raise, filled in like a
  // context text.
  EXPECT_STREQ(e.what(),
               "Kiri Engine Error # 11047 An unknown operating system error 1234 occurred with the table 'T'");
  EXPECT_EQ(e.OSError, 1234);
  EXPECT_EQ(e.SocketError, 10054);
  // The record hands the numbers out as decimal text, whereas the exception holds them as
  // integers.
  EXPECT_EQ(GetErrorContextText(ecOSError), "1234");
  EXPECT_EQ(GetErrorContextText(ecSocketError), "10054");
  // Raising must not disturb the numbers the caller may still want to read.
  EXPECT_EQ(os::LastError(), 1234);
  EXPECT_EQ(os::LastSocketError(), 10054);
}

TEST_F(EngineErrorTest, CodesWithoutTextGiveTheUnknownText) {
  // 0 and 11284 have a name but no message of their own, while 1 and 65535 have neither. All four
  // fall back to the same text, and the code still shows in the prefix.
  for (TEngineErrorCode code : {0, 11284, 1, 65535}) {
    EKiriEngineError e = Caught([code] { RaiseEngineError(code, "srv", "", "", "T"); });
    EXPECT_EQ(e.what(), "Kiri Engine Error # " + std::to_string(code) + " An unknown error occurred");
    EXPECT_EQ(e.ErrorCode, code);
    // The context is kept even though the unknown text has no place for it, so a handler can still
    // find the table.
    EXPECT_EQ(e.ContextTable, "T");
  }
}

TEST_F(EngineErrorTest, TextWithoutPlaceholderIgnoresTheContext) {
  // The message for this code names no server, yet the server passed in must still reach the
  // exception.
  EKiriEngineError e = Caught([] { RaiseEngineError(KIRI_REMOTEINVUSER, "10.0.0.7"); });
  EXPECT_STREQ(e.what(), "Kiri Engine Error # 11290 The user name is either invalid or blank");
  EXPECT_EQ(e.ContextServer, "10.0.0.7");
}

TEST_F(EngineErrorTest, PercentInAContextTextIsCopiedAsItIs) {
  // The context texts hold format signs themselves. If a filled message were run through
  // formatting again, '%s' and '%d' would ask for arguments that do not exist and '%%' would
  // shrink to one sign.
  EKiriEngineError e = Caught([] { RaiseEngineError(KIRI_INVALIDFILTER, "", "", "", "50%s", "", "", "x %s %d %%"); });
  EXPECT_STREQ(e.what(), "Kiri Engine Error # 10051 Filter error for the table '50%s' - x %s %d %%");
}

TEST_F(EngineErrorTest, EngineErrorCodeOf) {
  // An engine error gives back its own code, here 10031 for KIRI_TABLEOPEN. The other exception
  // types below carry no engine code and are reported as 11047, KIRI_OSUNKNOWN, so a caller gets a
  // usable code either way.
  EKiriEngineError engine = Caught([] { RaiseTableError(KIRI_TABLEOPEN, "T"); });
  EXPECT_EQ(EngineErrorCodeOf(engine), 10031);
  EXPECT_EQ(EngineErrorCodeOf(std::runtime_error("x")), 11047);
  EXPECT_EQ(EngineErrorCodeOf(EDatabaseError("Database is closed")), 11047);
  EXPECT_EQ(EngineErrorCodeOf(EConvertError("bad")), 11047);
}

TEST_F(EngineErrorTest, Names) {
  EXPECT_EQ(GetEngineErrorName(0), "KIRI_NONE");
  // A number without an entry gives an empty name, not an error. 8704 lies just below 8705, the
  // lowest code after 0 in the table further down, and 65535 lies far above 15878, the highest.
  EXPECT_EQ(GetEngineErrorName(1), "");
  EXPECT_EQ(GetEngineErrorName(8704), "");
  EXPECT_EQ(GetEngineErrorName(65535), "");
  // This code has a name although its message is the unknown text, so a missing text must not be
  // taken for a missing code.
  EXPECT_EQ(GetEngineErrorName(11284), "KIRI_REMOTECALLBACK");
  EXPECT_EQ(GetEngineErrorName(15878), "KIRI_CANNOTLOADLDDRV");
}

TEST_F(EngineErrorTest, LongContextTextsAreCutTo255Bytes) {
  // At 300 bytes the text is 45 over the limit, and it is passed in all seven places, so a field
  // that missed the cut would show up.
  const std::string long300(300, 'x');
  EKiriEngineError e =
      Caught([&] { RaiseEngineError(KIRI_READERR, long300, long300, long300, long300, long300, long300, long300); });
  for (const std::string* text : {&e.ContextServer, &e.ContextUser, &e.ContextDatabase, &e.ContextTable,
                                  &e.ContextField, &e.ContextIndex, &e.ContextExtra})
    EXPECT_EQ(*text, std::string(255, 'x'));
  // The record holds the shortened text as well, so the exception and the record agree.
  EXPECT_EQ(GetErrorContextText(ecExtra), std::string(255, 'x'));

  // 255 bytes kept as they are.
  const std::string exact = std::string(253, 'a') + "確"_sj;
  // 253 single bytes and the two of the last character make exactly 255, so the limit itself is
  // still allowed.
  EXPECT_EQ(Caught([&] { RaiseTableError(KIRI_READERR, exact); }).ContextTable, exact);

  // 254 single bytes and then a two-byte character: a plain cut at 255 bytes would keep its lead
  // byte only, so the cut falls before it.
  const std::string split = std::string(254, 'a') + "確認"_sj;
  // Of the 258 bytes passed, 254 remain: one less than the limit, because byte 255 would be half a
  // character.
  EXPECT_EQ(Caught([&] { RaiseTableError(KIRI_READERR, split); }).ContextTable, std::string(254, 'a'));
}

TEST_F(EngineErrorTest, MessageTextIsCutTo254BytesAtACharacterBoundary) {
  const std::string head = "An error occurred during the import into the table 'A' - ";
  // The head is 57 bytes long, which leaves 254 - 57 = 197 bytes for two-byte characters, an odd
  // number. If the wording changed to an even remainder, the test would no longer reach the
  // boundary case, so it stops here instead.
  ASSERT_EQ((254 - head.size()) % 2, 1u);  // so that a byte cut at 254 would split a character
  std::string extra;
  // 120 characters of two bytes are 240 bytes. That is below the 255 allowed for a context text,
  // so the cut seen later comes from the message limit alone.
  for (int i = 0; i < 120; ++i) extra += "確"_sj;
  EKiriEngineError e = Caught([&] { RaiseEngineError(KIRI_IMPORTERROR, "", "", "", "A", "", "", extra); });
  // Builds the text from the record left by the raise, without the "Kiri Engine Error #" prefix.
  const std::string text = GetEngineErrorMessage(KIRI_IMPORTERROR);
  // 253 - 57 = 196 bytes of the extra text survive, which is 98 whole characters. The message ends
  // at 253 bytes, one short of the limit.
  EXPECT_EQ(text, head + extra.substr(0, 253 - head.size()));
  // The limit applies to the text before the prefix is added. The prefix is 26 bytes here, so
  // what() is 279 bytes long.
  EXPECT_EQ(e.what(), "Kiri Engine Error # 11300 " + text);
  EXPECT_EQ(e.ContextExtra, extra);  // 240 bytes: the context text itself is not cut

  const std::string ascii(300, 'y');
  // Both limits act in turn: the 300 bytes are first cut to 255 as a context text, then the
  // message is cut to 254. "SQL error - " takes 12 of those, leaving 242. With single-byte
  // characters the full 254 are used.
  Caught([&] { RaiseEngineError(KIRI_SQLPARSE, "", "", "", "", "", "", ascii); });
  EXPECT_EQ(GetEngineErrorMessage(KIRI_SQLPARSE), "SQL error - " + std::string(254 - 12, 'y'));
}

TEST_F(EngineErrorTest, RaiseEngineErrorCodeUsesTheRecordedContext) {
  // This number belongs to the first raise and must come back in the second one.
  os::SetLastError(13);
  Caught([] { RaiseEngineError(KIRI_WRITEERR, "srv", "usr", "C:\\data", "PATIENT", "Name", "ByName", "more"); });
  // Zeroing the current number tells the two sources apart: a 13 in the second exception can come
  // only from the record.
  os::SetLastError(0);
  // Takes nothing but a code. The texts and error numbers come from the record of the raise
  // before, so 9732 is worded with the field and table recorded for KIRI_WRITEERR.
  EKiriEngineError again = Caught([] { RaiseEngineErrorCode(KIRI_REQDERR); });
  EXPECT_STREQ(again.what(),
               "Kiri Engine Error # 9732 A value must be provided for the field 'Name' in the table 'PATIENT'");
  EXPECT_EQ(again.ErrorCode, 9732);
  EXPECT_EQ(again.OSError, 13);
  EXPECT_EQ(again.ContextServer, "srv");
  EXPECT_EQ(again.ContextUser, "usr");
  EXPECT_EQ(again.ContextDatabase, "C:\\data");
  EXPECT_EQ(again.ContextIndex, "ByName");
  EXPECT_EQ(again.ContextExtra, "more");
}

TEST_F(EngineErrorTest, SetClearAndReadTheRecord) {
  // Fills the record directly, without raising. The operating system error (-5) and the socket
  // error (111) come before the seven texts.
  SetErrorContext(KIRI_REMOTENODB, -5, 111, "host", "u", "Karte", "t", "f", "i", "x");
  EXPECT_EQ(GetLastEngineErrorCode(), KIRI_REMOTENODB);
  // Listed by the index GetErrorContextText takes: 0 to 6 are the texts in argument order, 7 is
  // the operating system error and 8 the socket error. Renumbering the ec constants would break
  // callers that pass plain numbers.
  const char* expected[] = {"host", "u", "Karte", "t", "f", "i", "x", "-5", "111"};
  for (int n = 0; n <= 8; ++n) EXPECT_EQ(GetErrorContextText(n), expected[n]) << n;
  // An index on either side of 0 to 8 gives an empty text rather than reading past the record.
  EXPECT_EQ(GetErrorContextText(-1), "");
  EXPECT_EQ(GetErrorContextText(9), "");
  // The message needs only the recorded context, so it can be had without an exception.
  EXPECT_EQ(GetEngineErrorMessage(KIRI_REMOTENODB),
            "The database 'Karte' does not exist on the database server at 'host'");

  ClearErrorContext();
  EXPECT_EQ(GetLastEngineErrorCode(), 0);
  for (int n = 0; n <= 6; ++n) EXPECT_EQ(GetErrorContextText(n), "") << n;
  // A cleared number reads as "0", not as an empty text like the seven above.
  EXPECT_EQ(GetErrorContextText(ecOSError), "0");
  EXPECT_EQ(GetErrorContextText(ecSocketError), "0");

  // Entering and leaving nest and never block the thread.
  EnterErrorContext();
  // The same thread enters twice, and then raises, which writes to the record. A plain lock that
  // cannot be entered again would hang here.
  EnterErrorContext();
  EXPECT_EQ(Caught([] { RaiseTableError(KIRI_LOCKED, "T"); }).ErrorCode, KIRI_LOCKED);
  // One leave for each enter above.
  LeaveErrorContext();
  LeaveErrorContext();
}

TEST_F(EngineErrorTest, EachThreadKeepsItsOwnLastError) {
  // Recorded before the other thread starts, so that thread would see KIRI_TABLEFULL if the record
  // were shared.
  Caught([] { RaiseTableError(KIRI_TABLEFULL, "MINE"); });
  std::thread other([] {
    // A new thread begins with an empty record, whatever its creator has raised.
    EXPECT_EQ(GetLastEngineErrorCode(), 0);
    Caught([] { RaiseTableError(KIRI_OSENOENT, "THEIRS"); });
    EXPECT_EQ(GetLastEngineErrorCode(), KIRI_OSENOENT);
  });
  // Waiting here makes sure the other thread has raised its own error before this thread's record
  // is read again. Destroying a std::thread that has not been joined would also end the program.
  other.join();
  EXPECT_EQ(GetLastEngineErrorCode(), KIRI_TABLEFULL);
  EXPECT_EQ(GetErrorContextText(ecTable), "MINE");
}

// Every code with every context text set: its name and its exact text.
TEST_F(EngineErrorTest, EveryCodesNameAndText) {
  // One code with its name and its message as worded without the prefix. Codes that share the
  // unknown text, 0 and 11284, are listed too.
  struct Case {
    TEngineErrorCode code;
    const char* name;
    const char* text;
  };
  // clang-format off
  const Case cases[] = {
      {0, "KIRI_NONE", "An unknown error occurred"},
      {8705, "KIRI_BOF", "Beginning of table 'tbl' unexpectedly encountered"},
      {8706, "KIRI_EOF", "End of table 'tbl' unexpectedly encountered"},
      {8708, "KIRI_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table 'tbl'"},
      {8709, "KIRI_NOCURRREC", "No current record in the table 'tbl'"},
      {8710, "KIRI_RECNOTFOUND", "Record not found in the table 'tbl'"},
      {8711, "KIRI_ENDOFBLOB", "End of blob data in the table 'tbl' reached prematurely"},
      {8961, "KIRI_HEADERCORRUPT", "Header information corrupt in the table 'tbl'"},
      {8962, "KIRI_FILECORRUPT", "Data record buffers corrupt in the table 'tbl'"},
      {8963, "KIRI_MEMOCORRUPT", "BLOB block buffers corrupt in the table 'tbl'"},
      {8965, "KIRI_INDEXCORRUPT", "Index page buffers corrupt in the table 'tbl'"},
      {9217, "KIRI_READERR", "Error reading from the table 'tbl'"},
      {9218, "KIRI_WRITEERR", "Error writing to the table 'tbl'"},
      {9220, "KIRI_FILEDELETEFAIL", "Cannot delete the table 'tbl'"},
      {9221, "KIRI_FILENOACCESS", "Error accessing header information for the table 'tbl'"},
      {9477, "KIRI_RECTOOBIG", "Maximum record size exceeded in the table 'tbl'"},
      {9479, "KIRI_TABLEFULL", "The table 'tbl' is full and cannot contain any more data"},
      {9482, "KIRI_INTERNALLIMIT", "Too many filters defined for the table 'tbl'"},
      {9487, "KIRI_INDEXLIMIT", "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table 'tbl'"},
      {9492, "KIRI_FLDLIMIT", "Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in the table 'tbl'"},
      {9494, "KIRI_OPENBLOBLIMIT", "Too many blobs opened in the table 'tbl'"},
      {9498, "KIRI_BLOBLIMIT", "Too many blob fields or invalid blob block size specified for the table 'tbl'"},
      {9729, "KIRI_KEYVIOL", "Duplicate key found in the index 'idx' of the table 'tbl'"},
      {9730, "KIRI_MINVALERR", "The value for the field 'fld' in the table 'tbl' is below the minimum allowable value"},
      {9731, "KIRI_MAXVALERR", "The value for the field 'fld' in the table 'tbl' is above the maximum allowable value"},
      {9732, "KIRI_REQDERR", "A value must be provided for the field 'fld' in the table 'tbl'"},
      {9985, "KIRI_OUTOFRANGE", "Invalid field number or name 'fld' specified for the table 'tbl'"},
      {9993, "KIRI_PRIMARYKEYREDEFINE", "A primary index is already defined for the table 'tbl' and cannot be added again"},
      {9998, "KIRI_INVALIDBLOBOFFSET", "Invalid blob offset into the table 'tbl' specified"},
      {10000, "KIRI_INVALIDFLDTYPE", "Invalid field definition specified for the field 'fld' in the table 'tbl'"},
      {10006, "KIRI_INVALIDVCHKSTRUCT", "Invalid default, min or max validity check, or expression specified for the field 'fld' in the table 'tbl'"},
      {10010, "KIRI_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table 'tbl'"},
      {10015, "KIRI_INVALIDPASSWORD", "Password provided for the table 'tbl' is invalid"},
      {10022, "KIRI_INVALIDINDEXNAME", "Invalid secondary index name 'idx' specified for the table 'tbl'"},
      {10023, "KIRI_INVALIDIDXDESC", "Invalid field number 'fld' specified in the index 'idx' for the table 'tbl'"},
      {10026, "KIRI_INVALIDKEY", "Invalid key size specified in the index 'idx' for the table 'tbl'"},
      {10027, "KIRI_INDEXEXISTS", "The secondary index 'idx' already exists for the table 'tbl'"},
      {10029, "KIRI_INVALIDBLOBLEN", "Invalid blob length in the table 'tbl'"},
      {10030, "KIRI_INVALIDBLOBHANDLE", "Invalid blob handle for the table 'tbl' specified"},
      {10031, "KIRI_TABLEOPEN", "The table 'tbl' is already in use"},
      {10038, "KIRI_INVALIDFIELDNAME", "Invalid or duplicate field name 'fld' specified for the table 'tbl'"},
      {10050, "KIRI_NOSUCHFILTER", "Invalid filter handle specified for the table 'tbl'"},
      {10051, "KIRI_INVALIDFILTER", "Filter error for the table 'tbl' - xtr"},
      {10055, "KIRI_INVALIDINDEXDELETE", "The primary index cannot be removed from the table 'tbl'"},
      {10241, "KIRI_LOCKED", "The table 'tbl' is already locked by another user"},
      {10242, "KIRI_UNLOCKFAILED", "Cannot unlock table or record in the table 'tbl'"},
      {10249, "KIRI_LOCKTIMEOUT", "General lock failure with the table 'tbl'"},
      {10253, "KIRI_NEEDEXCLACCESS", "The table 'tbl' must be opened exclusively"},
      {10258, "KIRI_RECLOCKFAILED", "Record in the table 'tbl' is in use by another user"},
      {10498, "KIRI_NOTSUFFTABLERIGHTS", "Insufficient rights to the table 'tbl', a password is required"},
      {10753, "KIRI_NOTABLOB", "Invalid blob field 'fld' specified for the table 'tbl'"},
      {10758, "KIRI_NOTINITIALIZED", "The database engine is not initialized"},
      {11010, "KIRI_OSENOENT", "Table 'tbl' does not exist"},
      {11012, "KIRI_OSEMFILE", "Too many operating system files open while attempting to open the table 'tbl'"},
      {11013, "KIRI_OSEACCES", "Access denied to table 'tbl'"},
      {11014, "KIRI_OSEBADF", "Invalid operating system file handle for the table 'tbl'"},
      {11016, "KIRI_OSENOMEM", "There is insufficient operating system memory available for the current operation"},
      {11017, "KIRI_OSEINVMEM", "Invalid length for the in-memory table 'tbl'"},
      {11023, "KIRI_OSENODEV", "Access denied to logical operating system device for the table 'tbl'"},
      {11025, "KIRI_OSENOTSAM", "The table 'tbl' has been moved"},
      {11047, "KIRI_OSUNKNOWN", "An unknown operating system error 4242 occurred with the table 'tbl'"},
      {11276, "KIRI_REMOTECOMMLOST", "The connection to the database server at 'srv' has been lost"},
      {11279, "KIRI_REMOTEUNKNOWN", "An unknown error ('xtr') occurred with the connection to the database server at 'srv', please check the server log"},
      {11280, "KIRI_REMOTECONNECT", "A connection to the database server at 'srv' cannot be established"},
      {11281, "KIRI_REMOTENOLOGIN", "A connection to the database server at 'srv' cannot be established, the server is not accepting new logins"},
      {11282, "KIRI_REMOTEMAXCONNECT", "A connection to the database server at 'srv' cannot be established, the maximum number of connections has been reached"},
      {11283, "KIRI_REMOTEADDRESSBLOCK", "A connection to the database server at 'srv' cannot be established, the client address is blocked"},
      {11284, "KIRI_REMOTECALLBACK", "An unknown error occurred"},
      {11285, "KIRI_REMOTECALLBACKERR", "A server callback error occurred for the database server at 'srv'"},
      {11286, "KIRI_REMOTEVERSION", "A call to the database server at 'srv' failed, the client engine version does not match the server"},
      {11287, "KIRI_REMOTEINVLOGIN", "A connection to the database server at 'srv' cannot be established, the login information provided is invalid"},
      {11288, "KIRI_REMOTENOTAUTH", "The user 'usr' is not authorized to perform this operation with the database 'db' on the database server at 'srv'"},
      {11289, "KIRI_REMOTENOTADMIN", "The user 'usr' is not authorized to perform administration functions on the database server at 'srv'"},
      {11290, "KIRI_REMOTEINVUSER", "The user name is either invalid or blank"},
      {11291, "KIRI_REMOTENOUSER", "The user 'usr' does not exist on the database server at 'srv'"},
      {11292, "KIRI_REMOTEDUPUSER", "The user 'usr' already exists on the database server at 'srv'"},
      {11293, "KIRI_REMOTEINVDB", "The database name or directory is either invalid or blank"},
      {11294, "KIRI_REMOTENODB", "The database 'db' does not exist on the database server at 'srv'"},
      {11295, "KIRI_REMOTEDUPDB", "The database 'db' already exists on the database server at 'srv'"},
      {11296, "KIRI_REMOTEINVDBUSER", "The database user name is either invalid or blank"},
      {11297, "KIRI_REMOTENODBUSER", "The database user 'usr' does not exist for the database 'db' on the database server at 'srv'"},
      {11298, "KIRI_REMOTEDUPDBUSER", "The database user 'usr' already exists for the database 'db' on the database server at 'srv'"},
      {11299, "KIRI_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at 'srv'"},
      {11300, "KIRI_IMPORTERROR", "An error occurred during the import into the table 'tbl' - xtr"},
      {11301, "KIRI_EXPORTERROR", "An error occurred during the export from the table 'tbl' - xtr"},
      {11949, "KIRI_SQLPARSE", "SQL error - xtr"},
      {12035, "KIRI_OLDVERSION", "The table 'tbl' is not the correct version"},
      {12292, "KIRI_SEARCHCOLREQD", "Invalid field 'fld' specified for the index 'idx' in the table 'tbl'"},
      {13060, "KIRI_TABLEEXISTS", "The table 'tbl' already exists"},
      {15001, "KIRI_COMPRESS", "Error compressing data"},
      {15002, "KIRI_UNCOMPRESS", "Error uncompressing data"},
      {15878, "KIRI_CANNOTLOADLDDRV", "The language driver for the table 'tbl' is not available or installed"},
  };
  // clang-format on
  ASSERT_EQ(std::size(cases), 92u);
  // Set once for the whole loop, since raising leaves the number as it was. It appears in the text
  // of 11047.
  os::SetLastError(4242);
  for (const Case& c : cases) {
    // All seven texts are short and different, so a message that picked the wrong one, such as
    // 'idx' for 'fld', fails the comparison.
    EKiriEngineError e = Caught([&] { RaiseEngineError(c.code, "srv", "usr", "db", "tbl", "fld", "idx", "xtr"); });
    EXPECT_EQ(GetEngineErrorName(c.code), c.name);
    EXPECT_EQ(e.what(), "Kiri Engine Error # " + std::to_string(c.code) + " " + c.text) << c.name;
    // Reads the record of the raise just above, so it has to stay in the same pass of the loop.
    EXPECT_EQ(GetEngineErrorMessage(c.code), c.text) << c.name;
  }
}

// Runs without the fixture, since the mapping depends on its argument alone. Several errno values
// share a code: EBUSY and EAGAIN count as access denied, like EACCES. Values without an entry,
// among them 0, -1 and ENOSPC, give KIRI_OSUNKNOWN.
TEST(MapOSError, ErrnoTable) {
  const struct {
    int error;
    TEngineErrorCode code;
  } cases[] = {
      {ENOENT, KIRI_OSENOENT}, {ENOTDIR, KIRI_OSENOENT}, {EMFILE, KIRI_OSEMFILE},  {ENFILE, KIRI_OSEMFILE},
      {EACCES, KIRI_OSEACCES}, {EPERM, KIRI_OSEACCES},   {EROFS, KIRI_OSEACCES},   {EBUSY, KIRI_OSEACCES},
      {EAGAIN, KIRI_OSEACCES}, {ETXTBSY, KIRI_OSEACCES}, {EBADF, KIRI_OSEBADF},    {ENOMEM, KIRI_OSENOMEM},
      {ENODEV, KIRI_OSENODEV}, {ENXIO, KIRI_OSENODEV},   {EXDEV, KIRI_OSENOTSAM},  {0, KIRI_OSUNKNOWN},
      {EIO, KIRI_OSUNKNOWN},   {ENOSPC, KIRI_OSUNKNOWN}, {EEXIST, KIRI_OSUNKNOWN}, {EISDIR, KIRI_OSUNKNOWN},
      {-1, KIRI_OSUNKNOWN},    {1234, KIRI_OSUNKNOWN},
  };
  for (const auto& c : cases) EXPECT_EQ(MapOSError(c.error), c.code) << c.error;

  // MapLastOSError takes no argument and maps the stored number instead.
  os::SetLastError(EACCES);
  EXPECT_EQ(MapLastOSError(), KIRI_OSEACCES);
  // No TearDown runs for this test, so it resets the number itself.
  os::SetLastError(0);
}

}  // namespace
}  // namespace kiri
