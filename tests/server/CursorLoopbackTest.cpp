// Cursors of remote sessions against the server on loopback. One script body
// (create a table, fill it, walk it both ways, search by key, change, delete,
// ranges, record numbers, a BLOB written and read back) runs on a local
// session and on a remote one, and both must give the same trace. Then: two
// clients on one table see each other's changes and record locks, a client cut
// off mid-walk reconnects and goes on, and a forged cursor handle is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "server/Server.h"
#include "support/EngineCodes.h"
#include "support/Files.h"
#include "tests/db/engine/CursorTables.h"
#include "tests/server/ServerTestSupport.h"

namespace kiri::server {
namespace {

using namespace test;
using namespace kiri::cursortest;
using kiri::test::CodeOf;

// Checks cursors mostly by comparing text: RunScript and RunFilterScript drive a cursor and add
// each result to a trace as a "what: value" line, and a test compares the trace of a local session
// with that of a client of the loopback server. Small helpers fill, walk and read the records of
// one patients table, so the same calls serve both kinds of session. The remaining tests build
// that table through the fixture and look at handles, locks, blocks and reconnects. Ids follow the
// order of appending, which is what makes the expected walks readable as number lists. Both
// scripts delete their table at the end, so a later run can create it again.
constexpr const char* kPatients = "Patients";
// Field numbers count from 1: MEMO is the fifth entry of the list in PatientsDefinition, so a
// field put in before it changes this number.
constexpr std::uint16_t kMemo = 5;
// Position of ByCode in def.Indexes, for choosing the index by number instead of by name. Position
// 0 is the primary index.
constexpr std::uint8_t kByCodeIndex = 1;

// The id is the primary key and numbers itself. ByCode is unique, so each added record needs a
// code of its own; ByName is not, and the scripts do store the same name twice.
TTableDefinition PatientsDefinition() {
  TTableDefinition def;
  def.Fields = MakeFields({{"ID", eftInteger, estAutoInc},
                           {"NAME", eftString, estNone, 24},
                           {"AGE", eftInteger},
                           {"CODE", eftString, estNone, 12},
                           {"MEMO", eftBlob, estMemo}});
  def.Indexes[0] = MakeIndex({"", {kId}, true}, def.Fields);
  def.Indexes[1] = MakeIndex({"ByCode", {kCode}, true}, def.Fields);
  def.Indexes[2] = MakeIndex({"ByName", {kName}, false, false, true}, def.Fields);
  def.Indexes[kTextIndex] = TextIndexDesc();
  // Counts ByCode and ByName only; the text index has its own slot, kTextIndex, and is left out of
  // the count.
  def.SecondaryCount = 2;
  return def;
}

// A record buffer holding the defaults, used both for new records and for search keys. Its length
// comes from the cursor, so the cursor must know its table first.
std::vector<std::uint8_t> Blank(TDataCursor& c) {
  std::vector<std::uint8_t> record(c.GetRecordSize());
  c.InitRecordDefaults(record.data());
  return record;
}

// Leaves ID at its default, so the table numbers the record: six calls on a new table give ids 1
// to 6. MEMO stays without a value. The code must not be in the table yet, as ByCode is unique.
void AddPatient(TDataCursor& c, const std::string& name, std::int32_t age, const std::string& code) {
  std::vector<std::uint8_t> record = Blank(c);
  PutText(c, record.data(), kName, name);
  PutInt(c, record.data(), kAge, age);
  PutText(c, record.data(), kCode, code);
  c.AppendRecord(record.data());
}

// Goes over the records in the order of the active index, within whatever range and filters are
// set, until a move returns something other than 0. Every value is followed by a space, the last
// one too, so three records give "1 2 3 ". The cursor is left where the failed move put it, so
// callers that need a current record must position it again.
std::string Walk(TDataCursor& c, bool forward, std::uint16_t field = kId) {
  std::string out;
  std::vector<std::uint8_t> record(c.GetRecordSize());
  if (forward) {
    c.SetToBegin();
  } else {
    c.SetToEnd();
  }
  while ((forward ? c.GetNextRecord(record.data()) : c.GetPriorRecord(record.data())) == 0) {
    out += field == kName ? TextOf(c, record.data(), kName) : std::to_string(IntOf(c, record.data(), field));
    out += ' ';
  }
  return out;
}

// The current record; with lock, the edit starts from the image just read.
std::vector<std::uint8_t> Current(TDataCursor& c, bool lock = false) {
  std::vector<std::uint8_t> record(c.GetRecordSize());
  // EXPECT and not ASSERT: the ASSERT macros return without a value and do not compile in a
  // function that returns one. The same holds for both scripts.
  EXPECT_EQ(c.GetCurrentRecord(record.data()), 0);
  if (lock) {
    EXPECT_EQ(c.GetCurrentRecord(record.data(), true), 0);
  }
  return record;
}

// Searches the active index, so the index holding the field must be chosen beforehand. A hit makes
// the found record current, which is why callers follow it with Current.
bool FindText(TDataCursor& c, std::uint16_t field, const std::string& text) {
  std::vector<std::uint8_t> key = Blank(c);
  PutText(c, key.data(), field, text);
  return c.FindKey(false, key.data(), nullptr, 0, false, 1);
}

// The script: every step's result goes into the trace.
std::vector<std::string> RunScript(TDataDirectory& db) {
  std::vector<std::string> trace;
  auto note = [&trace](const std::string& what, const std::string& value) { trace.push_back(what + ": " + value); };
  {
    // The exclusive cursor lives in a block of its own, so it is gone before the script opens the
    // table through another cursor.
    TDataCursor creator(db);
    creator.SetTableName(kPatients);
    creator.SetExclusive(true);
    TTableDefinition def = PatientsDefinition();
    creator.CreateTable(def);
  }
  TDataCursor c(db);
  c.SetTableName(kPatients);
  c.Open();
  note("fields", std::to_string(c.GetFieldCount()) + "/" + std::to_string(c.GetRecordSize()));
  const char* names[] = {"Kato", "Abe", "Sato", "Dora", "Ito", "Baba"};
  // Ages run from 30 to 35 and codes from C1 to C6, in step with ids 1 to 6.
  for (int i = 0; i < 6; ++i) AddPatient(c, names[i], 30 + i, "C" + std::to_string(i + 1));
  note("count", std::to_string(c.GetRecordCount()));
  note("forward", Walk(c, true));
  note("backward", Walk(c, false));

  c.SetIndexName("ByName");
  note("by name", Walk(c, true, kName));
  note("by name backward", Walk(c, false, kName));
  note("find Dora", FindText(c, kName, "Dora") ? "found" : "missing");
  note("Dora's id", std::to_string(IntOf(c, Current(c).data(), kId)));
  note("find Zed", FindText(c, kName, "Zed") ? "found" : "missing");

  // A change through the secondary index.
  FindText(c, kName, "Dora");
  // The search for a missing name came in between, so the record was searched for again before
  // being locked; otherwise the change could land on another record.
  std::vector<std::uint8_t> dora = Current(c, true);
  PutInt(c, dora.data(), kAge, 99);
  c.ModifyRecord(dora.data());
  note("Dora's age", std::to_string(IntOf(c, Current(c).data(), kAge)));
  note("rec no", std::to_string(c.GetRecNo()));

  // A delete by unique code.
  c.SetIndexName("ByCode");
  note("find C3", FindText(c, kCode, "C3") ? "found" : "missing");
  std::vector<std::uint8_t> sato = Current(c, true);
  // The image passed is the one read under the lock. Id 3 leaves a gap that the later steps count
  // on.
  c.DeleteRecord(sato.data());
  note("after delete", Walk(c, true));
  note("count after delete", std::to_string(c.GetRecordCount()));

  // A range of codes C2..C5.
  std::vector<std::uint8_t> low = Blank(c);
  std::vector<std::uint8_t> high = Blank(c);
  PutText(c, low.data(), kCode, "C2");
  PutText(c, high.data(), kCode, "C5");
  // Both ends belong to the range: C2 to C5 gives ids 2, 4 and 5, with C3 already deleted.
  c.SetRange(false, low.data(), 1, high.data(), 1);
  note("range", Walk(c, true));
  note("range count", std::to_string(c.GetRecordCount()));
  c.ResetRange();
  note("no range", Walk(c, false));

  // Record numbers on the primary index.
  c.SetIndexName("");
  // Record numbers here count places in index order, not ids: with id 3 gone the order is 1 2 4 5
  // 6, so place 3 is id 4.
  note("to rec no 3", c.SetToRecNo(3) ? "yes" : "no");
  note("third id", std::to_string(IntOf(c, Current(c).data(), kId)));
  const std::vector<std::uint8_t> bookmark = c.GetBookmark();
  // Moves away first, so that finding id 4 again can only come from the bookmark.
  c.SetToBegin();
  note("bookmark", c.SetToBookmark(bookmark.data()) ? "found" : "lost");
  note("bookmark id", std::to_string(IntOf(c, Current(c).data(), kId)));

  // A BLOB written with a change and read back.
  std::string memo;
  // 300 lines of 11 characters plus 790 digits make 4090 bytes.
  for (int i = 0; i < 300; ++i) memo += "memo line " + std::to_string(i) + "\n";
  std::vector<std::uint8_t> record = Current(c, true);
  std::int32_t size = -1;
  // Opening, writing and posting all take the same buffer, and in this order: the record is
  // locked, its BLOB opened for writing and filled, and ModifyRecord then posts both.
  EXPECT_EQ(c.OpenBlob(kMemo, record.data(), false, false, true, TDataCursor::kBlobOpenWrite, size), 0);
  note("new blob size", std::to_string(size));
  EXPECT_EQ(c.PutBlob(kMemo, record.data(), false, 0, static_cast<std::int32_t>(memo.size()), memo.data()), 0);
  c.ModifyRecord(record.data());
  note("open blobs after post", std::to_string(c.GetOpenBlobCount()));
  // Reads the record anew after the post, so the BLOB is opened from the stored image and not from
  // the buffer that was written.
  std::vector<std::uint8_t> again = Current(c);
  EXPECT_EQ(c.OpenBlob(kMemo, again.data(), false, false, false, TDataCursor::kBlobOpenRead, size), 0);
  std::string read(static_cast<std::size_t>(size), '\0');
  std::int32_t copied = 0;
  EXPECT_EQ(c.GetBlob(kMemo, again.data(), false, 0, size, read.data(), copied), 0);
  note("blob read back", read == memo ? "same" : "different (" + std::to_string(copied) + ")");
  EXPECT_EQ(c.FreeBlob(kMemo, again.data(), false, false), 0);
  note("open blobs at end", std::to_string(c.GetOpenBlobCount()));

  // A new record that comes with its BLOB.
  std::vector<std::uint8_t> fresh = Blank(c);
  PutText(c, fresh.data(), kName, "Memo");
  PutInt(c, fresh.data(), kAge, 50);
  PutText(c, fresh.data(), kCode, "C7");
  // The BLOB is opened and filled on a buffer that has no record in the table yet; AppendRecord
  // then stores the two together.
  EXPECT_EQ(c.OpenBlob(kMemo, fresh.data(), false, false, true, TDataCursor::kBlobOpenWrite, size), 0);
  const std::string note7 = "the seventh patient's note";
  EXPECT_EQ(c.PutBlob(kMemo, fresh.data(), false, 0, static_cast<std::int32_t>(note7.size()), note7.data()), 0);
  c.AppendRecord(fresh.data());
  // An append leaves the cursor on the new record, so no search is needed to read it back.
  std::vector<std::uint8_t> seventh = Current(c);
  note("appended id", std::to_string(IntOf(c, seventh.data(), kId)));
  EXPECT_EQ(c.OpenBlob(kMemo, seventh.data(), false, false, false, TDataCursor::kBlobOpenRead, size), 0);
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  EXPECT_EQ(c.GetBlob(kMemo, seventh.data(), false, 0, size, text.data(), copied), 0);
  note("appended blob", text);
  EXPECT_EQ(c.FreeBlob(kMemo, seventh.data(), false, false), 0);

  // A copy of the current record, its BLOB included, posted as a new record.
  std::vector<std::uint8_t> copy(c.GetRecordSize());
  note("clone", std::to_string(c.CloneCurrentRecord(copy.data())));
  // The copy still carries C7, which the unique ByCode index already holds, so it needs a new code
  // before it can be appended. Its id is assigned afresh: the trace expects 8, not the copied 7.
  PutText(c, copy.data(), kCode, "C8");
  c.AppendRecord(copy.data());
  std::vector<std::uint8_t> eighth = Current(c);
  note("clone's id", std::to_string(IntOf(c, eighth.data(), kId)));
  EXPECT_EQ(c.OpenBlob(kMemo, eighth.data(), false, false, false, TDataCursor::kBlobOpenRead, size), 0);
  text.assign(static_cast<std::size_t>(std::max(size, 0)), '\0');
  EXPECT_EQ(c.GetBlob(kMemo, eighth.data(), false, 0, size, text.data(), copied), 0);
  note("clone's blob", text);
  EXPECT_EQ(c.FreeBlob(kMemo, eighth.data(), false, false), 0);
  note("open blobs after the clone", std::to_string(c.GetOpenBlobCount()));

  // A block of records.
  c.SetToBegin();
  // Goes in as the room in the block and comes back as the number of records read: 10 asked for, 7
  // delivered (ids 1, 2, 4, 5, 6, 7, 8).
  std::int32_t count = 10;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(count) * c.GetRecordSize());
  note("block result", std::to_string(c.ReadRecordBlock(count, block.data())));
  note("block count", std::to_string(count));

  // The full-text parameters and an index chosen by number.
  note("stop words", std::to_string(c.GetStopWords().Count()));
  note("space characters", CharSetToText(c.GetSpaceChars()));
  c.SwitchToIndex(kByCodeIndex);
  note("by code backward", Walk(c, false));

  // Natural order: records by record number, bookmarks that are record
  // numbers, no keys to find; then back to the indexes by name.
  c.SwitchToIndex(kNoIndex);
  note("natural index", std::to_string(c.GetCurrentIndex()));
  // Gives 1 2 7 4 5 6 8: id 7 took over the place that the deleted id 3 left at record number 3,
  // and id 8 was put at the end.
  note("natural", Walk(c, true));
  note("natural backward", Walk(c, false, kName));
  note("natural count", std::to_string(c.GetRecordCount()));
  // Here the number is the physical record number. Record 4 still holds id 4, though on the
  // primary index place 4 would be id 5.
  note("natural rec no 4", c.SetToRecNo(4) ? "yes" : "no");
  note("fourth record", std::to_string(IntOf(c, Current(c).data(), kId)) + " at record number " +
                            std::to_string(c.GetCurrentRecordNumber()) + ", rec no " + std::to_string(c.GetRecNo()));
  const std::vector<std::uint8_t> natural = c.GetBookmark();
  note("natural bookmark", std::to_string(natural.size()) + " bytes, " + std::to_string(filebytes::GetI32(natural.data())));
  c.SetToEnd();
  note("natural bookmark again", c.SetToBookmark(natural.data()) ? "found" : "lost");
  note("natural find", FindText(c, kName, "Dora") ? "found" : "missing");
  // Relies on the failed search leaving the cursor on record 4, where the bookmark put it; the
  // trace expects the new age at record number 4.
  std::vector<std::uint8_t> fourth = Current(c, true);
  PutInt(c, fourth.data(), kAge, 44);
  c.ModifyRecord(fourth.data());
  note("natural after change", std::to_string(IntOf(c, Current(c).data(), kAge)) + " at " +
                                   std::to_string(c.GetCurrentRecordNumber()));
  c.SetIndexName("ByName");
  note("from natural to by name", Walk(c, true, kName));
  c.SwitchToIndex(kNoIndex);
  c.SetIndexName("");
  // An empty index name leads back to the primary index, number 0, from natural order as well.
  note("from natural to primary", std::to_string(c.GetCurrentIndex()) + ": " + Walk(c, false));

  c.Close();
  // This cursor is never opened: the header is read and the table deleted by name alone, after c
  // has been closed.
  TDataCursor remover(db);
  remover.SetTableName(kPatients);
  note("header field count", std::to_string(filebytes::GetU16(remover.GetDataHeader().data() + kDhFieldCount)));
  remover.DeleteTable();
  note("exists after delete", db.TableExists(kPatients, false) ? "yes" : "no");
  return trace;
}

// Filters: an expression filter and a callback filter (which a server asks
// about each record), activated, deactivated and dropped one by one and all at once.
std::vector<std::string> RunFilterScript(TDataDirectory& db) {
  std::vector<std::string> trace;
  auto note = [&trace](const std::string& what, const std::string& value) { trace.push_back(what + ": " + value); };
  {
    TDataCursor creator(db);
    creator.SetTableName(kPatients);
    creator.SetExclusive(true);
    TTableDefinition def = PatientsDefinition();
    creator.CreateTable(def);
  }
  TDataCursor c(db);
  c.SetTableName(kPatients);
  c.Open();
  const char* names[] = {"Kato", "Abe", "Sato", "Dora", "Ito", "Baba"};
  for (int i = 0; i < 6; ++i) AddPatient(c, names[i], 30 + i, "C" + std::to_string(i + 1));
  // AGE > 31 keeps ids 3, 4, 5 and 6, and the condition on CODE takes out 6, leaving 3 4 5. An
  // added filter does nothing until it is activated, so the first walk still shows all six.
  TFilter* older = c.AddFilter(nullptr, std::string_view("AGE > 31 and CODE <> 'C6'"), nullptr, true, nullptr, false,
                               false, true, false, false);
  note("inactive", Walk(c, true));
  c.ActivateFilter(older);
  note("age over 31", Walk(c, true));
  note("count", std::to_string(c.GetRecordCount()));
  int asked = 0;
  // The address of asked goes in as the user value and comes back as the callback's first
  // argument. Only whether it was called reaches the trace, so a different number of calls would
  // not make the traces differ.
  TFilter* notIto = c.AddFilter(
      &asked, std::nullopt, nullptr, false,
      [](void* user, TDataCursor& cursor, const std::uint8_t* record, std::int32_t) {
        ++*static_cast<int*>(user);
        return TextOf(cursor, record, kName) != "Ito";
      },
      true, false, false, false, false);
  // Active filters add up: a record must pass both, so id 5 falls out of 3 4 5 and the backward
  // walk gives 4 3.
  c.ActivateFilter(notIto);
  note("and not Ito", Walk(c, false));
  note("callback asked", asked > 0 ? "yes" : "no");
  c.SetIndexName("ByName");
  note("by name", Walk(c, true, kName));
  // The callback filter, evaluated last, was asked only about the records
  // the first one let through; deactivating that one evaluates nothing anew.
  c.DeactivateFilter(older);
  note("only not Ito", Walk(c, true, kName));
  std::vector<std::uint8_t> record = Blank(c);
  PutText(c, record.data(), kName, "Ito");
  PutInt(c, record.data(), kAge, 70);
  PutText(c, record.data(), kCode, "C9");
  // The new record, id 7, is judged by the callback filter while that is active and stays out of
  // the walk, although it is stored.
  c.AppendRecord(record.data());
  note("a second Ito added", Walk(c, true, kName));
  // Dropping an active filter also ends its effect: all seven records show again, ids 5 and 7 with
  // the same name included.
  c.DropFilter(notIto);
  note("callback dropped", Walk(c, true, kName));
  note("filters left", std::to_string(c.GetFilters().size()));
  // A null filter means all of them, here and in the two calls below. Just the expression filter
  // is left, and it now lets id 7 through as well (age 70, code C9).
  c.ActivateFilter(nullptr);
  note("all active", Walk(c, true, kName));
  // The pointer serves only as an identity here. The filter was dropped above, so the call must
  // fail with an error code, which goes into the trace.
  note("unknown filter", std::to_string(CodeOf([&] { c.DropFilter(notIto); })));
  c.DeactivateFilter(nullptr);
  note("all inactive", Walk(c, true, kName));
  c.DropFilter(nullptr);
  // ByName is still the active index, so the ids come in order of name: 2 6 4 5 7 1 3.
  note("all dropped", Walk(c, true));
  note("count at end", std::to_string(c.GetRecordCount()));
  c.Close();
  TDataCursor remover(db);
  remover.SetTableName(kPatients);
  remover.DeleteTable();
  return trace;
}

// Adds to the server fixture the opening of the server's database, a numbered patients table and a
// folder for local sessions.
class CursorLoopbackTest : public LoopbackServerTest {
 protected:
  // The cast is to a reference, so a database of another type throws std::bad_cast instead of
  // giving a null pointer.
  static TDataDirectory& Kartedb(TDataSession& s) {
    return dynamic_cast<TDataDirectory&>(s.OpenDatabase("kartedb", "", false));
  }
  // Record i gets id i, name "P" + i, age i and code "C" + i, so tests can tell from an id what
  // else the record holds. The table must not exist yet, and both cursors are gone on return.
  void MakePatients(TDataDirectory& db, int count) {
    TDataCursor creator(db);
    creator.SetTableName(kPatients);
    creator.SetExclusive(true);
    TTableDefinition def = PatientsDefinition();
    creator.CreateTable(def);
    TDataCursor c(db);
    c.SetTableName(kPatients);
    c.Open();
    for (int i = 1; i <= count; ++i) AddPatient(c, "P" + std::to_string(i), i, "C" + std::to_string(i));
  }

  kiri::test::TempDir LocalDir;
};

TEST_F(CursorLoopbackTest, OneScriptGivesTheSameResultsOnALocalAndARemoteSession) {
  TDataSession local(false);
  auto& localDb = dynamic_cast<TDataDirectory&>(local.OpenDatabase("db", kiri::test::SystemPath(LocalDir.path()), false));
  const std::vector<std::string> expected = RunScript(localDb);
  // Two traces that are equal because both are nearly empty would prove nothing, so the reference
  // must have a fair length first.
  ASSERT_GT(expected.size(), 20u);
  // The local session's answers are the reference; a few of them as they must read.
  for (const char* line : {"count: 6", "forward: 1 2 3 4 5 6 ", "backward: 6 5 4 3 2 1 ",
                           "by name: Abe Baba Dora Ito Kato Sato ", "find Dora: found", "Dora's id: 4",
                           "Dora's age: 99", "after delete: 1 2 4 5 6 ", "range: 2 4 5 ", "blob read back: same",
                           "open blobs at end: 0", "appended id: 7", "appended blob: the seventh patient's note",
                           "block count: 7", "by code backward: 8 7 6 5 4 2 1 ", "clone's id: 8",
                           "clone's blob: the seventh patient's note", "natural: 1 2 7 4 5 6 8 ",
                           "natural bookmark: 4 bytes, 4", "natural find: missing", "natural after change: 44 at 4",
                           "from natural to primary: 0: 8 7 6 5 4 2 1 ", "exists after delete: no"}) {
    // Whole lines are compared, including the space Walk leaves at the end of a list.
    EXPECT_NE(std::find(expected.begin(), expected.end(), line), expected.end()) << line;
  }
  // The script runs twice on the same server, which works because each run deletes its table
  // before returning.
  for (bool noCompression : {true, false}) {
    std::unique_ptr<TDataSession> client = LoggedInClient(0, noCompression);
    const std::vector<std::string> remote = RunScript(Kartedb(*client));
    EXPECT_EQ(remote, expected) << (noCompression ? "uncompressed" : "compressed");
    client->Logout();
  }
}

// The callback filter is the telling part: it is a function in the client's process, yet it must
// decide over records in the same way for both sessions.
TEST_F(CursorLoopbackTest, OneFilterScriptGivesTheSameResultsOnALocalAndARemoteSession) {
  TDataSession local(false);
  auto& localDb = dynamic_cast<TDataDirectory&>(local.OpenDatabase("db", kiri::test::SystemPath(LocalDir.path()), false));
  const std::vector<std::string> expected = RunFilterScript(localDb);
  for (const char* line : {"inactive: 1 2 3 4 5 6 ", "age over 31: 3 4 5 ", "count: 3", "and not Ito: 4 3 ",
                           "callback asked: yes", "by name: Dora Sato ", "only not Ito: Dora Sato ",
                           "a second Ito added: Dora Sato ", "callback dropped: Abe Baba Dora Ito Ito Kato Sato ",
                           "filters left: 1",
                           "all active: Dora Ito Ito Sato ", "unknown filter: 10050",
                           "all dropped: 2 6 4 5 7 1 3 ", "count at end: 7"}) {
    EXPECT_NE(std::find(expected.begin(), expected.end(), line), expected.end()) << line;
  }
  std::unique_ptr<TDataSession> client = LoggedInClient();
  EXPECT_EQ(RunFilterScript(Kartedb(*client)), expected);
  client->Logout();
}

TEST_F(CursorLoopbackTest, RecordBlocksServeMovesUntilAnotherRequestMovesTheCursor) {
  std::unique_ptr<TDataSession> client = LoggedInClient();
  TDataDirectory& db = Kartedb(*client);
  MakePatients(db, 25);
  TDataCursor c(db);
  c.SetTableName(kPatients);
  c.Open();
  c.SetRecordsPerBlock(10);
  std::string all;
  for (int i = 1; i <= 25; ++i) all += std::to_string(i) + " ";
  // With 10 records to a block, 25 records take two full blocks and one of five, so the walk
  // crosses block borders.
  EXPECT_EQ(Walk(c, true), all);
  // Half a block read, then the cursor moved elsewhere: the next move starts there.
  c.SetToBegin();
  std::vector<std::uint8_t> record(c.GetRecordSize());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kId), 4);
  // The first block still holds records not yet handed out. They must be thrown away by this move,
  // or the next record would be 5 and not 21.
  ASSERT_TRUE(c.SetToRecNo(20));
  ASSERT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kId), 21);
  // A prior move after next moves from where the client stands.
  ASSERT_EQ(c.GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kId), 20);
  EXPECT_EQ(Walk(c, false).substr(0, 9), "25 24 23 ");
}

// Each client has its own session and cursor on the same table. b refreshes before each look at
// what a has changed.
TEST_F(CursorLoopbackTest, TwoClientsSeeEachOthersChangesAndRecordLocks) {
  std::unique_ptr<TDataSession> first = LoggedInClient();
  std::unique_ptr<TDataSession> second = LoggedInClient();
  TDataDirectory& db1 = Kartedb(*first);
  TDataDirectory& db2 = Kartedb(*second);
  MakePatients(db1, 3);
  TDataCursor a(db1);
  a.SetTableName(kPatients);
  a.Open();
  TDataCursor b(db2);
  b.SetTableName(kPatients);
  b.Open();
  EXPECT_EQ(Walk(b, true), "1 2 3 ");
  AddPatient(a, "New", 40, "C9");
  b.Refresh();
  EXPECT_EQ(Walk(b, true), "1 2 3 4 ");

  // a holds record 2 for editing; b cannot take it until a posts.
  ASSERT_TRUE(a.SetToRecNo(2));
  std::vector<std::uint8_t> held = Current(a, true);
  ASSERT_TRUE(b.SetToRecNo(2));
  std::vector<std::uint8_t> wanted(b.GetRecordSize());
  ASSERT_EQ(b.GetCurrentRecord(wanted.data()), 0);
  // Reading without a lock has just worked; only the read that asks for the lock is refused.
  EXPECT_EQ(CodeOf([&] { b.GetCurrentRecord(wanted.data(), true); }), KIRI_RECLOCKFAILED);
  PutInt(a, held.data(), kAge, 77);
  a.ModifyRecord(held.data());
  b.Refresh();
  // Getting the lock now shows that a's post released it, and the age of 77 that b sees the posted
  // record.
  std::vector<std::uint8_t> seen = Current(b, true);
  EXPECT_EQ(IntOf(b, seen.data(), kAge), 77);
  b.CancelRecord();
  EXPECT_EQ(b.GetLockedRecord(), 0);
  // a's delete is seen by b.
  ASSERT_TRUE(a.SetToRecNo(1));
  // The temporary buffer lives until the end of the full expression, so the pointer is valid
  // throughout the call.
  a.DeleteRecord(Current(a, true).data());
  b.Refresh();
  EXPECT_EQ(Walk(b, true), "2 3 4 ");
}

TEST_F(CursorLoopbackTest, AClientCutOffMidWalkReconnectsAndGoesOn) {
  // The client connects to the relay's port instead of the server's, so replies can be cut without
  // touching the server.
  Relay relay(Server->Port());
  std::unique_ptr<TDataSession> client = LoggedInClient(relay.Port());
  TDataDirectory& db = Kartedb(*client);
  MakePatients(db, 8);
  TDataCursor c(db);
  c.SetTableName(kPatients);
  c.Open();
  c.SetToBegin();
  std::vector<std::uint8_t> record(c.GetRecordSize());
  std::string ids;
  for (int i = 0; i < 8; ++i) {
    // Cuts fall on the fourth and seventh moves. Each must still return 0 with the right record:
    // none skipped by moving twice, none repeated.
    if (i == 3 || i == 6) relay.CutNextReply = true;
    ASSERT_EQ(c.GetNextRecord(record.data()), 0) << i;
    ids += std::to_string(IntOf(c, record.data(), kId)) + " ";
  }
  EXPECT_EQ(ids, "1 2 3 4 5 6 7 8 ");
  // Makes sure both cuts took place; without them the walk would pass without any reconnect.
  EXPECT_EQ(relay.Cuts.load(), 2);
  // A change cut off once is made once.
  relay.CutNextReply = true;
  AddPatient(c, "Once", 9, "C99");
  // Eight records and one append make 9. A repeated append would show here as a tenth record or as
  // an error.
  EXPECT_EQ(c.GetRecordCount(), 9);
  EXPECT_EQ(Walk(c, true), "1 2 3 4 5 6 7 8 9 ");
}

TEST_F(CursorLoopbackTest, IndexesAreAddedAndDeletedAndTablesEmptiedAndRenamedOnTheServer) {
  std::unique_ptr<TDataSession> client = LoggedInClient();
  TDataDirectory& db = Kartedb(*client);
  MakePatients(db, 5);
  TDataCursor c(db);
  c.SetTableName(kPatients);
  c.SetExclusive(true);
  c.Open();
  {
    // Ages 1..5 with a duplicate: the unique build asks the data-loss handler.
    ASSERT_TRUE(c.SetToRecNo(5));
    std::vector<std::uint8_t> last = Current(c, true);
    // Ages become 1 2 3 4 2, so exactly one record breaks the unique index on AGE.
    PutInt(c, last.data(), kAge, 2);
    c.ModifyRecord(last.data());
  }
  std::vector<int> progress;
  int asked = 0;
  c.SetOnIndexProgress([&](TDataCursor&, std::uint16_t percent) { progress.push_back(percent); });
  c.SetOnDataLost([&](TDataCursor&, TDataLossCause cause, std::string_view, bool& continueOn, bool&) {
    EXPECT_EQ(cause, dlKeyViolation);
    ++asked;
    // Lets the build go on without the record that clashes; the handler is expected to be asked
    // once.
    continueOn = true;
  });
  // Must match the field list in PatientsDefinition, as the index description is made from it.
  const std::vector<TFieldDesc> fields = MakeFields({{"ID", eftInteger, estAutoInc},
                                                     {"NAME", eftString, estNone, 24},
                                                     {"AGE", eftInteger},
                                                     {"CODE", eftString, estNone, 12},
                                                     {"MEMO", eftBlob, estMemo}});
  c.AddSecondaryIndex(MakeIndex({"ByAge", {kAge}, true}, fields), false);
  EXPECT_EQ(asked, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  c.SetIndexName("ByAge");
  // Id 5 clashed with id 2 on age 2 and is the one left out.
  EXPECT_EQ(Walk(c, true), "1 2 3 4 ");
  c.DeleteIndex("ByAge", true);
  // Deleting the index in use sends the cursor back to the primary index.
  EXPECT_EQ(c.GetCurrentIndex(), kPrimaryIndex);
  EXPECT_EQ(CodeOf([&] { c.SetIndexName("ByAge"); }), KIRI_INVALIDINDEXNAME);
  c.EmptyTable();
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(Walk(c, true), "");
  // The cursor holds the table exclusively, so it is closed before another one renames the table.
  c.Close();
  TDataCursor mover(db);
  mover.SetTableName(kPatients);
  mover.RenameTable("Clients");
  EXPECT_FALSE(db.TableExists(kPatients, false));
  EXPECT_TRUE(db.TableExists("Clients", false));
  // A new name with a folder would leave the database.
  TDataCursor escape(db);
  escape.SetTableName("Clients");
  EXPECT_EQ(CodeOf([&] { escape.RenameTable("..\\outside"); }), KIRI_REMOTEINVREQUEST);
  EXPECT_TRUE(db.TableExists("Clients", false));
}

// All cursors here belong to one client, so the test shows what is kept per cursor: position,
// server handle and record lock.
TEST_F(CursorLoopbackTest, ClonesOtherCursorsRecordLocksAndNumbering) {
  std::unique_ptr<TDataSession> client = LoggedInClient();
  TDataDirectory& db = Kartedb(*client);
  MakePatients(db, 6);
  TDataCursor c(db);
  c.SetTableName(kPatients);
  c.Open();
  c.SetIndexName("ByCode");
  ASSERT_TRUE(FindText(c, kCode, "C4"));
  // The clone stands where the cursor stands, on the same index.
  std::unique_ptr<TDataCursor> clone = c.Clone();
  EXPECT_NE(clone->GetServerCursor(), c.GetServerCursor());
  EXPECT_EQ(clone->GetIndexName(), "ByCode");
  EXPECT_EQ(IntOf(*clone, Current(*clone).data(), kId), 4);
  std::vector<std::uint8_t> record(c.GetRecordSize());
  // Moves the clone alone; c stays on id 4 until it is set to another cursor below.
  ASSERT_EQ(clone->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(*clone, record.data(), kId), 5);
  // Another cursor put on the clone's record.
  TDataCursor other(db);
  other.SetTableName(kPatients);
  other.Open();
  // Works across different indexes: the clone is on ByCode, this cursor on the primary index, and
  // both end on id 5.
  EXPECT_EQ(other.SetToCursor(*clone), 0);
  EXPECT_EQ(IntOf(other, Current(other).data(), kId), 5);
  // A record lock released without a change.
  Current(other, true);
  EXPECT_EQ(other.GetLockedRecord(), 5);
  ASSERT_EQ(c.SetToCursor(other), 0);
  ASSERT_EQ(c.GetCurrentRecord(record.data()), 0);
  // The lock belongs to the cursor, not the session: another cursor of the same client is refused
  // as well, until the holder unlocks.
  EXPECT_EQ(CodeOf([&] { c.GetCurrentRecord(record.data(), true); }), KIRI_RECLOCKFAILED);
  other.UnlockRecord(0);
  EXPECT_EQ(other.GetLockedRecord(), 0);
  EXPECT_EQ(c.GetCurrentRecord(record.data(), true), 0);
  c.CancelRecord();
  // Numbering off: the given identity is kept.
  other.SetSuppressAutoInc(true);
  std::vector<std::uint8_t> given = Blank(other);
  // With numbering suppressed the 40 is stored as given, and once it is on again the next record
  // gets 41.
  PutInt(other, given.data(), kId, 40);
  PutText(other, given.data(), kCode, "C40");
  other.AppendRecord(given.data());
  other.SetSuppressAutoInc(false);
  AddPatient(other, "Next", 1, "C41");
  other.SetIndexName("");
  EXPECT_EQ(Walk(other, true), "1 2 3 4 5 6 40 41 ");
  clone.reset();
  // Freeing the clone leaves c usable. c is still on ByCode, where C40 and C41 sort as text
  // between C4 and C5, so only the start of the walk reads like plain id order.
  EXPECT_EQ(Walk(c, true).substr(0, 4), "1 2 ");
}

// A handle is good only in the session that opened it and only while its cursor lives. The test
// swaps handles with SetServerCursor and expects the server to refuse the next request.
TEST_F(CursorLoopbackTest, AForgedClosedOrForeignCursorHandleIsRefused) {
  std::unique_ptr<TDataSession> first = LoggedInClient();
  std::unique_ptr<TDataSession> second = LoggedInClient();
  TDataDirectory& db1 = Kartedb(*first);
  TDataDirectory& db2 = Kartedb(*second);
  MakePatients(db1, 2);
  auto owner = std::make_unique<TDataCursor>(db1);
  owner->SetTableName(kPatients);
  owner->Open();
  const std::int32_t foreign = owner->GetServerCursor();

  TDataCursor intruder(db2);
  intruder.SetTableName(kPatients);
  intruder.Open();
  const std::int32_t own = intruder.GetServerCursor();
  // In turn: a live handle of the other session, a number far from its own, a negative one and
  // zero.
  for (std::int32_t forged : {foreign, own + 1000, -1, 0}) {
    intruder.SetServerCursor(forged);
    EXPECT_EQ(CodeOf([&] { intruder.SetToBegin(); }), KIRI_REMOTEINVREQUEST) << forged;
  }
  // With its own handle back the cursor works again, so the refusals did it no harm.
  intruder.SetServerCursor(own);
  EXPECT_EQ(Walk(intruder, true), "1 2 ");
  // The owner's cursor was never touched.
  EXPECT_EQ(Walk(*owner, true), "1 2 ");
  // A freed cursor's handle is dead.
  owner.reset();
  TDataCursor late(db1, true);
  late.SetTableName(kPatients);
  late.SetServerCursor(foreign);
  EXPECT_EQ(CodeOf([&] { late.Open(); }), KIRI_REMOTEINVREQUEST);
  EXPECT_FALSE(late.IsOpen());
  // Clears the refused handle, so the cursor goes out of scope without holding it.
  late.SetServerCursor(0);
}


// The local session is the only reference here: the two strings are compared with each other and
// not with fixed values.
TEST_F(CursorLoopbackTest, MovesByACountStopAtTheEndsAsOnALocalSession) {
  TDataSession local(false);
  auto& localDb = dynamic_cast<TDataDirectory&>(local.OpenDatabase("db", kiri::test::SystemPath(LocalDir.path()), false));
  std::unique_ptr<TDataSession> client = LoggedInClient();
  auto moves = [this](TDataDirectory& db) {
    MakePatients(db, 5);
    TDataCursor c(db);
    c.SetTableName(kPatients);
    c.Open();
    std::string out;
    c.SetToBegin();
    // With five records, the move by 5 runs past the end and the one by -9 past the beginning.
    // After each move the string holds the count, the record number reached, and B or E when the
    // cursor reports an end.
    for (int n : {2, 1, -1, 5, -2, -9}) {
      c.MoveBy(n);
      out += std::to_string(n) + ":" + std::to_string(c.GetRecNo()) + (c.AtBeginning() ? "B" : "") +
             (c.AtEnd() ? "E" : "") + " ";
    }
    return out;
  };
  const std::string here = moves(localDb);
  EXPECT_EQ(moves(Kartedb(*client)), here);
}
}  // namespace
}  // namespace kiri::server
