// The cursor requests: each runs the same operation on a cursor of the
// connection's engine session and writes the reply items the client's cursor
// reads (db/engine/CursorRemote.cpp gives both layouts).
//
// A cursor handle is looked up in the session's own table: a handle of another
// session, of a freed cursor or an invented one is refused with 11299, and so
// is an operation that needs an open cursor on a closed one. Every item is
// checked against the room it fills (record images are exactly the cursor's
// record size, keys its key length); anything else ends the request with the
// protocol error.
//
// Requests that carry the client's position (its current key and the two
// position flags) first put the server's cursor where the client stands: the
// client may have been served several records from one block reply.

#include <algorithm>
#include <cstring>
#include <exception>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/FileBytes.h"
#include "db/support/EngineError.h"
#include "db/support/ExpStream.h"
#include "db/support/ExpTree.h"
#include "db/support/Names.h"
#include "server/RequestRegistry.h"

namespace kiri::server {

namespace {

// Records of one block request at most, and the reply size at which a block
// stops early.
constexpr std::int32_t kMaxBlockRecords = 4096;
// The two block requests apply this differently. ReadRecords tests it after adding a record, so
// its reply can pass the mark by that last record; ReadRecordBlock works out its size beforehand
// and refuses a larger request.
constexpr std::size_t kBlockReplyRoom = 16u * 1024 * 1024;
// Stop words of one table creation at most.
constexpr std::int32_t kMaxStopWords = 65536;
// The write stamp travels as a day count from 0001-01-01.
constexpr double kWriteStampEpoch = 693594.0;
// Servers' posting items carry the release flag from this client version on.
constexpr std::int64_t kReleaseFlagClientVersion = 32700;

// Being noreturn, it lets callers go on to dereference a looked-up pointer right after the null
// test.
[[noreturn]] void RefuseHandle() { RaiseEngineError(KIRI_REMOTEINVREQUEST); }

// Takes the handle item itself, so it must be called when the handle is the next item of the
// request. The cursor may be closed; handlers that need an open one go through OpenCursorOf.
TDataCursor& CursorOf(TRequestContext& context, TRequestItems& in) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  TDataCursor* cursor = context.Session.Cursors.Find(in.Int32());
  if (!cursor) RefuseHandle();
  return *cursor;
}

// A closed cursor gets the same refusal as an unknown handle, so the client cannot tell the two
// apart by the code.
TDataCursor& OpenCursorOf(TRequestContext& context, TRequestItems& in) {
  TDataCursor& cursor = CursorOf(context, in);
  if (!cursor.IsOpen()) RefuseHandle();
  return cursor;
}

// The size is compared before anything is copied. The result is a buffer of its own, which callers
// may enlarge or hand to cursor methods that write to it.
std::vector<std::uint8_t> ExactBytes(TRequestItems& in, std::size_t size) {
  const std::string_view item = in.Bytes();
  if (item.size() != size) throw EProtocolError("item of the wrong size");
  return {item.begin(), item.end()};
}

// Depends on the cursor being open, since the expected size is that of its current table's record.
// The handlers therefore get their cursor from OpenCursorOf first.
std::vector<std::uint8_t> RecordImage(TRequestItems& in, const TDataCursor& cursor) {
  return ExactBytes(in, cursor.GetRecordSize());
}

// A key of the current index, in a buffer of the largest key's room.
std::vector<std::uint8_t> KeyItem(TRequestItems& in, const TDataCursor& cursor) {
  // The item must have exactly the current index's key length; the rest of the buffer is then
  // filled with zeros. A 12-byte key, for example, keeps bytes 0 to 11 and is zero from byte 12
  // on.
  std::vector<std::uint8_t> key = ExactBytes(in, cursor.GetKeyLength());
  // Cursor methods receive just a pointer, with no length, so the buffer has to hold the largest
  // key there can be. SetRange also counts on the added bytes being zero when it looks for an
  // empty bound.
  key.resize(kMaxKeyLength, 0);
  return key;
}

// The beginning flag is tested before the end flag, so it wins when both are set. With either flag
// set the key does not decide where the cursor goes.
void MoveTo(TDataCursor& cursor, const std::vector<std::uint8_t>& key, bool bof, bool eof) {
  // A client that made no local moves since the last reply stands where the server does, and no
  // search is needed. The flags are compared first, so the bookmark is built just when both agree.
  if (cursor.AtBeginning() == bof && cursor.AtEnd() == eof && cursor.GetBookmark() == key) return;
  if (bof) {
    cursor.SetToBegin();
  } else if (eof) {
    cursor.SetToEnd();
  } else {
    // The second argument asks for the nearest position, as the nearest flag in SetToBookmark
    // does, so a client standing on a key that has since gone still gets a place close to it.
    cursor.SetToBookmark(key.data(), true);
  }
}

// The client's position items: its current key, AtBeginning, AtEnd.
void FollowClient(TDataCursor& cursor, TRequestItems& in) {
  // The three items are read in statements of their own because C++ leaves the evaluation order of
  // call arguments open; reading them inside the MoveTo call could swap the flags. The expected
  // key length is that of the index current now, so this must run before a request changes the
  // index.
  const std::vector<std::uint8_t> key = ExactBytes(in, cursor.GetPositionKeyLength());
  const bool bof = in.Flag();
  const bool eof = in.Flag();
  MoveTo(cursor, key, bof, eof);
}

// Sends four items: the last record number given out, the last auto-increment value, the write
// stamp and the record count. The table holds the next record number, so a next number of 101 goes
// out as 100.
void PutCounters(TReplyItems& out, const TDataTable& table) {
  const std::array<std::uint8_t, kDatHeaderSize> header = table.CopyHeader();
  out.Int32(table.GetDataFile().GetNextRecordNumber() - 1);
  out.Int32(table.GetDataFile().GetLastAutoInc());
  std::uint8_t stamp[8];
  // The header counts its days from a later start than the wire does, so the difference is added:
  // a stored 45000.5 travels as 738594.5. The fraction, the time of day, is unchanged.
  filebytes::PutF64(stamp, filebytes::GetF64(header.data() + kDhWriteStamp) + kWriteStampEpoch);
  out.Bytes(std::string_view(reinterpret_cast<const char*>(stamp), sizeof stamp));
  out.Int32(table.GetRecordCount());
}

// The view carries its length, so zero bytes inside the data are kept. An empty buffer is allowed,
// even with a null pointer, as happens for a BLOB of size 0.
void PutBytes(TReplyItems& out, const std::uint8_t* data, std::size_t size) {
  out.Bytes(std::string_view(reinterpret_cast<const char*>(data), size));
}

// Position, record number, record count, counters, key, AtBeginning, AtEnd.
void PutPosition(TReplyItems& out, TDataCursor& cursor) {
  // The closing key and two flags are the items FollowClient reads, in the same order, so a client
  // can send back what it got here as its position in a later request. Changing the order means
  // changing both functions and the client.
  out.Int32(cursor.GetRecNo());
  out.Int32(cursor.GetCurrentRecordNumber());
  out.Int32(cursor.GetRecordCount());
  PutCounters(out, *cursor.GetTable());
  const std::vector<std::uint8_t> key = cursor.GetBookmark();
  PutBytes(out, key.data(), key.size());
  out.Flag(cursor.AtBeginning());
  out.Flag(cursor.AtEnd());
}

// The table's state for the client's copy: read-only and no-locking flags, the
// data header (without its password) and field descriptors, the index header
// and the BLOB header.
void PutTableState(TReplyItems& out, const TDataTable& table) {
  // The items have no names or numbers on the wire, so this order is the layout. No count goes
  // before the field descriptors.
  out.Flag(table.IsReadOnly());
  out.Flag(table.TakesNoLocks());
  const std::array<std::uint8_t, kDatHeaderSize> header = table.CopyHeader();
  // The header goes through DataHeader, not PutBytes, because the client's copy must not carry the
  // table's password. GetDataHeader does the same.
  out.DataHeader(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
  // Field numbers start at 1, and the last one equals the field count.
  for (std::uint16_t i = 1; i <= table.GetFieldCount(); ++i) {
    TFieldDesc desc;
    table.GetFieldDesc(i, desc);
    PutBytes(out, desc.Bytes.data(), desc.Bytes.size());
  }
  const auto index = table.GetIndexFile().GetHeaderImage();
  PutBytes(out, index.data(), index.size());
  const std::array<std::uint8_t, kBlobHeaderSize> blob = table.GetBlobFile().CopyHeader();
  PutBytes(out, blob.data(), blob.size());
}

// What a cursor's open replies: the table state for the table's first user,
// the position and the current index.
void PutOpenReply(TReplyItems& out, TDataCursor& cursor) {
  // Must be asked after the cursor is open, because the count then includes this cursor: 1 means
  // nobody else uses the table. With a count of 2 or more the reply starts directly with the
  // position.
  if (cursor.GetTable()->GetUserCount() == 1) PutTableState(out, *cursor.GetTable());
  PutPosition(out, cursor);
  out.Number(cursor.GetCurrentIndex(), 1);
}

// The contents of modified BLOBs behind a record change: each names the open
// BLOB by the handle its field holds in the record image.
void ApplyPostingItems(TRequestContext& context, TDataCursor& cursor, TRequestItems& in,
                       std::vector<std::uint8_t>& record) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  // Each posting is a handle, a release flag from newer clients, a size and the contents. The
  // BLOBs are filled here, before the caller stores the record that refers to them, so this must
  // run ahead of AppendRecord or ModifyRecord.
  const std::int32_t count = in.Int32();
  // The sign is tested first because a negative count cast to size_t would turn into a huge
  // number. A count of 0 is normal and means that no BLOB was changed.
  if (count < 0 || static_cast<std::size_t>(count) > kMaxOpenBlobs) throw EProtocolError("posting count");
  // A client of version 32699 sends three items per posting, one of version 32700 sends four.
  // Reading the wrong number would take the flag for the size and put every later item out of
  // step.
  const bool releaseFlag = context.Session.ClientVersion >= kReleaseFlagClientVersion;
  for (std::int32_t n = 0; n < count; ++n) {
    const std::int32_t handle = in.Int32();
    // The value has no use here; it is read to reach the size behind it.
    if (releaseFlag) in.Flag();
    const std::int32_t size = in.Int32();
    const std::string_view contents = in.Bytes();
    // The size is sent twice, as a number and as the item's own length, and both must agree before
    // the contents are used.
    if (size < 0 || contents.size() != static_cast<std::size_t>(size)) throw EProtocolError("posting contents");
    std::uint16_t field = 0;
    for (std::uint16_t i = 1; i <= cursor.GetFieldCount() && field == 0; ++i) {
      const TFieldDesc& desc = cursor.GetFieldDescs()[i - 1u];
      // A BLOB field keeps its 32-bit handle one byte past the field's offset: at offset 20 the
      // handle lies in bytes 21 to 24. The search stops at the first field that matches, and field
      // stays 0 when none does.
      if (desc.Type() == eftBlob && filebytes::GetI32(record.data() + desc.Offset() + 1) == handle) field = i;
    }
    // Both tests are needed: the handle must stand in a BLOB field of this record, and it must
    // also be a BLOB this cursor has open. A number that merely happens to be in the image is not
    // enough.
    if (field == 0 || !cursor.IsOpenBlob(handle)) cursor.CheckError(KIRI_INVALIDBLOBHANDLE);
    // Emptying comes first because PutBlob writes from position 0 over what is there. If the BLOB
    // held 10 bytes and the new contents have 4, the last 6 old bytes would otherwise stay behind.
    cursor.CheckError(cursor.TruncateBlob(field, record.data(), false, 0));
    cursor.CheckError(cursor.PutBlob(field, record.data(), false, 0, size, contents.data()));
  }
}

// While a request runs, the cursor's index-progress and data-loss events go to
// the client as callbacks; the data-loss answer comes back with the client's
// two flags.
class TForwardedEvents {
 public:
  // The loss that an answer to stop gave up on: the error a restructure
  // without a handler raises for it (code 0 while none).
  struct TStoppingLoss {
    // Zero also means that nothing has been noted yet. The data-loss handler fills the struct
    // while this is zero, so the first loss that stopped the work is the one reported.
    std::uint16_t Code = 0;
    std::string Field;
    std::string Index;
  };

  // The handlers keep references to the request's context and to the stopped struct, so an object
  // of this class must live within the request and die before that struct does. Callers that do
  // not report a stopping loss leave the pointer null.
  TForwardedEvents(TRequestContext& context, TDataCursor& cursor, TStoppingLoss* stopped = nullptr)
      : Cursor(cursor) {
    // Makes one handler for each kind of progress, so that 4 for an index and 7 for a restructure
    // share the same code. The false given to Callback says that no answer is expected.
    auto progress = [&context](std::uint8_t kind) {
      return [&context, kind](TDataCursor&, std::uint16_t percent) {
        TReplyItems items;
        items.Number(kind, 1);
        items.Number(percent, 2);
        context.Callback(items, false);
      };
    };
    cursor.SetOnIndexProgress(progress(4));
    cursor.SetOnRestructureProgress(progress(7));
    // The operation waits here for the client's answer. Both flags work in two directions: their
    // present values are sent as suggestions, and the answer then replaces them for the operation
    // that asked.
    cursor.SetOnDataLost([&context, stopped](TDataCursor&, TDataLossCause cause, std::string_view text,
                                             bool& continueOn, bool& stopAsking) {
      TReplyItems items;
      items.Number(8, 1);
      items.Number(cause, 1);
      // This cut applies to the text sent in the question; NoteStoppingLoss gets the full text,
      // which is shortened later when the reply is written.
      items.Text(text.substr(0, 255));
      items.Flag(continueOn);
      items.Flag(stopAsking);
      const std::string body = context.Callback(items, true);
      TRequestItems answer(body);
      continueOn = answer.Flag();
      stopAsking = answer.Flag();
      answer.End();
      // Runs after the answer has replaced the flag, so it sees the client's decision and not the
      // value that was sent.
      if (!continueOn && stopped && stopped->Code == 0) NoteStoppingLoss(*stopped, cause, text);
    });
  }
  // The cursor belongs to the session and outlives the request, so handlers left on it would later
  // call into a context that is gone. Doing this in the destructor also covers an operation that
  // ends with an exception.
  ~TForwardedEvents() {
    Cursor.SetOnIndexProgress(nullptr);
    Cursor.SetOnRestructureProgress(nullptr);
    Cursor.SetOnDataLost(nullptr);
  }
  // A copy's destructor would remove the handlers from the cursor while the first object still
  // needs them.
  TForwardedEvents(const TForwardedEvents&) = delete;
  TForwardedEvents& operator=(const TForwardedEvents&) = delete;

 private:
  // A loss raised by a failed write is asked about while its error is being
  // handled: that error is the one. Others are a key (9729 with the index) or
  // a field (10000 with the field).
  static void NoteStoppingLoss(TStoppingLoss& stopped, TDataLossCause cause, std::string_view text) {
    // current_exception is not null here when the cursor asks from inside a catch block.
    // Rethrowing is the way to reach the error's fields. An exception of another type is swallowed
    // by the inner catch, and the cause then decides as if there had been none.
    if (std::exception_ptr failure = std::current_exception()) {
      try {
        std::rethrow_exception(failure);
      } catch (const EKiriEngineError& e) {
        stopped.Code = e.ErrorCode;
        stopped.Field = e.ContextField;
        stopped.Index = e.ContextIndex;
        return;
      } catch (...) {
      }
    }
    // What the text names depends on the cause: for a key violation it is the index, otherwise the
    // field. The other text of the struct stays empty.
    if (cause == dlKeyViolation) {
      stopped.Code = KIRI_KEYVIOL;
      stopped.Index.assign(text);
    } else {
      stopped.Code = KIRI_INVALIDFLDTYPE;
      stopped.Field.assign(text);
    }
  }

  // Kept for the destructor, which has to take the handlers off the same cursor.
  TDataCursor& Cursor;
};

// --- Lifecycle --------------------------------------------------------------------------

// A table password this session lacks is asked of the client (callback 0)
// during the request that needs it; the client adds it to the session
// (ADDPASSWORD while the callback waits) and answers whether it did. The
// cursor then looks again, and asks again while the password is missing.
bool AskClientForPassword(void* userData, TDataCursor&) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  // The user data is the session and not a request context, because the cursor keeps this callback
  // for its whole life while contexts come and go. The request running now is found through
  // Current.
  auto* session = static_cast<TServerSession*>(userData);
  TRequestContext* current = session->Current;
  // Without a running request there is no client to ask, so the password counts as not supplied.
  if (current == nullptr) return false;
  TReplyItems items;
  // The first item of a callback is its kind: 0 asks for a password, 1 for a filter decision, 4
  // and 7 report progress and 8 reports a data loss.
  items.Number(0, 1);
  const std::string body = current->Callback(items, true);
  TRequestItems answer(body);
  const bool supplied = answer.Flag();
  answer.End();
  return supplied;
}

// The new cursor is closed and has no table yet; OpenCursor, CreateTable and the other table
// requests give it one. It is stored with its database's handle, which CloneCursor later reads
// back through OwnerOf.
void CreateCursor(TRequestContext& context, TRequestItems& in, TReplyItems& out) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  const std::int32_t database = in.Int32();
  in.End();
  // The cast gives null both for an unknown handle and for a database that is not a
  // TDataDirectory, so one test covers the two cases.
  auto* directory = dynamic_cast<TDataDirectory*>(context.Session.Databases.Find(database));
  if (!directory) RaiseEngineError(KIRI_REMOTEINVDB);
  auto cursor = std::make_unique<TDataCursor>(*directory);
  cursor->SetPasswordCallback(&context.Session, AskClientForPassword);
  out.Int32(context.Session.Cursors.Add(std::move(cursor), database));
}

// Remove does the lookup as well, and its false answer means the session holds no such cursor. An
// open cursor is accepted too, since nothing here asks for a closed one.
void FreeCursor(TRequestContext& context, TRequestItems& in, TReplyItems&) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  const std::int32_t handle = in.Int32();
  in.End();
  if (!context.Session.Cursors.Remove(handle)) RefuseHandle();
}

// The table state and the position go back in this same reply, so the client needs no second
// request before it can use the cursor.
void OpenCursor(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = CursorOf(context, in);
  const std::string name = in.Text();
  const bool exclusive = in.Flag();
  const bool readOnly = in.Flag();
  const bool inMemory = in.Flag();
  in.End();
  // Tested before the setters below, so that a refused request leaves an open cursor's name and
  // modes as they were.
  if (cursor.IsOpen()) cursor.CheckError(KIRI_TABLEOPEN);
  cursor.SetTableName(name);
  cursor.SetExclusive(exclusive);
  cursor.SetReadOnly(readOnly);
  cursor.SetInMemory(inMemory);
  cursor.Open();
  PutOpenReply(out, cursor);
}

// Takes the cursor through CursorOf, so closing one that is already closed is not refused as a bad
// handle.
void CloseCursor(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataCursor& cursor = CursorOf(context, in);
  in.End();
  cursor.Close();
}

// Reads the handle itself instead of calling OpenCursorOf, because the number is needed again for
// OwnerOf. The two refusals are the same as there.
void CloneCursor(TRequestContext& context, TRequestItems& in, TReplyItems& out) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  const std::int32_t handle = in.Int32();
  TDataCursor* cursor = context.Session.Cursors.Find(handle);
  if (!cursor || !cursor->IsOpen()) RefuseHandle();
  // The original is moved first, so that the clone is made from where the client stands and not
  // from where the server's cursor was left.
  FollowClient(*cursor, in);
  in.End();
  std::unique_ptr<TDataCursor> clone = cursor->Clone();
  // The callback is set on the clone too, with the session as its data, as CreateCursor does for a
  // new cursor.
  clone->SetPasswordCallback(&context.Session, AskClientForPassword);
  // Taken before the move below: the unique_ptr is empty afterwards, while the cursor itself lives
  // on in the session's table and is still needed for the reply.
  TDataCursor& made = *clone;
  // The clone belongs to the database of the cursor it was made from.
  const std::int32_t database = context.Session.Cursors.OwnerOf(handle);
  out.Int32(context.Session.Cursors.Add(std::move(clone), database));
  PutOpenReply(out, made);
}

// The client's position is taken over before the refresh, so the position sent back starts from
// the client's record.
void Refresh(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  in.End();
  cursor.Refresh();
  PutPosition(out, cursor);
}

// The setting stays on the cursor for later requests until another one changes it. It has nothing
// to do with the position, so neither the request nor the reply carries one.
void SuppressAutoInc(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  const bool on = in.Flag();
  in.End();
  cursor.SetSuppressAutoInc(on);
}

// --- Navigation -------------------------------------------------------------------------

void SetIndexName(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  // Must come before the switch, because the client's key is still in the layout of the old index
  // and its length is checked against that.
  FollowClient(cursor, in);
  const std::string name = in.Text();
  // A client asks for record-number order, which has no name, by the number 255 after the name.
  const bool naturalOrder = !in.AtEnd();
  // The number is read in the left operand, so it is consumed whatever the name is. An empty name
  // with 255 means natural order; an empty name with 3, or a name followed by 255, is refused.
  if (naturalOrder && (in.Number(1) != kNoIndex || !name.empty())) {
    throw EProtocolError("SETINDEXNAME: an index number other than natural order");
  }
  in.End();
  if (naturalOrder) {
    cursor.SwitchToIndex(kNoIndex);
  } else {
    cursor.SetIndexName(name);
  }
  // The index number goes ahead of the position, since the key in that position belongs to the
  // index now current.
  out.Number(cursor.GetCurrentIndex(), 1);
  PutPosition(out, cursor);
}

// Carries the steps that SETTOBEGIN and SETTOEND share, with the method to run passed in. Both
// targets are the same wherever the client stands, so no position items are read.
void Move(TRequestContext& context, TRequestItems& in, TReplyItems& out, void (TDataCursor::*move)()) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  in.End();
  (cursor.*move)();
  PutPosition(out, cursor);
}

// The record number says where to go by itself, so the request has no position items; the reply
// tells the client where the cursor ended up.
void SetToRecNo(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  const std::int32_t n = in.Int32();
  in.End();
  cursor.SetToRecNo(n);
  PutPosition(out, cursor);
}

// The client's position is followed even though a search follows, so an unsuccessful find leaves
// the cursor at a place that starts from the client's own. The reply has the found flag, the
// position and, if wanted, the record.
void Find(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  std::vector<std::uint8_t> key = KeyItem(in, cursor);
  // The unsigned type lets one comparison catch both ends: -1 becomes 4294967295 and fails the
  // upper limit below. That limit also has to hold before the count is narrowed to 16 bits.
  const std::uint32_t fieldCount = static_cast<std::uint32_t>(in.Int32());
  const bool nearest = in.Flag();
  const auto partial = static_cast<std::uint8_t>(in.Number(1));
  const bool wanted = in.Flag();
  in.End();
  if (fieldCount > kMaxIndexFields) throw EProtocolError("key field count");
  // Starts as zeros so that a find that writes nothing still sends a defined image.
  std::vector<std::uint8_t> record(cursor.GetRecordSize(), 0);
  const bool found = cursor.FindKey(true, key.data(), wanted ? record.data() : nullptr, partial, nearest,
                                    static_cast<std::uint16_t>(fieldCount));
  out.Flag(found);
  PutPosition(out, cursor);
  // Depends on the client's wish and not on the outcome, so the client knows how many items to
  // expect before it looks at the found flag.
  if (wanted) PutBytes(out, record.data(), record.size());
}

// The items come as start key, its count, end key, its count, and both keys are checked against
// the key length of the current index. The two counts share one range check, which also catches
// negative numbers.
void SetRange(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  std::vector<std::uint8_t> start = KeyItem(in, cursor);
  const std::uint32_t startCount = static_cast<std::uint32_t>(in.Int32());
  std::vector<std::uint8_t> end = KeyItem(in, cursor);
  const std::uint32_t endCount = static_cast<std::uint32_t>(in.Int32());
  in.End();
  if (startCount > kMaxIndexFields || endCount > kMaxIndexFields) throw EProtocolError("key field count");
  // A key of zeros is the client's "no bound".
  auto bound = [](const std::vector<std::uint8_t>& key) {
    // Looks at the whole padded buffer, which works because KeyItem pads with zeros. The pointer
    // returned points into start or end, and both live until the call below is done.
    return std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; }) ? nullptr : key.data();
  };
  cursor.SetRange(true, bound(start), static_cast<std::uint16_t>(endCount), bound(end),
                  static_cast<std::uint16_t>(startCount));
  PutPosition(out, cursor);
}

// The position is followed while the range is still in force, and the reply then gives the record
// number and count as they are without it.
void ResetRange(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  in.End();
  cursor.ResetRange();
  PutPosition(out, cursor);
}

// --- Records ----------------------------------------------------------------------------

void CloneCurRecord(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  in.End();
  std::vector<std::uint8_t> record(cursor.GetRecordSize(), 0);
  // The result goes into the reply instead of being raised, and the position and image follow
  // whatever it is. Only a result of 0 has BLOB items behind it.
  const TCursorResult result = cursor.CloneCurrentRecord(record.data());
  out.Number(result, 2);
  PutPosition(out, cursor);
  PutBytes(out, record.data(), record.size());
  if (result != 0) return;
  // The copy's BLOBs are open on this cursor; the client takes their contents.
  for (std::uint16_t position = 1; position <= cursor.GetFieldCount(); ++position) {
    // The BLOB items carry no field number: they come in field order, one size and contents pair
    // for each BLOB field that is not blank. The client has to apply the same rule to the record
    // image to match them up.
    if (cursor.GetFieldDescs()[position - 1u].Type() != eftBlob) continue;
    bool blank = true;
    // GetField needs somewhere to put the value, but just the blank flag is used here.
    std::uint8_t value[kFieldValueRoom] = {};
    cursor.GetField(position, record.data(), blank, value);
    if (blank) continue;
    std::int32_t size = 0;
    cursor.CheckError(cursor.GetBlobSize(position, record.data(), false, size));
    // A negative size would become a huge number when cast to size_t, so it counts as 0.
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(std::max(size, 0)));
    std::int32_t copied = 0;
    cursor.CheckError(cursor.GetBlob(position, record.data(), false, 0, size, contents.data(), copied));
    // The number of bytes really read is sent, and the contents are cut to it, so the two items
    // agree even if it is less than the size asked for.
    out.Int32(copied);
    PutBytes(out, contents.data(), static_cast<std::size_t>(copied));
  }
}

// The client sends its own record image, which serves as the buffer. If the read leaves it
// untouched, the client gets its own bytes back along with the result, unlike in ReadRecords,
// where a failed read sends zeros.
void GetCurRecord(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  std::vector<std::uint8_t> record = RecordImage(in, cursor);
  const bool lock = in.Flag();
  in.End();
  const TCursorResult result = cursor.GetCurrentRecord(record.data(), lock);
  out.Number(result, 2);
  PutPosition(out, cursor);
  PutBytes(out, record.data(), record.size());
}

// Every record is sent with its own result and position, so the client can stop at any record of
// the block and later tell the server where it stands. That is why requests after a block begin
// with FollowClient.
void ReadRecords(TRequestContext& context, TRequestItems& in, TReplyItems& out, bool forward) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  const std::int32_t count = in.Int32();
  in.End();
  // At least one record must be asked for, and at most 4096.
  if (count < 1 || count > kMaxBlockRecords) throw EProtocolError("record block count");
  std::vector<std::uint8_t> record(cursor.GetRecordSize(), 0);
  // The number of entries is not sent. If 10 records are asked for and 3 remain, the reply has
  // three entries with result 0 and a fourth with the failing result, and ends there.
  for (std::int32_t i = 0; i < count; ++i) {
    const TCursorResult result = forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
    out.Number(result, 2);
    PutPosition(out, cursor);
    // The buffer is reused from one step to the next, so without this a failing step could send
    // the previous record's bytes again.
    if (result != 0) std::fill(record.begin(), record.end(), 0);
    PutBytes(out, record.data(), record.size());
    // Tested after the entry is written, so the reply holds at least one entry however large the
    // records are.
    if (result != 0 || out.Body.size() > kBlockReplyRoom) break;
  }
}

// Unlike ReadRecords it sends one result and one position for the whole block, with the images
// packed one behind the other. A count of 0 is accepted and sends an empty block.
void ReadRecordBlock(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  std::int32_t count = in.Int32();
  in.End();
  // The sign is tested first, so the product is formed from a count that is not negative. With
  // records of 8192 bytes, 2048 of them come to exactly 16777216 bytes and pass, while 2049 are
  // refused.
  if (count < 0 || count > kMaxBlockRecords ||
      static_cast<std::size_t>(count) * cursor.GetRecordSize() > kBlockReplyRoom) {
    throw EProtocolError("record block count");
  }
  std::vector<std::uint8_t> records(static_cast<std::size_t>(count) * cursor.GetRecordSize(), 0);
  const TCursorResult result = cursor.ReadRecordBlock(count, records.data());
  out.Number(result, 2);
  PutPosition(out, cursor);
  // Count and images are written from the count as it stands after the read, so the number sent
  // and the bytes behind it agree.
  out.Int32(count);
  PutBytes(out, records.data(), static_cast<std::size_t>(count) * cursor.GetRecordSize());
}

// The bookmark itself is the new position, so the client's old one is not sent. Whether the cursor
// got there comes back as a flag ahead of the position.
void SetToBookmark(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  std::vector<std::uint8_t> bookmark = ExactBytes(in, cursor.GetPositionKeyLength());
  const bool nearest = in.Flag();
  const bool noCheck = in.Flag();
  in.End();
  // Enlarged after the exact length check, so that the padding cannot hide an item of the wrong
  // size.
  bookmark.resize(kMaxKeyLength, 0);
  out.Flag(cursor.SetToBookmark(bookmark.data(), nearest, noCheck));
  PutPosition(out, cursor);
}

// Both cursors must stand where the client's stand before the first is set to the second. If the
// two handles name the same cursor, the second set of position items is the one that holds.
void SetToCursor(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  TDataCursor& other = OpenCursorOf(context, in);
  FollowClient(other, in);
  in.End();
  out.Number(cursor.SetToCursor(other), 2);
  PutPosition(out, cursor);
}

// The image still holds BLOB handles when it arrives, so the postings are applied between reading
// it and appending it. They are the last items, which is why End comes after them and not before.
void AppendRecord(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  std::vector<std::uint8_t> record = RecordImage(in, cursor);
  const bool reposition = in.Flag();
  ApplyPostingItems(context, cursor, in, record);
  in.End();
  cursor.AppendRecord(record.data(), reposition);
  PutPosition(out, cursor);
}

// No key of the record is passed to the cursor, so what is changed depends on its position;
// following the client first makes that the record the client is on. BLOB contents are written
// before the record, as in AppendRecord.
void ModifyRecord(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  std::vector<std::uint8_t> record = RecordImage(in, cursor);
  const bool unlock = in.Flag();
  const bool reposition = in.Flag();
  ApplyPostingItems(context, cursor, in, record);
  in.End();
  cursor.ModifyRecord(record.data(), unlock, reposition);
  PutPosition(out, cursor);
}

// The record to delete is found by position as in ModifyRecord, and the client's image is passed
// along. It is const here because there are no postings to apply to it.
void DeleteRecord(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  const std::vector<std::uint8_t> record = RecordImage(in, cursor);
  const bool reposition = in.Flag();
  in.End();
  cursor.DeleteRecord(record.data(), reposition);
  PutPosition(out, cursor);
}

// Works on the state this cursor already has on the server, so the request holds just the handle
// and the reply is empty.
void CancelRecord(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  in.End();
  cursor.CancelRecord();
}

// The record to unlock is named by its number, not by the position, although the position is
// followed as well. Nothing is sent back.
void WriteUnlockRecord(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  const std::int32_t number = in.Int32();
  in.End();
  cursor.UnlockRecord(number);
}

// The flags are read into an array in a loop because their order matters. Five in.Flag() calls as
// arguments of one call could be evaluated in any order.
void FlushBuffers(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  bool flags[5];
  for (bool& flag : flags) flag = in.Flag();
  in.End();
  cursor.FlushBuffers(flags[0], flags[1], flags[2], flags[3], flags[4]);
}

// --- BLOBs ------------------------------------------------------------------------------

void OpenBlob(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  const auto field = static_cast<std::uint16_t>(in.Number(2));
  std::vector<std::uint8_t> record = RecordImage(in, cursor);
  const auto mode = static_cast<std::uint8_t>(in.Number(1));
  const bool physical = in.Flag();
  const bool autoRelease = in.Flag();
  in.End();
  // These two modes are the ones taken; another value ends the request before the cursor is
  // touched.
  if (mode != kBlobOpenRead && mode != kBlobOpenWrite) throw EProtocolError("BLOB open mode");
  // The flag decides what the field number means: a field of the table itself or a field of this
  // cursor. The same flag has to go to OpenBlob and GetBlob below, or they would work on another
  // field.
  const TFieldDesc desc = physical ? cursor.GetTableFieldDesc(field) : cursor.GetFieldDesc(field);
  if (desc.Type() != eftBlob) {
    // Sent as the result of the call instead of being raised, so the client reads it where it
    // reads OpenBlob's own codes. The reply ends after it.
    out.Number(KIRI_NOTABLOB, 2);
    return;
  }
  // Has to be read before OpenBlob, which puts the handle of the open BLOB in these same bytes of
  // the image. Afterwards it could not be told whether the field had a stored BLOB.
  const std::int32_t stored = filebytes::GetI32(record.data() + desc.Offset() + 1);
  std::int32_t size = 0;
  const std::uint16_t result = cursor.OpenBlob(field, record.data(), false, physical, autoRelease, mode, size);
  out.Number(result, 2);
  if (result != 0) return;
  // The image goes back because it has changed: the client needs the handle in it to name this
  // BLOB in later postings.
  PutBytes(out, record.data(), record.size());
  // The field had no stored BLOB, so there are no contents to send and the reply ends with the
  // record image.
  if (stored == 0) return;
  std::vector<std::uint8_t> contents(static_cast<std::size_t>(std::max(size, 0)));
  std::int32_t copied = 0;
  cursor.CheckError(cursor.GetBlob(field, record.data(), physical, 0, size, contents.data(), copied));
  out.Int32(copied);
  PutBytes(out, contents.data(), static_cast<std::size_t>(copied));
}

// The image tells the cursor which BLOB is meant through the handle in its field. It is not sent
// back; the reply is just the result, which is not raised as an error.
void FreeBlob(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  const auto field = static_cast<std::uint16_t>(in.Number(2));
  std::vector<std::uint8_t> record = RecordImage(in, cursor);
  const bool physical = in.Flag();
  const bool passOn = in.Flag();
  in.End();
  out.Number(cursor.FreeBlob(field, record.data(), physical, passOn), 2);
}

// A closed cursor is accepted and nothing is done, so a client that frees its BLOBs after closing
// gets no error.
void FreeAllBlobs(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataCursor& cursor = CursorOf(context, in);
  const bool all = in.Flag();
  in.End();
  if (cursor.IsOpen()) cursor.FreeAllBlobs(all, false);
}

// --- Table operations -------------------------------------------------------------------

// A table definition's items from the language id to the full-text settings
// (the stop words go to the list, which the definition then points to).
void ReadDefinitionItems(TRequestItems& in, TTableDefinition& definition, TStringList& stopWords) {
  definition.LanguageId = static_cast<TLanguageId>(in.Number(2));
  definition.SortId = static_cast<TSortId>(in.Number(2));
  definition.UserMajorVersion = static_cast<std::uint16_t>(in.Number(2));
  definition.UserMinorVersion = static_cast<std::uint16_t>(in.Number(2));
  definition.Encrypted = in.Flag();
  definition.Password = in.Text();
  definition.Description = in.Text();
  definition.BlobBlockSize = static_cast<std::uint16_t>(in.Number(2));
  const auto fieldCount = static_cast<std::uint16_t>(in.Number(2));
  // Tested before the resize, so that a count above the limit does not allocate anything.
  if (fieldCount > kMaxFieldCount) throw EProtocolError("field count");
  definition.Fields.resize(fieldCount);
  for (TFieldDesc& field : definition.Fields) {
    const std::vector<std::uint8_t> bytes = ExactBytes(in, kFieldDescSize);
    std::copy(bytes.begin(), bytes.end(), field.Bytes.begin());
  }
  definition.SecondaryCount = static_cast<std::uint8_t>(in.Number(1));
  if (definition.SecondaryCount > kMaxSecondaryIndexes) throw EProtocolError("index count");
  // Runs up to and including the count, because slot 0 is sent ahead of the secondary indexes: a
  // count of 3 reads four descriptors, into slots 0 to 3.
  for (std::size_t i = 0; i <= definition.SecondaryCount; ++i) {
    const std::vector<std::uint8_t> bytes = ExactBytes(in, kIndexDescSize);
    std::copy(bytes.begin(), bytes.end(), definition.Indexes[i].Bytes.begin());
  }
  // The text index has a fixed slot of its own and is sent whatever the secondary count is.
  const std::vector<std::uint8_t> text = ExactBytes(in, kIndexDescSize);
  std::copy(text.begin(), text.end(), definition.Indexes[kTextIndex].Bytes.begin());
  const std::int32_t words = in.Int32();
  // Each word is taken to need at least 4 bytes, so 100 words call for 400 bytes still unread.
  // That stops a large count in a short request before the loop begins. Negative counts pass on
  // purpose; see below.
  if (words > kMaxStopWords || (words >= 0 && static_cast<std::size_t>(words) * 4 > in.Remaining())) {
    throw EProtocolError("stop-word count");
  }
  for (std::int32_t i = 0; i < words; ++i) stopWords.Add(in.Text());
  // A negative count means that no list was given, which differs from a count of 0, an empty list.
  // The definition points to the caller's list, so that list must stay alive for as long as the
  // definition is used.
  definition.StopWords = words >= 0 ? &stopWords : nullptr;
  definition.SpaceChars = TextToCharSet(in.Text());
  definition.IncludeChars = TextToCharSet(in.Text());
}

// The whole definition is read and checked before the cursor is changed. The table is created but
// not opened, and the reply is empty.
void CreateTable(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataCursor& cursor = CursorOf(context, in);
  const std::string name = in.Text();
  const bool inMemory = in.Flag();
  const bool temporary = in.Flag();
  TTableDefinition definition;
  TStringList stopWords;
  ReadDefinitionItems(in, definition, stopWords);
  definition.NoPrimaryKeyAllowed = in.Flag();
  definition.Overwrite = in.Flag();
  in.End();
  if (cursor.IsOpen()) cursor.CheckError(KIRI_TABLEOPEN);
  // The client checked its own cursor's exclusivity; creating needs it here too.
  const bool exclusive = cursor.IsExclusive();
  cursor.SetTableName(name);
  cursor.SetInMemory(inMemory);
  cursor.SetTemporary(temporary);
  cursor.SetExclusive(true);
  try {
    cursor.CreateTable(definition);
  } catch (...) {
    // Without this a failed creation would leave the cursor exclusive, and a later table operation
    // on it would run in a mode its client never asked for.
    cursor.SetExclusive(exclusive);
    throw;
  }
  cursor.SetExclusive(exclusive);
}

// The data-loss questions and the progress go to the client; the reply says
// whether the restructure ran to its end and, when a loss stopped it, that
// loss's error (the client raises it when it has no handler to ask).
void RestructureTable(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = CursorOf(context, in);
  const std::string name = in.Text();
  const bool inMemory = in.Flag();
  TTableDefinition definition;
  TStringList stopWords;
  ReadDefinitionItems(in, definition, stopWords);
  definition.NoPrimaryKeyAllowed = in.Flag();
  // Read here and not in ReadDefinitionItems because a creation does not send it.
  definition.LastAutoInc = in.Int32();
  const bool noBackup = in.Flag();
  in.Flag();  // the two flags only a server reads: no meaning here
  in.Flag();
  in.End();
  if (cursor.IsOpen()) cursor.CheckError(KIRI_TABLEOPEN);
  // The client checked its own cursor's exclusivity; restructuring needs it here too.
  const bool exclusive = cursor.IsExclusive();
  cursor.SetTableName(name);
  cursor.SetInMemory(inMemory);
  cursor.SetExclusive(true);
  // Declared outside the try block, because the event handlers write to it while the restructure
  // runs and the reply reads it after they are gone.
  TForwardedEvents::TStoppingLoss stopped;
  bool completed = false;
  try {
    // Its scope is the try block, so the handlers are off the cursor before the reply is written,
    // and before the catch block runs if the restructure throws.
    TForwardedEvents events(context, cursor, &stopped);
    completed = cursor.RestructureTable(definition, noBackup);
  } catch (...) {
    cursor.SetExclusive(exclusive);
    throw;
  }
  cursor.SetExclusive(exclusive);
  out.Flag(completed);
  if (completed) return;
  // The code is 0 when the restructure stopped without a noted loss, and both texts are then
  // empty. These three items follow just after a false flag; a finished restructure replies with
  // the flag alone.
  out.Number(stopped.Code, 2);
  out.Text(stopped.Field.substr(0, 255));
  out.Text(stopped.Index.substr(0, 255));
}

// Table name and in-memory option on a closed cursor.
TDataCursor& ClosedTableCursor(TRequestContext& context, TRequestItems& in) {
  TDataCursor& cursor = CursorOf(context, in);
  const std::string name = in.Text();
  const bool inMemory = in.Flag();
  // Tested before the name is set, so an open cursor keeps its table. The caller reads what is
  // left of the request and calls End itself, as RenameTable still has a new name to take.
  if (cursor.IsOpen()) cursor.CheckError(KIRI_TABLEOPEN);
  cursor.SetTableName(name);
  cursor.SetInMemory(inMemory);
  return cursor;
}

void DeleteTable(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataCursor& cursor = ClosedTableCursor(context, in);
  in.End();
  cursor.DeleteTable();
}

// The old name comes from the shared items and is set on the cursor. The new name is compared with
// its own bare form, so any part that ExtractBareFileName would strip makes the request fail
// before the rename.
void RenameTable(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataCursor& cursor = ClosedTableCursor(context, in);
  const std::string newName = in.Text();
  in.End();
  // A new name with a folder would move the table out of its database.
  if (ExtractBareFileName(newName) != newName) RaiseEngineError(KIRI_REMOTEINVREQUEST);
  cursor.RenameTable(newName);
}

// Reads the header without opening the cursor, so the client can look at a table's data before it
// decides how to open it.
void GetDataHeader(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = ClosedTableCursor(context, in);
  in.End();
  const std::array<std::uint8_t, kDatHeaderSize> header = cursor.GetDataHeader();
  out.DataHeader(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
}

// The client's position does not matter, since no record is left; the reply gives it the new
// position and counters.
void EmptyTable(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  in.End();
  cursor.EmptyTable();
  PutPosition(out, cursor);
}

// --- Full text --------------------------------------------------------------------------

void TextIndexParams(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  // The reply has the same parts in the same order as the end of ReadDefinitionItems: word count,
  // words, space characters, include characters. Here the count is never negative.
  TDataCursor& cursor = OpenCursorOf(context, in);
  in.End();
  const TLanguageStringList& words = cursor.GetStopWords();
  out.Int32(words.Count());
  for (int i = 0; i < words.Count(); ++i) out.Text(words.Strings(i).substr(0, 255));
  out.Text(CharSetToText(cursor.GetSpaceChars()));
  out.Text(CharSetToText(cursor.GetIncludeChars()));
}

// --- Index maintenance ------------------------------------------------------------------

void AddSecondaryIndex(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  const std::vector<std::uint8_t> bytes = ExactBytes(in, kIndexDescSize);
  const bool passThrough = in.Flag();
  in.End();
  TIndexDesc desc;
  std::copy(bytes.begin(), bytes.end(), desc.Bytes.begin());
  // Lives until the end of the function, so index progress reaches the client during the build. No
  // struct for a stopping loss is given, as this reply has no place for one.
  TForwardedEvents events(context, cursor);
  cursor.AddSecondaryIndex(desc, passThrough);
  PutPosition(out, cursor);
}

void DeleteIndex(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  FollowClient(cursor, in);
  const std::string name = in.Text();
  const bool remove = in.Flag();
  in.End();
  cursor.DeleteIndex(name, remove);
  // Sent because the deleted index may have been the current one. It goes ahead of the position,
  // whose key belongs to the index named here.
  out.Number(cursor.GetCurrentIndex(), 1);
  PutPosition(out, cursor);
}

// --- Filters ----------------------------------------------------------------------------

// A tree from the client names its columns by the table's field numbers; each
// must be a field of the table of its own type. The columns then answer
// full-text questions through this cursor.
void BindFilterColumns(TDataCursor& cursor, TExpToken* node) {
  // Walks the whole tree, including the arguments of a node; an absent child simply ends that
  // branch. It must run before the filter is added, since it is the check on field numbers the
  // client sent.
  if (node == nullptr) return;
  if (node->Kind == nkColumn) {
    const TDataTable& table = *cursor.GetTable();
    // The range is checked before the descriptor is fetched with the number. Field numbers start
    // at 1, so 0 is refused as well.
    if (node->FieldNo < 1 || node->FieldNo > table.GetFieldCount()) throw EProtocolError("filter column");
    TFieldDesc desc;
    table.GetFieldDesc(node->FieldNo, desc);
    // A column whose stated type differs from the table's would have its bytes read as the wrong
    // kind of value.
    if (desc.Type() != node->DataType) throw EProtocolError("filter column type");
    node->ColumnCursor = &cursor;
  }
  BindFilterColumns(cursor, node->Left);
  BindFilterColumns(cursor, node->Right);
  for (TExpToken* argument : node->Arguments) BindFilterColumns(cursor, argument);
}

// Frees the tree if a check throws between reading it and handing it to the filter. A null pointer
// means that there is nothing to free.
struct TTreeGuard {
  TExpToken* Tree = nullptr;
  ~TTreeGuard() {
    if (Tree) ReleaseExpressionTree(Tree);
  }
};

// The evaluate-last, cost-based and (from clients that send it) estimate-counts flags.
struct TFilterFlags {
  bool EvaluateLast = false;
  bool CostBased = false;
  // Stays false for clients that do not send it.
  bool EstimateCounts = false;
};

// Calls End itself, so the flags must be the last items and callers have to read everything else
// first. The optional third flag is recognised by there being something left to read.
TFilterFlags ReadFilterFlags(TRequestItems& in) {
  TFilterFlags flags;
  flags.EvaluateLast = in.Flag();
  flags.CostBased = in.Flag();
  if (!in.AtEnd()) flags.EstimateCounts = in.Flag();
  in.End();
  return flags;
}

// The counter belongs to the session, so filters of different cursors get different handles.
// FilterChange takes 0 to mean all filters, so the counter must not hand out 0.
std::int32_t NumberFilter(TRequestContext& context, TFilter& filter) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  filter.RemoteHandle = context.Session.NextFilterHandle++;
  return filter.RemoteHandle;
}

void AddExprFilter(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  const std::int32_t size = in.Int32();
  const std::string_view bytes = in.Bytes();
  // A size of 0 is refused too, because a filter of this kind needs a tree.
  if (size <= 0 || bytes.size() != static_cast<std::size_t>(size)) throw EProtocolError("filter tree size");
  in.Flag();  // owns expression: the server's copy is always the filter's own
  const TFilterFlags flags = ReadFilterFlags(in);
  // Tested before the tree is built, so a cursor that is already full does no work for nothing.
  if (cursor.GetFilters().size() >= TDataCursor::kMaxFilters) cursor.CheckError(KIRI_INTERNALLIMIT);
  TTreeGuard tree;
  DeserializeExpressionTree(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), tree.Tree);
  BindFilterColumns(cursor, tree.Tree);
  TExpToken* given = tree.Tree;
  // The guard lets go before AddFilter is called, because the true passed there makes the filter
  // the tree's owner. Were both to keep it, the tree would be released twice.
  tree.Tree = nullptr;
  TFilter* filter = cursor.AddFilter(nullptr, std::nullopt, given, true, nullptr, flags.EvaluateLast,
                                     flags.EstimateCounts, flags.CostBased, false, false);
  out.Int32(NumberFilter(context, *filter));
  // Sent for expression filters; the reply to AddCallbackFilter ends with the handle.
  out.Number(filter->OptimizeLevel, 1);
}

void AddCallbackFilter(TRequestContext& context, TRequestItems& in, TReplyItems& out) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  TDataCursor& cursor = OpenCursorOf(context, in);
  const TFilterFlags flags = ReadFilterFlags(in);
  // The lambda keeps the session and not the context, because the filter stays on the cursor after
  // this request and its context have ended.
  TServerSession* session = &context.Session;
  // Asked during whichever request of the session evaluates the filter.
  auto ask = [session](void*, TDataCursor& on, const std::uint8_t* record,
                       std::int32_t number) KIRI_NO_THREAD_SAFETY_ANALYSIS {
    TRequestContext* current = session->Current;
    // With no request running there is nobody to ask, and the record counts as not passing.
    if (current == nullptr) return false;
    TReplyItems items;
    items.Number(1, 1);
    // The image is as long as a record of the cursor that evaluates the filter, which is handed in
    // with each call. Each evaluated record costs one exchange with the client.
    PutBytes(items, record, on.GetRecordSize());
    items.Int32(number);
    const std::string body = current->Callback(items, true);
    TRequestItems answer(body);
    const bool passes = answer.Flag();
    answer.End();
    return passes;
  };
  TFilter* filter = cursor.AddFilter(nullptr, std::nullopt, nullptr, false, ask, flags.EvaluateLast,
                                     flags.EstimateCounts, flags.CostBased, false, false);
  out.Int32(NumberFilter(context, *filter));
}

// DROPFILTER, ACTIVATEFILTER, DEACTIVATEFILTER: the client's position, then the
// filter's handle (0 for every filter of the cursor).
void FilterChange(TRequestContext& context, TRequestItems& in, TReplyItems& out,
                  void (TDataCursor::*change)(TFilter*)) {
  TDataCursor& cursor = OpenCursorOf(context, in);
  // Comes before the filter change, so the cursor starts from the client's record when the set of
  // visible records changes.
  FollowClient(cursor, in);
  const std::int32_t handle = in.Int32();
  in.End();
  TFilter* filter = nullptr;
  if (handle != 0) {
    // Searches this cursor's filters alone, so the handle of a filter on another cursor of the
    // session is refused like an unknown one.
    for (const auto& each : cursor.GetFilters())
      if (each->RemoteHandle == handle) filter = each.get();
    if (filter == nullptr) cursor.CheckError(KIRI_NOSUCHFILTER);
  }
  (cursor.*change)(filter);
  PutPosition(out, cursor);
}

}  // namespace

// Makes the table state layout available outside this file's unnamed namespace, so other requests
// that send it stay in step with OpenCursor.
void PutCursorTableState(TReplyItems& out, const TDataTable& table) { PutTableState(out, table); }

// The same for the position items, whose order FollowClient and the client depend on.
void PutCursorPosition(TReplyItems& out, TDataCursor& cursor) { PutPosition(out, cursor); }

// Ties each request code to its handler. The codes that share one function, such as next and
// prior, are registered through small lambdas that add the missing argument, so that what is
// registered takes the usual three parameters.
void RegisterCursorRequests(TRequestRegistry& registry) {
  registry.Register(REQUEST_CREATECURSOR, CreateCursor);
  registry.Register(REQUEST_OPENCURSOR, OpenCursor);
  registry.Register(REQUEST_CLOSECURSOR, CloseCursor);
  registry.Register(REQUEST_CLONECURSOR, CloneCursor);
  registry.Register(REQUEST_FREECURSOR, FreeCursor);
  registry.Register(REQUEST_REFRESH, Refresh);
  registry.Register(REQUEST_SUPPRESSAUTOINC, SuppressAutoInc);
  registry.Register(REQUEST_SETINDEXNAME, SetIndexName);
  registry.Register(REQUEST_SETTOBEGIN, [](TRequestContext& c, TRequestItems& in, TReplyItems& out) {
    Move(c, in, out, &TDataCursor::SetToBegin);
  });
  registry.Register(REQUEST_SETTOEND, [](TRequestContext& c, TRequestItems& in, TReplyItems& out) {
    Move(c, in, out, &TDataCursor::SetToEnd);
  });
  registry.Register(REQUEST_SETTORECNO, SetToRecNo);
  registry.Register(REQUEST_FIND, Find);
  registry.Register(REQUEST_SETRANGE, SetRange);
  registry.Register(REQUEST_RESETRANGE, ResetRange);
  registry.Register(REQUEST_GETCURRECORD, GetCurRecord);
  registry.Register(REQUEST_CLONECURRECORD, CloneCurRecord);
  registry.Register(REQUEST_GETNEXTRECORD, [](TRequestContext& c, TRequestItems& in, TReplyItems& out) {
    ReadRecords(c, in, out, true);
  });
  registry.Register(REQUEST_GETPRIORRECORD, [](TRequestContext& c, TRequestItems& in, TReplyItems& out) {
    ReadRecords(c, in, out, false);
  });
  registry.Register(REQUEST_READRECORDBLOCK, ReadRecordBlock);
  registry.Register(REQUEST_SETTOBOOKMARK, SetToBookmark);
  registry.Register(REQUEST_SETTOCURSOR, SetToCursor);
  registry.Register(REQUEST_APPENDRECORD, AppendRecord);
  registry.Register(REQUEST_MODIFYRECORD, ModifyRecord);
  registry.Register(REQUEST_DELETERECORD, DeleteRecord);
  registry.Register(REQUEST_CANCELRECORD, CancelRecord);
  registry.Register(REQUEST_WRITEUNLOCKRECORD, WriteUnlockRecord);
  registry.Register(REQUEST_FLUSHBUFFERS, FlushBuffers);
  registry.Register(REQUEST_OPENBLOB, OpenBlob);
  registry.Register(REQUEST_FREEBLOB, FreeBlob);
  registry.Register(REQUEST_FREEALLBLOBS, FreeAllBlobs);
  registry.Register(REQUEST_CREATETABLE, CreateTable);
  registry.Register(REQUEST_RESTRUCTURETABLE, RestructureTable);
  registry.Register(REQUEST_DELETETABLE, DeleteTable);
  registry.Register(REQUEST_RENAMETABLE, RenameTable);
  registry.Register(REQUEST_GETDATAHEADER, GetDataHeader);
  registry.Register(REQUEST_EMPTYTABLE, EmptyTable);
  registry.Register(REQUEST_TEXTINDEXPARAMS, TextIndexParams);
  registry.Register(REQUEST_ADDSECONDARYINDEX, AddSecondaryIndex);
  registry.Register(REQUEST_DELETEINDEX, DeleteIndex);
  registry.Register(REQUEST_ADDEXPRFILTER, AddExprFilter);
  registry.Register(REQUEST_ADDCALLBACKFILTER, AddCallbackFilter);
  registry.Register(REQUEST_DROPFILTER, [](TRequestContext& c, TRequestItems& in, TReplyItems& out) {
    FilterChange(c, in, out, &TDataCursor::DropFilter);
  });
  registry.Register(REQUEST_ACTIVATEFILTER, [](TRequestContext& c, TRequestItems& in, TReplyItems& out) {
    FilterChange(c, in, out, &TDataCursor::ActivateFilter);
  });
  registry.Register(REQUEST_DEACTIVATEFILTER, [](TRequestContext& c, TRequestItems& in, TReplyItems& out) {
    FilterChange(c, in, out, &TDataCursor::DeactivateFilter);
  });
}

}  // namespace kiri::server
