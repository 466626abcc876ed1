// Cursors of a remote session against a scripted server: the bytes of the
// cursor requests as their layouts give them (handle, position items, record
// images, flags), record blocks served from a held reply until a request moves
// the cursor, server callbacks answered while the client waits, and cursor
// replies that are malformed in the ways a client must survive.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "db/support/ExpStream.h"
#include "db/support/ExpTree.h"
#include "support/EngineCodes.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "tests/db/engine/CursorTables.h"
#include "tests/db/engine/RemoteTestServer.h"

namespace kiri {
namespace {

using namespace remotetest;
using namespace cursortest;
using test::CodeOf;

// The two handles the scripted server gives out. The replies hand them over and the expected
// requests carry them back: kDb in the request that creates the cursor, kHandle in the cursor
// requests after it.
constexpr std::uint32_t kDb = 7;
constexpr std::uint32_t kHandle = 0x55;

std::string Bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The counters as the server sends them: record slots, last auto-increment,
// write stamp (a day count from 0001-01-01) and the index's record count.
std::vector<std::string> Counters(std::uint32_t slots, std::uint32_t autoInc, std::uint32_t indexCount) {
  const double stamp = 693594.0 + 46000.5;
  std::uint8_t bytes[8];
  std::memcpy(bytes, &stamp, 8);
  return {Le(slots, 4), Le(autoInc, 4), Bytes(bytes, 8), Le(indexCount, 4)};
}

// Builds the ten items that describe a cursor position: 0 to 2 are position, record number and
// count, 3 to 6 the counters, 7 the key, 8 and 9 the begin and end flags. The malformed-reply test
// changes items by these indexes, so a new item here shifts them. Slots, last auto-increment and
// index count are all set to count, as in a table without deleted records.
std::vector<std::string> Position(std::uint32_t position, std::uint32_t recordNumber, std::uint32_t count,
                                  const std::string& key, bool bof, bool eof) {
  std::vector<std::string> items = {Le(position, 4), Le(recordNumber, 4), Le(count, 4)};
  for (const std::string& c : Counters(count, count, count)) items.push_back(c);
  items.push_back(key);
  items.push_back(Le(bof ? 1 : 0, 1));
  items.push_back(Le(eof ? 1 : 0, 1));
  return items;
}

// The code sits in bytes 4 and 5, low byte first, so 1A 00 reads as 26. A frame shorter than six
// bytes gives 0xFFFF, which lets a comparison fail instead of reading past the end.
std::uint16_t CodeOfFrame(const std::string& frame) {
  return frame.size() >= 6 ? static_cast<std::uint16_t>(static_cast<unsigned char>(frame[4]) |
                                                        static_cast<unsigned char>(frame[5]) << 8)
                           : 0xFFFF;
}

// The first list is taken by value, so shared lists such as State can be extended for one reply
// and stay unchanged for the next.
std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Fixture with two sessions. The local one creates a real table, whose headers and descriptors
// become the scripted server's open reply; the remote one talks to that server. A test builds its
// script from Opening, its own steps and Closing, opens the cursor, makes its calls and compares
// the request frames that Finish returns. State, KeyLength and Version feed the script, so they
// must be final before Opening is called.
class RemoteCursorTest : public ::testing::Test {
 protected:
  // The people table is the default. A test that needs another one calls UseTable again before it
  // builds its script.
  void SetUp() override {
    StartEngine();
    Local = std::make_unique<TDataSession>(false);
    UseTable(kPeople, PeopleDefinition());
  }
  // The table's state as a server would send it, taken from a real table of
  // that definition, and three records of it.
  void UseTable(const std::string& name, const TTableFilesDefinition& definition) {
    TableName = name;
    // UseTable can run a second time in a test, after SetUp has filled these lists. Without
    // clearing them, Records[0] and Keys[0] would still belong to the people table and State would
    // hold two tables.
    State.clear();
    Records.clear();
    Keys.clear();
    auto& db = dynamic_cast<TDataDirectory&>(Local->OpenDatabase("db", test::SystemPath(Dir.path()), false));
    CreateTable(db, name, definition);
    TDataCursor c(db);
    c.SetTableName(name);
    c.Open();
    TDataTable& t = *c.GetTable();
    const auto header = t.CopyHeader();
    // The order of the items in State is the order of the open reply: two flag bytes, the table
    // header, the field descriptors, the index file's header and the BLOB file's header.
    State = {Le(0, 1), Le(0, 1), Bytes(header.data(), header.size())};
    // Field numbers count from 1, so the loop includes GetFieldCount itself.
    for (std::uint16_t i = 1; i <= t.GetFieldCount(); ++i) {
      TFieldDesc d;
      t.GetFieldDesc(i, d);
      State.push_back(Bytes(d.Bytes.data(), d.Bytes.size()));
    }
    const auto index = t.GetIndexFile().GetHeaderImage();
    State.push_back(Bytes(index.data(), index.size()));
    const auto blob = t.GetBlobFile().CopyHeader();
    State.push_back(Bytes(blob.data(), blob.size()));
    KeyLength = c.GetKeyLength();
    RecordSize = c.GetRecordSize();
    // The records exist as images in memory and are not appended to the local table. Record id is
    // stored at id - 1, with the name N1, N2 or N3, so a test can tell from ID or NAME which image
    // a reply delivered.
    for (int id = 1; id <= 3; ++id) {
      std::vector<std::uint8_t> r(RecordSize);
      c.InitRecordDefaults(r.data());
      PutInt(c, r.data(), kId, id);
      PutText(c, r.data(), kName, "N" + std::to_string(id));
      Records.push_back(Bytes(r.data(), r.size()));
      // The key is built in a buffer with room for the longest key, and just the first KeyLength
      // bytes, the length for the index in use, are kept.
      std::vector<std::uint8_t> k(kMaxKeyLength);
      c.BuildIndexKey(r.data(), k.data());
      Keys.push_back(Bytes(k.data(), KeyLength));
    }
  }
  void TearDown() override {
    // Teardown runs from the dependent to what it depends on: the cursor was built on a database
    // of Session, and the sessions need the engine that StopEngine ends.
    Cursor.reset();
    Session.reset();
    Local.reset();
    StopEngine();
  }
  // The key of record n on the primary index (ID), as the server would send it.
  std::string Key(std::int32_t id) const { return Keys[id - 1]; }
  // The body of the reply to an open: the table's state and a position before the first record.
  std::string OpenReplyBody() const {
    // After the table's state and the position comes one more byte, the number of the current
    // index; 0 is the primary. The malformed-reply test puts 40 there to name an index that does
    // not exist.
    return Items(Cat(Cat(State, Position(0, 0, 3, std::string(KeyLength, '\0'), true, false)), {Le(0, 1)}));
  }
  // Code 0 in the frame marks success; an error reply carries its error code in the same place.
  std::string OpenReply() const { return Frame(0, OpenReplyBody()); }
  // The steps up to an open cursor.
  std::vector<S::Step> Opening() const {
    // Three requests follow the greeting: open the database, answered with kDb; create the cursor,
    // answered with kHandle; open it, answered with the table's state. The steps are built at the
    // time of the call from the current Version, State and KeyLength.
    return Join(Greeting(Version), {S::Read(), S::Send(Frame(0, Items({Le(kDb, 4)}))), S::Read(),
                                    S::Send(Frame(0, Items({Le(kHandle, 4)}))), S::Read(), S::Send(OpenReply())});
  }
  // A remote session on the scripted server, logged in, and its database kartedb.
  TDataDirectory& RemoteDatabase(const ScriptedServer& server, bool noCompression = true) {
    Session = std::make_unique<TDataSession>(false);
    Session->SetRemote(true);
    // Without compression the bodies travel as plain items, which is what lets the tests compare
    // requests byte by byte with frames they build themselves.
    Session->SetNoCompression(noCompression);
    Session->SetRemotePort(server.Port());
    Session->SetRemoteUser("karte");
    Session->SetRemotePassword("kud72ew");
    // A timeout is set so that a client waiting for a reply the script does not send gives up
    // instead of hanging the test run.
    Session->SetStreamTimeout(5);
    Session->Connect();
    Session->Login();
    return dynamic_cast<TDataDirectory&>(Session->OpenDatabase("kartedb", "", false));
  }
  // Cursor on the table, opened through RemoteDatabase.
  TDataCursor& OpenCursor(const ScriptedServer& server, bool noCompression = true) {
    // The cursor is stored in the member before Open is called, so it survives an Open that raises
    // and the test can still inspect and free it. RemoteDatabase replaces Session first, so an
    // earlier cursor must already be gone, which Finish sees to.
    Cursor = std::make_unique<TDataCursor>(RemoteDatabase(server, noCompression));
    Cursor->SetTableName(TableName);
    Cursor->Open();
    return *Cursor;
  }
  // A script's end: the cursor's close and free requests answered.
  static std::vector<S::Step> Closing() { return {S::Read(), S::Send(kOk), S::Read(), S::Send(kOk)}; }
  // Frees the cursor (close and free requests) and waits for the script; the
  // frames after the greeting, the login and the database, without the close
  // and the free.
  std::vector<std::string> Finish(ScriptedServer& server) {
    // The cursor goes first because freeing it sends the close and free requests that the script's
    // last steps wait for. Waiting for the server before that would leave those steps unserved.
    Cursor.reset();
    EXPECT_TRUE(server.Finish());
    std::vector<std::string> f = server.Frames();
    // Three frames before the cursor's own and two after them make five. With fewer, the two
    // iterators below would cross, so an empty list is returned and the caller's size check fails
    // instead.
    if (f.size() < 5) return {};
    EXPECT_EQ(CodeOfFrame(f[f.size() - 2]), REQUEST_CLOSECURSOR);
    EXPECT_EQ(CodeOfFrame(f.back()), REQUEST_FREECURSOR);
    // Dropped at the front are connect, login and the database request. What remains starts with
    // the cursor's creation and its open, so a test's own requests begin at index 2.
    return std::vector<std::string>(f.begin() + 3, f.end() - 2);
  }

  test::TempDir Dir;
  std::string TableName;
  // The last two digits before the final ones give the minor version: 31100 is 3.11 in the BLOB
  // tests, 31000 is 3.10. It decides which layouts and BLOB handling the client uses, and Opening
  // reads it, so set it before building a script.
  std::int64_t Version = 33000;  // the server's
  std::unique_ptr<TDataSession> Local;
  std::unique_ptr<TDataSession> Session;
  std::unique_ptr<TDataCursor> Cursor;
  // The table part of the open reply, one string for each item, in the order UseTable pushes them.
  std::vector<std::string> State;
  std::vector<std::string> Records;
  std::vector<std::string> Keys;
  std::uint16_t KeyLength = 0;
  std::uint16_t RecordSize = 0;
};

// One session runs through the moves, a bookmark, an append and a read of the current record, then
// all request frames are compared with frames put together by hand. The replies must stand in the
// order of the calls below, since the server sends them blindly, one after each request.
TEST_F(RemoteCursorTest, CursorRequestsHaveTheirLayoutsBytes) {
  const std::string none(KeyLength, '\0');
  std::vector<S::Step> script = Opening();
  // One request read, one success reply sent. Every call that talks to the server needs exactly
  // one of these in the script.
  auto reply = [&](std::vector<std::string> items) {
    script.push_back(S::Read());
    script.push_back(S::Send(Frame(0, Items(items))));
  };
  reply(Position(0, 0, 3, none, true, false));                      // SETTOBEGIN
  // A record reply is a group: a two-byte result code, the ten position items, then the record
  // image. Moves without a record, such as SETTORECNO, return the position alone, and
  // SETTOBOOKMARK puts a one-byte found flag before it.
  reply(Cat({Le(0, 2)}, Cat(Position(1, 1, 3, "", false, false), {Records[0]})));  // GETNEXTRECORD
  reply(Position(2, 2, 3, "", false, false));                       // SETTORECNO
  reply(Cat({Le(1, 1)}, Position(2, 2, 3, "", false, false)));      // SETTOBOOKMARK
  reply(Position(4, 4, 4, "", false, false));                       // APPENDRECORD
  reply(Cat({Le(0, 2)}, Cat(Position(4, 4, 4, "", false, false), {Records[2]})));  // GETCURRECORD
  ScriptedServer server(Join(script, Closing()));
  TDataCursor& c = OpenCursor(server);
  EXPECT_EQ(c.GetRecordCount(), 3);
  EXPECT_EQ(c.GetServerCursor(), static_cast<std::int32_t>(kHandle));
  c.SetToBegin();
  std::vector<std::uint8_t> record(RecordSize);
  ASSERT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(TextOf(c, record.data(), kName), "N1");
  ASSERT_TRUE(c.SetToRecNo(2));
  // A filler pattern rather than a real key: the request must carry the caller's bytes unchanged,
  // and AB is easy to find in a hex dump.
  std::vector<std::uint8_t> bookmark(KeyLength, 0xAB);
  EXPECT_TRUE(c.SetToBookmark(bookmark.data(), true));
  std::vector<std::uint8_t> fresh(Records[2].begin(), Records[2].end());
  c.AppendRecord(fresh.data(), false);
  // The new count comes from the position in the append's reply, where the script says 4.
  EXPECT_EQ(c.GetRecordCount(), 4);
  // The buffer is input as well as output. It still holds Records[0] from GetNextRecord, which is
  // why the expected GETCURRECORD request contains that image, and the reply then overwrites it
  // with Records[2].
  ASSERT_EQ(c.GetCurrentRecord(record.data(), false), 0);
  EXPECT_EQ(Bytes(record.data(), record.size()), Records[2]);
  const std::vector<std::string> frames = Finish(server);

  const std::string h = Le(kHandle, 4);
  // After the key come the begin and end flags of the cursor's last known position: 1 and 0 after
  // SetToBegin, 0 and 0 once a record has been read. GETNEXTRECORD ends with the number of records
  // wanted, here 1. The append ends with a four-byte zero that a server before 3.11 is not sent,
  // as the BLOB test shows.
  const std::vector<std::string> expected = {
      Frame(14, Items({Le(kDb, 4)})),
      Frame(15, Items({h, "People", Le(0, 1), Le(0, 1), Le(0, 1)})),
      Frame(20, Items({h})),
      Frame(26, Items({h, none, Le(1, 1), Le(0, 1), Le(1, 4)})),
      Frame(22, Items({h, Le(2, 4)})),
      Frame(34, Items({h, std::string(KeyLength, '\xAB'), Le(1, 1), Le(0, 1)})),
      Frame(28, Items({h, none, Le(0, 1), Le(0, 1), Records[2], Le(0, 1), Le(0, 4)})),
      Frame(24, Items({h, none, Le(0, 1), Le(0, 1), Records[0], Le(0, 1)})),
  };
  // The size is asserted, not just expected, because the loop indexes frames by the length of
  // expected.
  ASSERT_EQ(frames.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Hex(frames[i]), Hex(expected[i])) << "frame " << i;
}

// Natural order uses the four-byte record number wherever an index order uses a key. The test
// switches to it, reads and bookmarks a record, checks that key operations stay off the wire, and
// switches back to a named index.
TEST_F(RemoteCursorTest, NaturalOrderIsAskedForByNumberAndMovesByRecordNumber) {
  const std::string none(KeyLength, '\0');
  std::vector<S::Step> script = Opening();
  auto reply = [&](std::vector<std::string> items) {
    script.push_back(S::Read());
    script.push_back(S::Send(Frame(0, Items(items))));
  };
  // The reply to a change of index starts with the number of the index now in force, followed by
  // the position in the new order.
  reply(Cat({Le(kNoIndex, 1)}, Position(0, 0, 3, Le(0, 4), true, false)));                  // SETINDEXNAME
  // Position 1 and record number 2 differ on purpose: a bookmark made from the wrong one of the
  // two would be 1 and fail the check below.
  reply(Cat({Le(0, 2)}, Cat(Position(1, 2, 3, Le(2, 4), false, false), {Records[1]})));    // GETNEXTRECORD
  reply(Cat({Le(1, 1)}, Position(1, 2, 3, Le(2, 4), false, false)));                       // SETTOBOOKMARK
  const std::string codeKey(13, 'k');
  reply(Cat({Le(1, 1)}, Position(2, 2, 3, codeKey, false, false)));                        // SETINDEXNAME ByCode
  ScriptedServer server(Join(script, Closing()));
  TDataCursor& c = OpenCursor(server);
  c.SwitchToIndex(kNoIndex);
  EXPECT_TRUE(c.IsNaturalOrder());
  EXPECT_EQ(c.GetCurrentIndex(), kNoIndex);
  EXPECT_EQ(c.GetPositionKeyLength(), 4);
  std::vector<std::uint8_t> record(RecordSize);
  ASSERT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kId), 2);
  // The bookmark is the record number.
  const std::vector<std::uint8_t> bookmark = c.GetBookmark();
  EXPECT_EQ(Bytes(bookmark.data(), bookmark.size()), Le(2, 4));
  EXPECT_TRUE(c.SetToBookmark(bookmark.data(), false));
  // Natural order has no keys: searches and ranges send nothing and find nothing.
  EXPECT_FALSE(c.FindKey(true, record.data(), nullptr, 0, true, 0));
  // Neither this call nor the two around it has a step in the script. A request from one of them
  // would take the reply meant for the switch to ByCode and show up as an extra frame.
  c.SetRange(true, record.data(), 0, record.data(), 0);
  c.ResetRange();
  c.SwitchToIndex(1);
  EXPECT_FALSE(c.IsNaturalOrder());
  EXPECT_EQ(c.GetCurrentIndex(), 1);
  const std::vector<std::uint8_t> key = c.GetBookmark();
  // The server's key has 13 bytes whatever the index needs. The expected bookmark is that key cut,
  // or filled up with zeros, to the cursor's own key length.
  std::string expectedKey = codeKey.substr(0, c.GetKeyLength());
  expectedKey.resize(c.GetKeyLength(), '\0');
  EXPECT_EQ(Bytes(key.data(), key.size()), expectedKey);
  const std::vector<std::string> f = Finish(server);

  const std::string h = Le(kHandle, 4);
  // A switch to natural order sends an empty name and the index number in an extra item, while a
  // switch to a real index sends its name and no number. The key before it is still in the old
  // order's form: zeros of KeyLength at first, the record number 2 later.
  const std::vector<std::string> expected = {
      Frame(19, Items({h, none, Le(1, 1), Le(0, 1), "", Le(kNoIndex, 1)})),
      Frame(26, Items({h, Le(0, 4), Le(1, 1), Le(0, 1), Le(1, 4)})),
      Frame(34, Items({h, Le(2, 4), Le(0, 1), Le(0, 1)})),
      Frame(19, Items({h, Le(2, 4), Le(0, 1), Le(0, 1), "ByCode"})),
  };
  ASSERT_EQ(f.size(), expected.size() + 2);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Hex(f[i + 2]), Hex(expected[i])) << "frame " << i;
}

// A server before 3.11 keeps the open BLOBs: every operation is a request
// that carries the record image, and the field holds the server's handle.
TEST_F(RemoteCursorTest, BlobOperationsOfAServerBefore311AreRequests) {
  constexpr std::uint16_t kMemoField = 3;
  UseTable("Notes", MakeDefinition({{"ID", eftInteger, estAutoInc},
                                    {"NAME", eftString, estNone, 24},
                                    {"MEMO", eftBlob, estMemo}},
                                   {"", {kId}}));
  // Just below 3.11, so the client takes the path with BLOB requests. It has to be set before
  // Opening puts it into the greeting.
  Version = 31000;
  // Built after UseTable, because the notes table sets its own KeyLength.
  const std::string none(KeyLength, '\0');
  std::vector<S::Step> script = Opening();
  auto reply = [&](std::vector<std::string> items) {
    script.push_back(S::Read());
    script.push_back(S::Send(Frame(0, Items(items))));
  };
  // The record as the server hands it back: its handle -7 in the field, the
  // null byte by emptiness.
  std::size_t memoAt = 0;
  {
    // A local cursor on the same table tells where the memo field starts in the record. It closes
    // at the end of the block, before the remote part begins.
    TDataCursor local(dynamic_cast<TDataDirectory&>(Local->OpenDatabase("db", test::SystemPath(Dir.path()), false)));
    local.SetTableName("Notes");
    local.Open();
    memoAt = local.GetFieldDesc(kMemoField).Offset();
  }
  // The field is a null byte followed by a four-byte handle. For -7 the handle bytes are F9 FF FF
  // FF, and the byte before them is 1 when the BLOB has contents and 0 when it is empty.
  auto withHandle = [&](bool filled) {
    std::string r = Records[0];
    r[memoAt] = filled ? 1 : 0;
    const std::string handle = Le(static_cast<std::uint32_t>(-7), 4);
    r.replace(memoAt + 1, 4, handle);
    return r;
  };
  const std::string opened = withHandle(false);
  const std::string filled = withHandle(true);
  // Opening a BLOB returns the record image and then a position; the put, truncate and free
  // replies return the code and the image without a position.
  reply(Cat({Le(0, 2), opened}, Position(0, 0, 3, none, true, false)));  // OPENBLOB
  reply({Le(0, 2), filled});                                            // PUTBLOB
  reply({Le(0, 2), Le(5, 4)});                                          // GETBLOBSIZE
  // Of the five bytes of hello, four are left from offset 1, so a request for ten ends with the
  // end-of-BLOB code and a count of 4.
  reply({Le(KIRI_ENDOFBLOB, 2), Le(4, 4), "ello"});                     // GETBLOB past the end
  reply({Le(0, 2), Le(3, 4), "hel"});                                   // GETBLOB: more than asked for
  reply({Le(0, 2), filled});                                            // TRUNCATEBLOB
  reply(Position(4, 4, 4, none, false, false));                         // APPENDRECORD
  reply({Le(0, 2), Records[0]});                                        // FREEBLOB
  reply({});                                                            // FREEALLBLOBS
  ScriptedServer server(Join(script, Closing()));
  TDataCursor& c = OpenCursor(server);
  std::vector<std::uint8_t> record(Records[0].begin(), Records[0].end());
  std::int32_t size = -1;
  ASSERT_EQ(c.OpenBlob(kMemoField, record.data(), false, false, true, kBlobOpenWrite, size), 0);
  // The caller's buffer now holds the server's image with the handle. The next calls pass this
  // same buffer, which is how the handle gets back to the server.
  EXPECT_EQ(Bytes(record.data(), record.size()), opened);
  EXPECT_EQ(c.PutBlob(kMemoField, record.data(), false, 0, 5, "hello"), 0);
  EXPECT_EQ(Bytes(record.data(), record.size()), filled);
  ASSERT_EQ(c.GetBlobSize(kMemoField, record.data(), false, size), 0);
  EXPECT_EQ(size, 5);
  char text[16] = {};
  std::int32_t copied = 0;
  // The end of the BLOB is reported as a return code, not raised, and the bytes that were there
  // are still delivered with their count.
  EXPECT_EQ(c.GetBlob(kMemoField, record.data(), false, 1, 10, text, copied), KIRI_ENDOFBLOB);
  EXPECT_EQ(copied, 4);
  EXPECT_EQ(std::string(text, 4), "ello");
  // Three bytes for a room of two: refused, nothing written past the room.
  char small[3] = {'x', 'x', 'x'};
  EXPECT_EQ(CodeOf([&] { c.GetBlob(kMemoField, record.data(), false, 0, 2, small, copied); }), KIRI_UNCOMPRESS);
  EXPECT_EQ(small[2], 'x');
  // The refused reply has been read in full, so the connection is still in step and the next
  // request gets its own reply.
  EXPECT_EQ(c.TruncateBlob(kMemoField, record.data(), false, 2), 0);
  c.AppendRecord(record.data(), false);
  // The reply brings back the image without the handle, so the buffer equals the original record
  // again.
  EXPECT_EQ(c.FreeBlob(kMemoField, record.data(), false, false), 0);
  EXPECT_EQ(Bytes(record.data(), record.size()), Records[0]);
  c.FreeAllBlobs(true, false);
  const std::vector<std::string> f = Finish(server);

  const std::string h = Le(kHandle, 4);
  const std::string field = Le(kMemoField, 2);
  // Each request carries the image left by the reply before it: the open sends the original
  // record, the put sends opened, and those from GETBLOBSIZE to FREEBLOB send filled. GETBLOB
  // names offset and length, first 1 and 10, then 0 and 2.
  const std::vector<std::string> expected = {
      Frame(62, Items({h, none, Le(1, 1), Le(0, 1), field, Records[0], Le(2, 1), Le(0, 1), Le(1, 1)})),
      Frame(66, Items({h, field, opened, Le(0, 4), Le(5, 4), "hello", Le(0, 1)})),
      Frame(68, Items({h, field, filled, Le(0, 1)})),
      Frame(65, Items({h, field, filled, Le(1, 4), Le(10, 4), Le(0, 1)})),
      Frame(65, Items({h, field, filled, Le(0, 4), Le(2, 4), Le(0, 1)})),
      Frame(67, Items({h, field, filled, Le(2, 4), Le(0, 1)})),
      // No BLOB contents travel with the record.
      Frame(28, Items({h, none, Le(1, 1), Le(0, 1), filled, Le(0, 1)})),
      Frame(63, Items({h, field, filled, Le(0, 1), Le(0, 1)})),
      Frame(64, Items({h, Le(1, 1)})),
  };
  ASSERT_EQ(f.size(), expected.size() + 2);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Hex(f[i + 2]), Hex(expected[i])) << "frame " << i;
}

// From 3.11 on the cursor keeps its open BLOBs: a field that holds no open
// BLOB is refused without asking the server.
TEST_F(RemoteCursorTest, AServerFrom311LeavesBlobReadsToTheCursor) {
  UseTable("Notes", MakeDefinition({{"ID", eftInteger, estAutoInc},
                                    {"NAME", eftString, estNone, 24},
                                    {"MEMO", eftBlob, estMemo}},
                                   {"", {kId}}));
  Version = 31100;
  // The script has no steps between opening and closing, so a BLOB request sent to the server
  // would break it. The final size of 2 confirms that just the create and the open went out.
  ScriptedServer server(Join(Opening(), Closing()));
  TDataCursor& c = OpenCursor(server);
  std::vector<std::uint8_t> record(Records[0].begin(), Records[0].end());
  std::int32_t size = 0;
  EXPECT_EQ(c.GetBlobSize(3, record.data(), false, size), KIRI_INVALIDBLOBHANDLE);
  EXPECT_EQ(c.TruncateBlob(3, record.data(), false, 0), KIRI_INVALIDBLOBHANDLE);
  EXPECT_EQ(Finish(server).size(), 2u);
}

// With two records to a block, one reply serves two moves. The test checks which calls keep the
// held block and which drop it by counting requests: reading record 2 sends none, record 3 does,
// and so does the first read after SetToBegin.
TEST_F(RemoteCursorTest, AHeldBlockServesMovesUntilARequestMovesTheCursor) {
  std::vector<S::Step> script = Opening();
  auto group = [&](int id) { return Cat({Le(0, 2)}, Cat(Position(id, id, 3, Key(id), false, false), {Records[id - 1]})); };
  std::vector<std::string> block = Cat(group(1), group(2));
  script.push_back(S::Read());
  script.push_back(S::Send(Frame(0, Items(block))));
  script.push_back(S::Read());  // a request that leaves the kept header alone: FLUSHBUFFERS
  script.push_back(S::Send(kOk));
  script.push_back(S::Read());  // the block used up: a new request from record 2
  // A block may hold fewer records than asked for: here the second group is a bare result code
  // without position or record. The test moves away before that group is reached.
  script.push_back(S::Send(Frame(0, Items(Cat(group(3), {Le(8706, 2)})))));
  script.push_back(S::Read());  // SETTOBEGIN ends the block
  script.push_back(S::Send(Frame(0, Items(Position(0, 0, 3, std::string(KeyLength, '\0'), true, false)))));
  script.push_back(S::Read());
  script.push_back(S::Send(Frame(0, Items(group(1)))));
  ScriptedServer server(Join(script, Closing()));
  TDataCursor& c = OpenCursor(server);
  c.SetRecordsPerBlock(2);
  std::vector<std::uint8_t> record(RecordSize);
  ASSERT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kId), 1);
  // A request with its own reply falls between two reads of the block. The held groups must
  // survive it, or record 2 below would cost another request.
  c.FlushBuffers(false, false, false, false, false);
  ASSERT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kId), 2);
  // The record number follows the group just served, not the last group the block contains.
  EXPECT_EQ(c.GetRecNo(), 2);
  ASSERT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kId), 3);
  c.SetToBegin();
  ASSERT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kId), 1);
  const std::vector<std::string> f = Finish(server);
  // Create, open, GETNEXTRECORD, FLUSHBUFFERS, GETNEXTRECORD, SETTOBEGIN and GETNEXTRECORD make
  // seven. An eighth would mean that a held record was asked for again.
  ASSERT_EQ(f.size(), 7u);
  const std::string h = Le(kHandle, 4);
  EXPECT_EQ(CodeOfFrame(f[2]), 26);
  EXPECT_EQ(Hex(f[3]), Hex(Frame(31, Items({h, Le(0, 1), Le(0, 1), Le(0, 1), Le(0, 1), Le(0, 1)}))));
  // The request continues from the key of record 2, the last one served to the caller, and asks
  // for two records.
  EXPECT_EQ(Hex(f[4]), Hex(Frame(26, Items({h, Key(2), Le(0, 1), Le(0, 1), Le(2, 4)}))));
  EXPECT_EQ(CodeOfFrame(f[5]), 20);
  EXPECT_EQ(CodeOfFrame(f[6]), 26);
}

// While SETTOBEGIN waits, the server sends four callbacks before the real reply. A callback starts
// with its kind in one byte. Progress and unknown kinds have no read step after them, so the
// client must stay silent; data loss and password are each followed by one.
TEST_F(RemoteCursorTest, CallbacksAreAnsweredWhileTheClientWaits) {
  std::vector<S::Step> script = Opening();
  const std::string position = Items(Position(0, 0, 3, std::string(KeyLength, '\0'), true, false));
  script.push_back(S::Read());
  script.push_back(S::Send(Frame(KIRI_REMOTECALLBACK, Items({Le(4, 1), Le(40, 2)}))));   // index progress
  script.push_back(S::Send(Frame(KIRI_REMOTECALLBACK, Items({Le(99, 1)}))));             // unknown: ignored
  // Data loss carries a cause, the name concerned and two flags: go on, here 1, and stop asking,
  // here 0. The answer has the same two flags in that order.
  script.push_back(S::Send(Frame(KIRI_REMOTECALLBACK, Items({Le(8, 1), Le(1, 1), "ByCode", Le(1, 1), Le(0, 1)}))));
  script.push_back(S::Read());  // the data-loss answer
  script.push_back(S::Send(Frame(KIRI_REMOTECALLBACK, Items({Le(0, 1)}))));             // password
  script.push_back(S::Read());  // its answer
  // An ordinary reply ends the wait, and its position is the result of SetToBegin.
  script.push_back(S::Send(Frame(0, position)));
  ScriptedServer server(Join(script, Closing()));
  TDataCursor& c = OpenCursor(server);
  std::vector<int> progress;
  c.SetOnIndexProgress([&](TDataCursor&, std::uint16_t percent) { progress.push_back(percent); });
  c.SetToBegin();
  EXPECT_EQ(progress, std::vector<int>{40});
  EXPECT_TRUE(c.AtBeginning());
  const std::vector<std::string> f = Finish(server);
  // Create, open and SETTOBEGIN, then the two answers.
  ASSERT_EQ(f.size(), 5u);
  // No data-loss handler: the flags go back as they came; no password callback: false.
  EXPECT_EQ(Hex(f[3]), Hex(Frame(75, Items({Le(1, 1), Le(0, 1)}))));
  EXPECT_EQ(Hex(f[4]), Hex(Frame(75, Items({Le(0, 1)}))));
}

// Two filters are added, one evaluated by a client function and one by the server from an
// expression tree. Activating the first makes the server ask the client about single records
// before it replies.
TEST_F(RemoteCursorTest, FilterRequestsHaveTheirLayoutsBytesAndTheRecordCallbackIsAnswered) {
  const std::string none(KeyLength, '\0');
  const std::string position = Items(Position(0, 0, 3, none, true, false));
  std::vector<S::Step> script = Opening();
  script.push_back(S::Read());  // ADDCALLBACKFILTER
  script.push_back(S::Send(Frame(0, Items({Le(9, 4)}))));
  script.push_back(S::Read());  // ADDEXPRFILTER
  // An expression filter's reply has the server's handle and the optimization level, here 2, which
  // the cursor stores in the filter.
  script.push_back(S::Send(Frame(0, Items({Le(11, 4), Le(2, 1)}))));
  script.push_back(S::Read());  // ACTIVATEFILTER: the server asks about two records
  // A record callback carries the image and its four-byte number. The answer is one flag: NAME is
  // N2 in Records[1], so 1 goes back, and N3 in Records[2], so 0.
  script.push_back(S::Send(Frame(KIRI_REMOTECALLBACK, Items({Le(1, 1), Records[1], Le(2, 4)}))));
  script.push_back(S::Read());
  script.push_back(S::Send(Frame(KIRI_REMOTECALLBACK, Items({Le(1, 1), Records[2], Le(3, 4)}))));
  script.push_back(S::Read());
  script.push_back(S::Send(Frame(0, position)));
  for (int i = 0; i < 2; ++i) {  // DEACTIVATEFILTER, DROPFILTER
    script.push_back(S::Read());
    script.push_back(S::Send(Frame(0, position)));
  }
  ScriptedServer server(Join(script, Closing()));
  TDataCursor& c = OpenCursor(server);
  std::vector<std::int32_t> asked;
  // The first argument is handed to the function as its user pointer, which is how a function
  // without captures reaches the list of record numbers.
  TFilter* callback = c.AddFilter(
      &asked, std::nullopt, nullptr, false,
      [](void* user, TDataCursor& cursor, const std::uint8_t* record, std::int32_t number) {
        static_cast<std::vector<std::int32_t>*>(user)->push_back(number);
        return TextOf(cursor, record, kName) == "N2";
      },
      true, false, false, false, false);
  EXPECT_EQ(callback->RemoteHandle, 9);
  TExpToken* tree = c.ParseFilterText("ID > 1");
  c.CheckFilterExpression(tree);
  TExpBuffer serialised;
  // The same checked tree is serialised here, so the expected request can be compared with the
  // bytes the cursor sends; they travel after their four-byte length.
  SerializeListTree(tree, serialised);
  TFilter* expression = c.AddFilter(nullptr, std::nullopt, tree, false, nullptr, false, true, true, false, false);
  EXPECT_EQ(expression->RemoteHandle, 11);
  EXPECT_EQ(expression->OptimizeLevel, 2);
  // Without evaluate last it comes before the callback filter.
  ASSERT_EQ(c.GetFilters().size(), 2u);
  EXPECT_EQ(c.GetFilters()[0].get(), expression);
  c.ActivateFilter(callback);
  EXPECT_EQ(asked, (std::vector<std::int32_t>{2, 3}));
  EXPECT_TRUE(callback->Active);
  // A null filter is sent as handle 0 and deactivates the callback filter without naming it.
  c.DeactivateFilter(nullptr);
  EXPECT_FALSE(callback->Active);
  // DropFilter removes the filter from the cursor's list, so expression must not be used from here
  // on. The tree parsed by the test is released separately below.
  c.DropFilter(expression);
  EXPECT_EQ(c.GetFilters().size(), 1u);
  ReleaseExpressionTree(tree);
  const std::vector<std::string> f = Finish(server);

  const std::string h = Le(kHandle, 4);
  const std::string tree1(serialised.begin(), serialised.end());
  const std::vector<std::string> expected = {
      Frame(70, Items({h, Le(1, 1), Le(0, 1), Le(0, 1)})),
      Frame(69, Items({h, Le(tree1.size(), 4), tree1, Le(0, 1), Le(0, 1), Le(1, 1), Le(1, 1)})),
      Frame(72, Items({h, none, Le(1, 1), Le(0, 1), Le(9, 4)})),
      Frame(75, Items({Le(1, 1)})),
      Frame(75, Items({Le(0, 1)})),
      Frame(73, Items({h, none, Le(1, 1), Le(0, 1), Le(0, 4)})),
      Frame(71, Items({h, none, Le(1, 1), Le(0, 1), Le(11, 4)})),
  };
  ASSERT_EQ(f.size(), expected.size() + 2);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Hex(f[i + 2]), Hex(expected[i])) << "frame " << i;
}

// Each case replaces the SETTOBEGIN reply with a damaged one. The client must raise the expected
// code and still be able to close and free the cursor over the same connection.
TEST_F(RemoteCursorTest, MalformedCursorRepliesRaiseAndNeverCrash) {
  const std::string none(KeyLength, '\0');
  const std::vector<std::string> good = Position(0, 0, 3, none, true, false);
  struct Case {
    const char* Name;
    std::string Reply;
    std::uint16_t Code;
  };
  // Drops the last n of the ten items, so 1 removes the end flag.
  auto without = [&](std::size_t n) { return std::vector<std::string>(good.begin(), good.end() - static_cast<std::ptrdiff_t>(n)); };
  std::vector<std::string> wide = good;
  // Each variant breaks one item and leaves the others valid, so the error can be traced to that
  // item: a position of 8 bytes instead of 4, a key one byte over the maximum, a flag of 2 bytes
  // instead of 1.
  wide[0] = Le(0, 8);
  std::vector<std::string> longKey = good;
  longKey[7] = std::string(kMaxKeyLength + 1, 'k');
  std::vector<std::string> badFlag = good;
  badFlag[8] = Le(1, 2);
  // An item is a four-byte length and its bytes, so the case with length 1000 and three bytes
  // claims data beyond the end of the reply. The last case is well formed: its own error code must
  // come through, not the one for a damaged reply.
  const std::vector<Case> cases = {
      {"no items", Frame(0, ""), KIRI_UNCOMPRESS},
      {"the last flag missing", Frame(0, Items(without(1))), KIRI_UNCOMPRESS},
      {"counters missing", Frame(0, Items({good[0], good[1], good[2]})), KIRI_UNCOMPRESS},
      {"a position of 8 bytes", Frame(0, Items(wide)), KIRI_UNCOMPRESS},
      {"a key longer than any key", Frame(0, Items(longKey)), KIRI_UNCOMPRESS},
      {"a flag of 2 bytes", Frame(0, Items(badFlag)), KIRI_UNCOMPRESS},
      {"an item longer than the reply", Frame(0, Le(1000, 4) + "abc"), KIRI_UNCOMPRESS},
      {"an error with its texts", Frame(KIRI_RECLOCKFAILED, Items({"", "kartedb", "People", "", "", ""})),
       KIRI_RECLOCKFAILED},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScriptedServer server(Join(Join(Opening(), {S::Read(), S::Send(k.Reply)}), Closing()));
    TDataCursor& c = OpenCursor(server);
    EXPECT_EQ(CodeOf([&] { c.SetToBegin(); }), k.Code);
    // Create, open and SETTOBEGIN: a malformed reply does not make the client send the request
    // again.
    EXPECT_EQ(Finish(server).size(), 3u);
    // The session is dropped while its server still exists, as the server goes out of scope at the
    // end of the pass.
    Session.reset();
  }
  // A block whose second group lacks its record: the first serves, the second raises.
  std::vector<std::string> group = Cat({Le(0, 2)}, Cat(Position(1, 1, 3, Key(1), false, false), {Records[0]}));
  std::vector<std::string> cut = Cat(group, Cat({Le(0, 2)}, Position(2, 2, 3, Key(2), false, false)));
  ScriptedServer server(Join(Join(Opening(), {S::Read(), S::Send(Frame(0, Items(cut)))}), Closing()));
  TDataCursor& c = OpenCursor(server);
  c.SetRecordsPerBlock(2);
  std::vector<std::uint8_t> record(RecordSize);
  // Groups are checked as they are served, so the damage in the second does not stop the first.
  EXPECT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(CodeOf([&] { c.GetNextRecord(record.data()); }), KIRI_UNCOMPRESS);
  // One GETNEXTRECORD after create and open: the second error came from the held block, not from
  // another request.
  EXPECT_EQ(Finish(server).size(), 3u);
  // An open reply that names an index the table does not have.
  Session.reset();
  // Everything up to the last item is valid; the index number 40 is what must be refused.
  std::string badIndex = Frame(0, Items(Cat(Cat(State, good), {Le(40, 1)})));
  ScriptedServer second(Join(Greeting(), {S::Read(), S::Send(Frame(0, Items({Le(kDb, 4)}))), S::Read(),
                                          S::Send(Frame(0, Items({Le(kHandle, 4)}))), S::Read(), S::Send(badIndex),
                                          S::Read(), S::Send(kOk), S::Read(), S::Send(kOk)}));
  EXPECT_EQ(CodeOf([&] { OpenCursor(second); }), KIRI_UNCOMPRESS);
  ASSERT_TRUE(Cursor);
  EXPECT_FALSE(Cursor->IsOpen());
  // The failed open closed the server's cursor again.
  EXPECT_EQ(Finish(second).size(), 2u);
}


// A restructure's definition: the people table without its AGE field.
TTableDefinition WithoutAge() {
  // The primary index on ID is built against the new field list. AGE is missing, so a server that
  // applies this definition has a data loss to report.
  TTableDefinition def;
  def.Fields = MakeFields({{"ID", eftInteger, estAutoInc}, {"NAME", eftString, estNone, 24}});
  def.Indexes[0] = MakeIndex({"", {kId}, true}, def.Fields);
  def.LastAutoInc = -1;
  return def;
}

// RESTRUCTURETABLE as its layout gives it, for WithoutAge on the cursor kHandle.
std::string RestructureFrame(const TTableDefinition& def, bool noBackup) {
  // Builds the expected request independently of the client's own writer. The field count is
  // written as 2 to fit WithoutAge, so a definition with other fields needs that item changed too.
  std::vector<std::string> items = {Le(kHandle, 4), "People", Le(0, 1), Le(0, 2), Le(0, 2), Le(0, 2), Le(0, 2),
                                    Le(0, 1), "", "", Le(def.BlobBlockSize, 2), Le(2, 2)};
  for (const TFieldDesc& f : def.Fields) items.push_back(Bytes(f.Bytes.data(), f.Bytes.size()));
  items.push_back(Le(0, 1));
  items.push_back(Bytes(def.Indexes[0].Bytes.data(), 120));
  // From 3.04 on: the full-text index and settings (no stop-word list: -1).
  items.push_back(Bytes(def.Indexes[kTextIndex].Bytes.data(), 120));
  items.push_back(Le(0xFFFFFFFF, 4));
  items.push_back("");
  items.push_back("");
  // Closing items in their order; the one that varies here is the flag for working without a
  // backup.
  for (const std::string& tail : {Le(0, 1), Le(0xFFFFFFFF, 4), Le(noBackup ? 1 : 0, 1), Le(0, 1), Le(0, 1)})
    items.push_back(tail);
  return Frame(49, Items(items));
}

// A restructure runs on a cursor that is created but not opened. The server reports progress, asks
// about the lost AGE field and then replies, and the three cases differ in who answers and how the
// outcome reaches the caller.
TEST_F(RemoteCursorTest, ARestructureSendsItsDefinitionAndAnswersDataLossByItsHandlerOrWithStop) {
  const std::string dataLoss = Frame(KIRI_REMOTECALLBACK, Items({Le(8, 1), Le(3, 1), "AGE", Le(1, 1), Le(0, 1)}));
  const std::string progress = Frame(KIRI_REMOTECALLBACK, Items({Le(7, 1), Le(50, 2)}));
  // The frame's code is 0 although the restructure stopped: the body says not completed and names
  // the error and the field. The client decides whether this is raised or returned as false.
  const std::string stoppedByAge = Frame(0, Items({Le(0, 1), Le(KIRI_INVALIDFLDTYPE, 2), "AGE", ""}));
  struct Case {
    const char* Name;
    int Handler;  // -1 none, 0 answers stop, 1 answers go on and stop asking
    std::string Reply;
    std::string Answer;       // the CALLBACKRESPONSE expected
    std::uint16_t Code;       // raised, or 0
    bool Completed;
  };
  // Without a handler the answer is stop, unlike the flags sent back unchanged when SETTOBEGIN
  // gets the same callback. A stop nobody chose is raised as the loss's error; a stop by the
  // handler returns false.
  const std::vector<Case> cases = {
      {"no handler: stop, and the loss's error", -1, stoppedByAge, Frame(75, Items({Le(0, 1), Le(0, 1)})),
       KIRI_INVALIDFLDTYPE, false},
      {"a handler that stops: false, no error", 0, stoppedByAge, Frame(75, Items({Le(0, 1), Le(0, 1)})), 0, false},
      {"a handler that goes on", 1, Frame(0, Items({Le(1, 1)})), Frame(75, Items({Le(1, 1), Le(1, 1)})), 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // The cursor is never opened, so the script ends with a single read for the free request and
    // no close. That is why Finish and Closing, which expect both, are not used here.
    ScriptedServer server(Join(Greeting(), {S::Read(), S::Send(Frame(0, Items({Le(kDb, 4)}))), S::Read(),
                                            S::Send(Frame(0, Items({Le(kHandle, 4)}))), S::Read(), S::Send(progress),
                                            S::Send(dataLoss), S::Read(), S::Send(k.Reply), S::Read(),
                                            S::Send(kOk)}));
    Cursor = std::make_unique<TDataCursor>(RemoteDatabase(server));
    Cursor->SetTableName(TableName);
    Cursor->SetExclusive(true);
    std::vector<int> percents;
    Cursor->SetOnRestructureProgress([&](TDataCursor&, std::uint16_t p) { percents.push_back(p); });
    if (k.Handler >= 0) {
      Cursor->SetOnDataLost([&k](TDataCursor&, TDataLossCause cause, std::string_view text, bool& goOn,
                                 bool& stopAsking) {
        EXPECT_EQ(cause, dlFieldDeletion);
        EXPECT_EQ(text, "AGE");
        EXPECT_TRUE(goOn);  // as the server sent it
        goOn = k.Handler == 1;
        stopAsking = k.Handler == 1;
      });
    }
    TTableDefinition def = WithoutAge();
    // Starts as the opposite of the expected result, so a call that returned nothing useful could
    // not pass by chance.
    bool completed = !k.Completed;
    EXPECT_EQ(CodeOf([&] { completed = Cursor->RestructureTable(def, true); }), k.Code);
    if (k.Code == 0) {
      EXPECT_EQ(completed, k.Completed);
    }
    EXPECT_EQ(percents, std::vector<int>{50});
    Cursor.reset();
    ASSERT_TRUE(server.Finish());
    const std::vector<std::string> f = server.Frames();
    // Connect, login, database, create, RESTRUCTURETABLE, the answer and the free.
    ASSERT_EQ(f.size(), 7u);
    // Compared with a fresh definition, so the expectation does not depend on what the call did to
    // def.
    EXPECT_EQ(Hex(f[4]), Hex(RestructureFrame(WithoutAge(), true)));
    EXPECT_EQ(Hex(f[5]), Hex(k.Answer));
    EXPECT_EQ(CodeOfFrame(f[6]), REQUEST_FREECURSOR);
    Session.reset();
  }
}

// The connection is lost just after the client answered a callback, so the last frame it sent is
// the answer and not the request. After reconnecting it must repeat SETTOBEGIN. Both passes matter
// because compression changes how the bodies travel.
TEST_F(RemoteCursorTest, ACutAfterACallbackAnswerResendsTheRequestNotTheAnswer) {
  const std::string position = Items(Position(0, 0, 3, std::string(KeyLength, '\0'), true, false));
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    // Replies are deflated in the compressed pass. Opening builds plain frames, so the opening
    // steps are written out here with this helper.
    auto reply = [&](const std::string& body, std::uint16_t code = 0) {
      return Frame(code, compressed ? Deflate(body) : body);
    };
    std::vector<S::Step> script = {S::Read(), S::Send(ConnectReply(77, 33000)), S::Read(),
                                   S::Send(reply(Items({kSecret}))), S::Read(),
                                   S::Send(reply(Items({Le(kDb, 4)}))), S::Read(),
                                   S::Send(reply(Items({Le(kHandle, 4)}))), S::Read(), S::Send(reply(OpenReplyBody()))};
    script.push_back(S::Read());  // SETTOBEGIN
    script.push_back(S::Send(reply(Items({Le(8, 1), Le(1, 1), "ByCode", Le(1, 1), Le(0, 1)}), KIRI_REMOTECALLBACK)));
    script.push_back(S::Read());  // the answer, then the connection fails
    script.push_back(S::Cut());
    script.push_back(S::Read());  // RECONNECT
    // The reply to RECONNECT is the plain kOk in both passes, as the connect reply is also sent
    // without the helper.
    script.push_back(S::Send(kOk));
    script.push_back(S::Read());  // the request again
    // The repeated request is answered at once, without the callback, so one answer is all the
    // script expects.
    script.push_back(S::Send(reply(position)));
    script.push_back(S::Read());
    script.push_back(S::Send(reply("")));
    script.push_back(S::Read());
    script.push_back(S::Send(reply("")));
    ScriptedServer server(script);
    OpenCursor(server, !compressed);
    Cursor->SetToBegin();
    EXPECT_TRUE(Cursor->AtBeginning());
    const std::vector<std::string> f = Finish(server);
    // Create, open, SETTOBEGIN, the answer, RECONNECT and SETTOBEGIN again.
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(CodeOfFrame(f[2]), REQUEST_SETTOBEGIN);
    EXPECT_EQ(CodeOfFrame(f[3]), REQUEST_CALLBACKRESPONSE);
    EXPECT_EQ(CodeOfFrame(f[4]), REQUEST_RECONNECT);
    // The repeat must match the first request byte for byte, which in the compressed pass includes
    // its compressed form.
    EXPECT_EQ(Hex(f[5]), Hex(f[2]));
    Session.reset();
  }
}
}  // namespace
}  // namespace kiri
