// The remote form of the cursor: each operation of a cursor of a remote session
// is one request to the database server, whose cursor of the same handle runs
// it, and one reply. Framing, compression and the connection are the session's
// channel (RemoteClient.h); this file builds the cursor's requests and reads
// their replies.
//
// Every cursor request starts with the server's cursor handle (4). Most carry
// the position items next: the current key (the record number, 4 bytes, in
// natural order, else the current index's key), AtBeginning (1), AtEnd (1), so
// that the server stands where the client stands. Most replies end with the
// reply position items: position (4), record number (4), record count (4), the
// table's counters (record slots 4, last auto-increment 4, write stamp 8, index
// record count 4), the current key, AtBeginning (1), AtEnd (1).
//
// A next-record or prior-record request asks for RecordsPerBlock records; the
// whole reply is held and serves further moves in the same direction until
// its groups are used up or a request that may move the cursor is sent (the
// kept request header tells).
//
// Every item read from a reply is checked against the room it fills; a reply
// shorter than its items, or an item of the wrong size, raises 15002.
//
// BLOBs (servers from 3.11 on): opening sends the record and receives the
// contents once; reads and writes work on the cursor's buffer; the contents of
// modified BLOBs travel with the record change that posts them. The record
// images a request carries name each open BLOB by the server's handle.
// Servers before 3.11 keep the open BLOBs: opening, reading, writing,
// truncating, the size and freeing are each a request, and the record change
// carries no BLOB contents.

#include <algorithm>
#include <cstring>

#include "db/engine/DataCursor.h"
#include "db/engine/FileBytes.h"
#include "db/engine/RemoteCodes.h"
#include "db/engine/RemoteProtocol.h"
#include "db/support/EngineError.h"

namespace kiri {

namespace {

// Requests that never move the cursor leave the kept header alone.
bool LeavesKeptHeader(std::uint16_t code) {
  // The listed codes leave the kept header as it was, so a held block stays usable after them. The
  // callback answer has to be among them: it is sent in the middle of a next-record exchange, and
  // if it replaced the header, the block that then arrives would no longer match its request and
  // the following move would ask the server again.
  switch (code) {
    case REQUEST_CLONECURSOR:
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_TABLEISLOCKED:
    case REQUEST_RECORDISLOCKED:
    case REQUEST_CALLBACKRESPONSE:
    case REQUEST_TEXTINDEXPARAMS:
      return true;
    default:
      // These codes stand by number, with both ends of each range included. A code that can move
      // the cursor must not fall in here, or moves would go on being served from a block that
      // belongs to the old position.
      return (code >= 41 && code <= 45) || (code >= 61 && code <= 70) || (code >= 83 && code <= 85);
  }
}

// Record blocks asked for at once at most (the server holds to the same bound).
constexpr std::int32_t kMaxRecordsPerRequest = 4096;

// Marked noreturn, so callers can use the checked value after the call without an else branch. It
// also serves for values that are out of range, such as an index number the table does not have.
[[noreturn]] void RaiseShortReply() { RaiseEngineError(KIRI_UNCOMPRESS); }

// ReplyItem and ReadHeldItem bound an item only from above, so a shorter one gets through them.
// The size test here keeps GetI32 from reading past the item's end.
std::int32_t I32Of(const std::string& item) {
  if (item.size() != 4) RaiseShortReply();
  return filebytes::GetI32(reinterpret_cast<const std::uint8_t*>(item.data()));
}

std::uint16_t U16Of(const std::string& item) {
  if (item.size() != 2) RaiseShortReply();
  return filebytes::GetU16(reinterpret_cast<const std::uint8_t*>(item.data()));
}

// Any value other than zero counts as true; only the item's size is checked.
bool FlagOf(const std::string& item) {
  if (item.size() != 1) RaiseShortReply();
  return item[0] != 0;
}

// The cursor's current request and reply as the BLOB storage writes and reads them.
class TCursorBlobItems final : public TBlobRequestItems {
 public:
  // Keeps a reference to the cursor, so the cursor must outlive this object and the storage built
  // on it.
  explicit TCursorBlobItems(TDataCursor& cursor) : Cursor(cursor) {}
  std::int64_t GetServerVersion() const override { return Cursor.GetServerVersion(); }
  void WriteRequestItem(const void* data, std::int32_t length) override {
    Cursor.GetSession().WriteRequestItem(data, length);
  }
  // Takes the next unread item of the session's reply, of whatever size. The storage therefore has
  // to be called when the cursor has read exactly the items that come before the BLOB's.
  std::string ReadReplyItem() override {
    std::string item;
    Cursor.GetSession().ReadReplyItem(item);
    return item;
  }

 private:
  TDataCursor& Cursor;
};

// Ties the remote BLOB storage to one cursor, so that a buffer's Load and Save read from and write
// to whichever request and reply of that cursor is current.
class TCursorRemoteStorage final : public TBlobStorage {
 public:
  explicit TCursorRemoteStorage(TDataCursor& cursor) : Items(cursor), Storage(Items) {}
  void Load(TBlobBuffer& buffer) override { Storage.Load(buffer); }
  void Save(TBlobBuffer& buffer) override { Storage.Save(buffer); }
  void FreeBlocks(TBlobBuffer& buffer) override { Storage.FreeBlocks(buffer); }

 private:
  // Declared before Storage because members are initialised in declaration order and Storage is
  // constructed from Items.
  TCursorBlobItems Items;
  TRemoteBlobStorage Storage;
};

}  // namespace

// The storage refers back to this cursor, so it must not be used after the cursor is gone.
std::unique_ptr<TBlobStorage> TDataCursor::MakeRemoteBlobStorage() {
  return std::make_unique<TCursorRemoteStorage>(*this);
}

// --- Requests ---------------------------------------------------------------------------

void TDataCursor::BeginCursorRequest(std::uint16_t code, bool positionItems) {
  TDataSession& session = GetSession();
  // Callers append their own items after this in the order the server expects, then call
  // RemoteCall or RemoteExchange, which finishes and sends the request.
  session.CheckConnected();
  // The code is set before BeginRequest wherever a request is built here; keep that order.
  session.SetRequestCode(code);
  session.BeginRequest();
  PutRequestNumber(static_cast<std::uint32_t>(ServerCursor), 4);
  // While moves are served from a held block, the client's position changes without the server
  // hearing of it. These items bring the server's cursor from the end of that block back to the
  // record the client is on.
  if (positionItems) {
    const std::vector<std::uint8_t> key = GetBookmark();
    PutRequestBytes(key.data(), key.size());
    PutRequestNumber(AtBof ? 1 : 0, 1);
    PutRequestNumber(AtEof ? 1 : 0, 1);
  }
}

// Writes the low width bytes, lowest first: 258 with width 2 goes out as 02 01. Width must not
// exceed 8, the size of the local array. Callers cast signed values to 32 bits unsigned first, so
// -1 with width 4 becomes four bytes of FF.
void TDataCursor::PutRequestNumber(std::uint64_t value, std::int32_t width) {
  std::uint8_t bytes[8];
  for (std::int32_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  GetSession().WriteRequestItem(bytes, width);
}

void TDataCursor::PutRequestBytes(const void* data, std::size_t size) {
  GetSession().WriteRequestItem(data, static_cast<std::int32_t>(size));
}

void TDataCursor::PutRequestText(std::string_view text) { GetSession().WriteRequestText(text); }

// Works on a copy, so the caller's record keeps this client's own BLOB handles while the request
// carries the server's. A null record is sent as RecordSize zero bytes, which keeps the item's
// size the same.
void TDataCursor::PutRequestImage(const std::uint8_t* record) {
  std::vector<std::uint8_t> image(RecordSize, 0);
  if (record) std::memcpy(image.data(), record, RecordSize);
  for (const TFieldDesc& desc : FieldDescs) {
    if (desc.Type() != eftBlob) continue;
    // The BLOB reference begins one byte after the field's offset, here as in the other methods
    // that read or write it.
    std::uint8_t* value = image.data() + desc.Offset() + 1;
    // A value that is no open buffer of this client goes out as it stands. That covers stored
    // references, and also the handles of servers that keep the BLOBs, since those are already the
    // server's own.
    if (const TBlobBuffer* blob = OpenBlobs.FindBuffer(filebytes::GetI32(value))) {
      filebytes::PutI32(value, blob->RemoteHandle);
    }
  }
  PutRequestBytes(image.data(), image.size());
}

// Must run between BeginCursorRequest and RemoteCall, as the last part of the request: the buffers
// write themselves into the request being built.
void TDataCursor::PutPostingItems() {
  // Older servers kept the BLOBs and posted them themselves.
  if (KeepsBlobsOnServer()) return;
  // The buffers are gathered first because their number goes ahead of their contents. With three
  // BLOBs open and two modified, the items are the number 2 and then two saved buffers; with none
  // modified, a 0 is still sent.
  std::vector<TBlobBuffer*> modified;
  for (const auto& entry : OpenBlobs.GetList().GetEntries()) {
    if (entry.Buffer->Modified) modified.push_back(entry.Buffer.get());
  }
  PutRequestNumber(modified.size(), 4);
  for (TBlobBuffer* blob : modified) blob->Save();
}

void TDataCursor::SendCursorRequest() {
  TDataSession& session = GetSession();
  session.SendRequest();
  // The header is kept after the send has succeeded, so a send that throws leaves the earlier
  // header in place.
  if (LeavesKeptHeader(session.GetRequestCode())) return;
  const std::string_view sent = session.GetRequestBuffer();
  // The size test guards the copy; a request shorter than the header changes nothing.
  if (sent.size() >= KeptRequestHeader.size()) std::memcpy(KeptRequestHeader.data(), sent.data(), KeptRequestHeader.size());
}

// A server may put any number of callbacks before the real reply. Each one is handled and the loop
// receives again; it ends at the first reply that is not a callback, whose items are then ready to
// be read.
void TDataCursor::ReceiveCursorReply() {
  TDataSession& session = GetSession();
  for (;;) {
    session.ReceiveReply();
    if (session.GetReplyCode() != KIRI_REMOTECALLBACK) return;
    AnswerCallback();
  }
}

// Sends the finished request and waits for its reply, with one second attempt after a reconnect.
// The reply's error code is not looked at here: RemoteCall checks it, and RemoteReadOne checks it
// after holding the reply. Handlers can be called again for the same step when the second attempt
// repeats callbacks.
void TDataCursor::RemoteExchange() {
  GetSession().FinishRequest();
  // Cleared at the start so that a copy left from an earlier request cannot be restored in place
  // of this one.
  CallbackKeptRequest.clear();
  for (int attempt = 0;; ++attempt) {
    try {
      SendCursorRequest();
      ReceiveCursorReply();
      CallbackKeptRequest.clear();
      return;
    } catch (const std::exception&) {
      // The second failure goes to the caller. A failure of Reconnect itself also does, since it
      // happens outside the try block.
      if (attempt > 0) {
        CallbackKeptRequest.clear();
        throw;
      }
    }
    GetSession().Reconnect();
    // Does nothing when no callback came in, because the request buffer then still holds the
    // original request.
    RestoreCallbackKeptRequest();
  }
}

// Rebuilds the request that a callback answer has overwritten, so that the second attempt sends
// the original and not the answer.
void TDataCursor::RestoreCallbackKeptRequest() {
  if (CallbackKeptRequest.size() < kMessageHeaderSize) return;
  TDataSession& session = GetSession();
  const TMessageHeader header = GetMessageHeader(CallbackKeptRequest.data());
  std::string_view body = std::string_view(CallbackKeptRequest).substr(kMessageHeaderSize);
  // The kept bytes are as sent: compressed when the session compresses. The
  // same items built again give the same bytes.
  std::vector<char> plain;
  if (!session.GetNoCompression()) {
    DecompressData(body.data(), body.size(), kMaxMessageSize, plain);
    body = std::string_view(plain.data(), plain.size());
  }
  // The session's code may still be that of the callback answer. Without this, SendCursorRequest
  // would treat the repeated request as one that leaves the kept header alone.
  session.SetRequestCode(header.Code);
  session.BeginRequest();
  // The items are views into the decompressed bytes or into CallbackKeptRequest, so both must stay
  // unchanged until the loop has ended; the copy is cleared only after that.
  TItemReader items(body);
  std::string_view item;
  while (items.Next(item)) session.WriteRequestItem(item.data(), static_cast<std::int32_t>(item.size()));
  session.FinishRequest();
  CallbackKeptRequest.clear();
}

// The usual exchange: when it returns, the server has reported no error and the reply's items can
// be read in order. When it throws, none has been read, so the callers' position and state
// assignments below it do not happen.
void TDataCursor::RemoteCall() {
  RemoteExchange();
  GetSession().CheckReplyError();
}

void TDataCursor::AnswerCallback() {
  TDataSession& session = GetSession();
  // The answer (and whatever the callback itself sends, a table password say)
  // is built in the request buffer: the request comes back from this copy
  // when it has to be sent again.
  if (CallbackKeptRequest.empty()) CallbackKeptRequest.assign(session.GetRequestBuffer());
  // The first item tells the kind of callback, which decides the items that follow. They have to
  // be read in the order in which they stand in the reply.
  const std::uint8_t kind = static_cast<std::uint8_t>(ReplyExact(1)[0]);
  auto percent = [this] { return static_cast<std::uint16_t>(ReplyNumber(2)); };
  std::string answer;
  switch (kind) {
    case 0:
      answer.push_back(RequestPassword() ? 1 : 0);
      break;
    case 1: {
      // A record for the cursor's callback filter.
      const std::string record = ReplyExact(RecordSize);
      const auto number = static_cast<std::int32_t>(ReplyNumber(4));
      answer.push_back(AnswerRecordFilter(reinterpret_cast<const std::uint8_t*>(record.data()), number) ? 1 : 0);
      break;
    }
    case 2: {
      // Read in a statement of its own, because C++ does not fix the order in which function
      // arguments are evaluated and the text comes before the percentage in the reply. The repair
      // step below is read the same way.
      const std::string step = ReplyItem(255);
      DoVerifyProgress(step, percent());
      break;
    }
    case 3:
      DoVerifyLog(ReplyItem(255));
      break;
    case 4:
      DoIndexProgress(percent());
      break;
    case 5:
      DoCopyProgress(percent());
      break;
    case 6:
      DoOptimizeProgress(percent());
      break;
    case 7:
      DoRestructureProgress(percent());
      break;
    case 8: {
      const auto cause = static_cast<TDataLossCause>(ReplyNumber(1));
      const std::string context = ReplyItem(255);
      bool continueOn = ReplyNumber(1) != 0;
      bool stopAsking = ReplyNumber(1) != 0;
      // In this case stopAsking goes back with the value the server sent.
      if (AnsweringRestructure && !OnDataLost) {
        // A restructure gives nothing up without a handler's consent.
        continueOn = false;
      } else {
        DoDataLost(cause, context, continueOn, stopAsking);
      }
      answer.push_back(continueOn ? 1 : 0);
      answer.push_back(stopAsking ? 1 : 0);
      break;
    }
    case 9: {
      const std::string step = ReplyItem(255);
      DoRepairProgress(step, percent());
      break;
    }
    case 10:
      DoRepairLog(ReplyItem(255));
      break;
    case 15:
      DoImportProgress(percent());
      break;
    case 16:
      DoExportProgress(percent());
      break;
    // An unknown kind gets no answer; ReceiveCursorReply just waits for the next reply.
    default:
      return;
  }
  // Progress and log callbacks leave the answer empty and nothing is sent for them. A refusal is
  // not empty: it is one byte of value 0.
  if (answer.empty()) return;
  session.SetRequestCode(REQUEST_CALLBACKRESPONSE);
  session.BeginRequest();
  // Each flag is an item of its own, so a data loss is answered with two items and the password
  // and filter callbacks with one.
  for (char flag : answer) session.WriteRequestItem(&flag, 1);
  session.FinishRequest();
  // Only sends. The server's next message is received by the loop in ReceiveCursorReply that
  // called this method; going through RemoteExchange here would clear the kept request and take
  // the outer request's reply.
  SendCursorRequest();
}

// --- Reply items ------------------------------------------------------------------------

std::string TDataCursor::ReplyItem(std::size_t room) {
  std::string item;
  GetSession().ReadReplyItem(item);
  // The room is an upper bound and a shorter item passes. Callers that need an exact size use
  // ReplyExact, I32Of or FlagOf.
  if (item.size() > room) RaiseShortReply();
  return item;
}

// For items that are then copied by a fixed size: the copy relies on the item being neither longer
// nor shorter.
std::string TDataCursor::ReplyExact(std::size_t size) {
  std::string item = ReplyItem(size);
  if (item.size() != size) RaiseShortReply();
  return item;
}

// The counterpart of PutRequestNumber: it goes from the highest byte down, so 02 01 gives 1 and
// then 1 * 256 + 2 = 258. The result is unsigned; items that can be negative are read with I32Of
// or cast to 32 bits. Width may be at most 8.
std::uint64_t TDataCursor::ReplyNumber(std::size_t width) {
  const std::string item = ReplyExact(width);
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(item[i]);
  return value;
}

// The source of the items is passed in because the same sequence occurs in the session's current
// reply and in each group of a held block.
void TDataCursor::ReadPositionItems(const std::function<std::string(std::size_t)>& next) {
  const std::int32_t position = I32Of(next(4));
  const std::int32_t recordNumber = I32Of(next(4));
  const std::int32_t count = I32Of(next(4));
  // The counters go to the table at once, before the remaining items have been read.
  Table->ReadCursorCounters([&next] { return next(8); });
  const std::string key = next(kMaxKeyLength);
  const bool bof = FlagOf(next(1));
  const bool eof = FlagOf(next(1));
  // The cursor's own fields are set after every item has been read and checked, so a short reply
  // leaves the cursor's position as it was.
  CurrentPosition = position;
  CurrentRecordNumber = recordNumber;
  ServerRecordCount = count;
  // Refilled with zeros first, so that a key shorter than the last one leaves no old bytes behind
  // it. The copy fits because next was given kMaxKeyLength as room.
  CurrentKey.assign(kMaxKeyLength, 0);
  std::memcpy(CurrentKey.data(), key.data(), key.size());
  AtBof = bof;
  AtEof = eof;
}

void TDataCursor::ReadPositionReply() {
  ReadPositionItems([this](std::size_t room) { return ReplyItem(room); });
}

// Copies the reply, because the session's buffer is filled again by the next exchange while the
// block may serve many more moves.
void TDataCursor::HoldReply() {
  const std::string_view reply = GetSession().GetReplyBuffer();
  if (reply.size() < kMessageHeaderSize) RaiseShortReply();
  // The message's first four bytes give its total length. The smaller of that and the buffer's
  // size is kept: a total of 500 with 400 bytes present holds 400, and the missing part shows up
  // as a short reply when it is read.
  const std::size_t total = filebytes::GetU32(reinterpret_cast<const std::uint8_t*>(reply.data()));
  HeldReply.assign(reply.substr(0, std::min(total, reply.size())));
  HeldReplyPosition = kMessageHeaderSize;
}

void TDataCursor::DropHeldReply() {
  HeldReply.clear();
  HeldReplyPosition = 0;
}

// The comparison comes first because the subtraction is unsigned and would wrap to a huge number
// if the position were past the end, as it is when the held message is shorter than a header.
std::size_t TDataCursor::HeldBytesLeft() const {
  return HeldReply.size() > HeldReplyPosition ? HeldReply.size() - HeldReplyPosition : 0;
}

std::string TDataCursor::ReadHeldItem(std::size_t room) {
  if (HeldBytesLeft() < kItemLengthSize) RaiseShortReply();
  const std::uint32_t n = filebytes::GetU32(reinterpret_cast<const std::uint8_t*>(HeldReply.data() + HeldReplyPosition));
  // The length prefix is taken off the bytes left instead of being added to n, so a huge n cannot
  // overflow the sum; the check above ensures that this does not go below zero. With 20 bytes left
  // and a prefix of 4, an n of 16 passes and 17 raises.
  if (n > room || HeldBytesLeft() - kItemLengthSize < n) RaiseShortReply();
  std::string item = HeldReply.substr(HeldReplyPosition + kItemLengthSize, n);
  // Moves on only after the item has been taken, so a failed read stays where it was.
  HeldReplyPosition += kItemLengthSize + n;
  return item;
}

// The request code is the two bytes at offset 4 of the message header.
std::uint16_t TDataCursor::GetKeptRequestCode() const { return filebytes::GetU16(&KeptRequestHeader[4]); }

// A held block serves a move only if the kept request asked for the same direction and groups are
// left. After three next-record groups out of ten, a prior-record move finds another code and
// needs a request.
bool TDataCursor::NeedsBlockRequest(std::uint16_t code) const {
  return GetKeptRequestCode() != code || HeldBytesLeft() == 0;
}

// CurrentKey is held at the greatest key length; the bookmark is its first part, cut to the
// current index's key length.
std::vector<std::uint8_t> TDataCursor::RemoteBookmark() const {
  std::vector<std::uint8_t> bookmark(IndexKey.KeyLength, 0);
  std::copy_n(CurrentKey.begin(), std::min(bookmark.size(), CurrentKey.size()), bookmark.begin());
  return bookmark;
}

// --- Lifecycle --------------------------------------------------------------------------

void TDataCursor::CreateServerCursor() {
  TDataSession& session = GetSession();
  // BeginCursorRequest cannot be used here, as it starts with the server's cursor handle, which
  // this request is about to fetch. The handle of the directory goes in its place.
  session.CheckConnected();
  session.SetRequestCode(REQUEST_CREATECURSOR);
  session.BeginRequest();
  PutRequestNumber(static_cast<std::uint32_t>(Directory.ServerHandle), 4);
  RemoteCall();
  ServerCursor = I32Of(ReplyItem(4));
}

void TDataCursor::FreeServerCursor() noexcept {
  // Zero means that there is no cursor on the server. The handle is set to zero below whether or
  // not the request succeeded, so a second call does nothing.
  if (ServerCursor == 0) return;
  try {
    BeginCursorRequest(REQUEST_FREECURSOR, false);
    RemoteCall();
  } catch (...) {
    // The server frees what a lost session leaves behind.
  }
  ServerCursor = 0;
}

void TDataCursor::CloseServerCursor() noexcept {
  try {
    // Unlike FreeServerCursor this keeps the handle: the cursor on the server is closed but still
    // exists.
    BeginCursorRequest(REQUEST_CLOSECURSOR, false);
    RemoteCall();
  } catch (...) {
    // The cursor closes here all the same.
  }
  DropHeldReply();
  // Together with dropping the held block, this makes the next record read send a request.
  KeptRequestHeader.fill(0);
}

void TDataCursor::OpenRemote(bool alreadyOpenOnServer) {
  // RemoteClone's reply already holds the opening items behind the new handle. In that case no
  // request is sent and reading goes on in the current reply.
  if (!alreadyOpenOnServer) {
    BeginCursorRequest(REQUEST_OPENCURSOR, false);
    PutRequestText(TableName);
    PutRequestNumber(Exclusive ? 1 : 0, 1);
    PutRequestNumber(ReadOnly ? 1 : 0, 1);
    PutRequestNumber(InMemory ? 1 : 0, 1);
    RemoteCall();
  }
  const std::int64_t version = GetServerVersion();
  const bool oneKind = IsSqlSource != IsResultTable;
  // Tells whether the reply contains the table's state. The rule depends on the server's version
  // and has to agree with what that server writes; a wrong choice would shift every item read
  // after it. Versions count 3.06 as 30600 and 3.05 as 30500, and servers older than that send the
  // state each time.
  bool withState = false;
  if (version >= 30600) {
    withState = oneKind || Table->GetUserCount() == 1;
  } else if (version >= 30500) {
    withState = Table->GetOpenCount() == 1;
  } else {
    withState = true;
  }
  // Has to come before the lines below, which take the language, field count and record size from
  // the table, and before ReadPositionReply, whose items follow in the same reply.
  if (withState) Table->ReadOpenReply();
  if (Table->IsReadOnly()) ReadOnly = true;
  NoLocking = Table->TakesNoLocks();
  // A table that takes no locks can be opened here for reading only, whatever the caller asked
  // for.
  if (NoLocking) ReadOnly = true;
  CurrentKey.assign(kMaxKeyLength, 0);
  RangeStartKey.assign(kMaxKeyLength, 0);
  RangeEndKey.assign(kMaxKeyLength, 0);
  LanguageId = Table->GetLanguageId();
  SortId = Table->GetSortId();
  StopWords.LanguageId = LanguageId;
  StopWords.SortId = SortId;
  FieldCount = Table->GetFieldCount();
  RecordSize = Table->GetRecordSize();
  BuildFieldDescs();
  CurrentRecord = AllocateRecord();
  PageCopy = AllocatePageBuffer();
  ChooseStorage();
  ReadPositionReply();
  const auto index = static_cast<std::uint8_t>(ReplyNumber(1));
  // Number 0 and the secondary indexes 1 up to their count are accepted, besides kNoIndex for
  // record-number order. With three secondary indexes, 4 raises.
  if (index != kNoIndex && index > GetSecondaryIndexCount()) RaiseShortReply();
  UseBitmap = false;
  RangeActive = false;
  SetCurrentIndexNumber(index);
  UseBitmap = IsNaturalOrder();
  DropHeldReply();
  KeptRequestHeader.fill(0);
}

// The clone takes over this cursor's position, which travels with the request. The code leaves the
// kept header alone, so this cursor goes on using its held block afterwards.
std::unique_ptr<TDataCursor> TDataCursor::RemoteClone() {
  BeginCursorRequest(REQUEST_CLONECURSOR, true);
  RemoteCall();
  auto clone = std::make_unique<TDataCursor>(Directory, true);
  // The handle is only the first item. The others are read when the clone opens, so no request may
  // be sent between the call above and Open, or its reply would replace this one.
  clone->ServerCursor = I32Of(ReplyItem(4));
  clone->TableName = TableName;
  clone->Exclusive = Exclusive;
  clone->IsClone = Exclusive;
  clone->ReadOnly = ReadOnly;
  clone->InMemory = InMemory;
  // These flags are set before Open because OpenRemote uses them to decide whether the reply
  // contains the table's state.
  clone->IsResultTable = IsResultTable;
  clone->IsSqlSource = IsSqlSource;
  clone->Open(true);
  return clone;
}

// Also ends the use of a held block: the request replaces the kept header, so the next record read
// asks the server again.
void TDataCursor::RemoteRefresh() {
  BeginCursorRequest(REQUEST_REFRESH, true);
  RemoteCall();
  ReadPositionReply();
}

void TDataCursor::RemoteSuppressAutoInc(bool on) {
  BeginCursorRequest(REQUEST_SUPPRESSAUTOINC, false);
  PutRequestNumber(on ? 1 : 0, 1);
  RemoteCall();
}

// --- Navigation -------------------------------------------------------------------------

void TDataCursor::RemoteSetIndexName(std::string_view name, bool naturalOrder) {
  // The position items are in terms of the index that is current now, so the request is built
  // before SetCurrentIndexNumber changes it.
  BeginCursorRequest(REQUEST_SETINDEXNAME, true);
  PutRequestText(name);
  // Record-number order has no name: one more item, its number 255.
  if (naturalOrder) PutRequestNumber(kNoIndex, 1);
  RemoteCall();
  const auto index = static_cast<std::uint8_t>(ReplyNumber(1));
  if (index != kNoIndex && index > GetSecondaryIndexCount()) RaiseShortReply();
  // A range belongs to the index it was set on and does not carry over to the new one.
  RangeActive = false;
  SetCurrentIndexNumber(index);
  UseBitmap = IsNaturalOrder();
  ReadPositionReply();
}

bool TDataCursor::RemoteFindKey(bool rawKey, const std::uint8_t* keySource, std::uint8_t* record,
                                std::uint8_t partialLength, bool nearest, std::uint16_t fieldCount) {
  // Without a key nothing is sent and the position stays as it was.
  if (!keySource) return false;
  std::vector<std::uint8_t> key(kMaxKeyLength, 0);
  BuildSearchKey(rawKey, keySource, key.data());
  BeginCursorRequest(REQUEST_FIND, true);
  // The buffer has the greatest key length, but only the current index's key length is sent.
  PutRequestBytes(key.data(), IndexKey.KeyLength);
  PutRequestNumber(fieldCount, 4);
  PutRequestNumber(nearest ? 1 : 0, 1);
  PutRequestNumber(partialLength, 1);
  // Tells the server whether to add the record image to its reply; the read below relies on it.
  PutRequestNumber(record ? 1 : 0, 1);
  RemoteCall();
  const bool found = ReplyNumber(1) != 0;
  // Read whether or not the key was found, since the server reports where its cursor stands in
  // both cases.
  ReadPositionReply();
  if (record) {
    const std::string image = ReplyExact(RecordSize);
    std::memcpy(record, image.data(), RecordSize);
  }
  return found;
}

// The parameters run start key, end count, end key, start count. The request pairs each key with
// its own count, so take care not to swap the two counts when calling this.
void TDataCursor::RemoteSetRange(bool rawKey, const std::uint8_t* startSource, std::uint16_t endFieldCount,
                                 const std::uint8_t* endSource, std::uint16_t startFieldCount) {
  std::vector<std::uint8_t> start(kMaxKeyLength, 0);
  std::vector<std::uint8_t> end(kMaxKeyLength, 0);
  BuildSearchKey(rawKey, startSource, start.data());
  BuildSearchKey(rawKey, endSource, end.data());
  BeginCursorRequest(REQUEST_SETRANGE, true);
  PutRequestBytes(start.data(), IndexKey.KeyLength);
  PutRequestNumber(startFieldCount, 4);
  PutRequestBytes(end.data(), IndexKey.KeyLength);
  PutRequestNumber(endFieldCount, 4);
  RemoteCall();
  ReadPositionReply();
  // Set only after the server has accepted the range; an error leaves the flag as it was.
  RangeActive = true;
}

// For requests whose whole reply is the position items. The caller chooses whether the server
// needs the client's position first.
void TDataCursor::RemoteMove(std::uint16_t code, bool positionItems) {
  BeginCursorRequest(code, positionItems);
  RemoteCall();
  ReadPositionReply();
  if (code == REQUEST_RESETRANGE) RangeActive = false;
}

// With n = -3 away from the end this makes three prior-record reads; with n = 2 at the beginning
// it makes three next-record reads; with 0 it makes none. The reads use held blocks: with nothing
// held, 25 steps at 10 records a block take three requests when the server fills its blocks.
void TDataCursor::RemoteMoveBy(std::int32_t n) {
  // A move has no request of its own: the record reads move the server's
  // cursor one record each, and a read that finds no more ends the move. A
  // cursor at an end stands on the record there, which the first read only
  // reaches: one read more.
  const std::uint16_t code = n > 0 ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD;
  // Widened to 64 bits before the sign is changed, because the lowest 32-bit number has no
  // positive counterpart in 32 bits.
  std::int64_t steps = n > 0 ? static_cast<std::int64_t>(n) : -static_cast<std::int64_t>(n);
  if ((n > 0 && AtBof) || (n < 0 && AtEof)) ++steps;
  for (std::int64_t i = 0; i < steps; ++i) {
    if (RemoteReadOne(nullptr, code) != 0) break;
  }
}

// The result is true whenever it returns; a number the server refuses arrives as an exception from
// RemoteCall. No position items are needed, as the target does not depend on the present place.
bool TDataCursor::RemoteSetToRecNo(std::int32_t n) {
  BeginCursorRequest(REQUEST_SETTORECNO, false);
  PutRequestNumber(static_cast<std::uint32_t>(n), 4);
  RemoteCall();
  ReadPositionReply();
  return true;
}

// --- Records ----------------------------------------------------------------------------

TCursorResult TDataCursor::RemoteGetCurrentRecord(std::uint8_t* record, bool lock) {
  BeginCursorRequest(REQUEST_GETCURRECORD, true);
  PutRequestImage(record);
  PutRequestNumber(lock ? 1 : 0, 1);
  RemoteCall();
  const auto result = static_cast<TCursorResult>(ReplyNumber(2));
  // Must come before the lock notes below, which use the record number that this reply sets.
  ReadPositionReply();
  // Read in full even if the caller passed no buffer, so that a wrong size is noticed in either
  // case.
  const std::string image = ReplyExact(RecordSize);
  if (record) std::memcpy(record, image.data(), RecordSize);
  if (result == 0 && lock && GetSession().GetLockProtocol() == lpPessimistic && !Exclusive && !NoLocking) {
    // The server holds the lock; the notes let this client's cursors see it.
    Table->LockRecord(CurrentRecordNumber);
    Table->MarkCursorLocked(CurrentRecordNumber);
    // Remembered so that a later modify, delete or cancel can remove the notes again.
    LockedRecord = CurrentRecordNumber;
  }
  return result;
}

// Each call uses up one group of the held block: the result, the position items and the record
// image. The client's position thus follows record by record although the server is asked once per
// block.
TCursorResult TDataCursor::RemoteReadOne(std::uint8_t* record, std::uint16_t code) {
  if (NeedsBlockRequest(code)) {
    BeginCursorRequest(code, true);
    // A setting of 0 or less asks for one record, and 10000 asks for 4096.
    PutRequestNumber(static_cast<std::uint32_t>(std::clamp(RecordsPerBlock, 1, kMaxRecordsPerRequest)), 4);
    // Dropped before the exchange, so that if it fails no old group is left to be served under a
    // header that now names this code.
    DropHeldReply();
    RemoteExchange();
    HoldReply();
    try {
      GetSession().CheckReplyError();
    } catch (...) {
      // An error reply holds no groups. If it stayed held, the next read in this direction would
      // try to take items from it.
      DropHeldReply();
      throw;
    }
  }
  const TCursorResult result = U16Of(ReadHeldItem(2));
  ReadPositionItems([this](std::size_t room) { return ReadHeldItem(room); });
  // Taken even when the caller wants no record, as RemoteMoveBy does, because the read position
  // has to reach the next group.
  const std::string image = ReadHeldItem(RecordSize);
  if (record) {
    if (result == 0 && image.size() == RecordSize) {
      std::memcpy(record, image.data(), RecordSize);
    } else {
      // For any result other than 0 the caller gets a cleared buffer, not the previous record's
      // bytes. A result of 0 with an image of the wrong size clears it too and then raises.
      ClearRecordBuffer(record);
      if (result == 0) RaiseShortReply();
    }
  }
  return result;
}

// On entry count is the number of records wanted, on return the number received. The caller's
// buffer must hold the wanted number times RecordSize: when 10 are asked for and 4 come, 4 *
// RecordSize bytes are written and count becomes 4.
TCursorResult TDataCursor::RemoteReadRecordBlock(std::int32_t& count, std::uint8_t* records) {
  BeginCursorRequest(REQUEST_READRECORDBLOCK, true);
  PutRequestNumber(static_cast<std::uint32_t>(std::max(count, 0)), 4);
  RemoteCall();
  const auto result = static_cast<TCursorResult>(ReplyNumber(2));
  ReadPositionReply();
  const std::int32_t got = I32Of(ReplyItem(4));
  // Must be checked before the copy, since this number decides how many bytes go into the caller's
  // buffer.
  if (got < 0 || got > std::max(count, 0)) RaiseShortReply();
  const std::size_t size = static_cast<std::size_t>(got) * RecordSize;
  const std::string bytes = ReplyExact(size);
  if (size > 0) std::memcpy(records, bytes.data(), size);
  count = got;
  return result;
}

TCursorResult TDataCursor::RemoteCloneCurrentRecord(std::uint8_t* record) {
  BeginCursorRequest(REQUEST_CLONECURRECORD, true);
  RemoteCall();
  const auto result = static_cast<TCursorResult>(ReplyNumber(2));
  ReadPositionReply();
  // The image is left unread in this case; the next exchange replaces the reply.
  if (!record) return result;
  const std::string image = ReplyExact(RecordSize);
  std::memcpy(record, image.data(), RecordSize);
  // On older servers the image already contains the server's handles and no contents follow.
  if (result != 0 || GetServerVersion() < 31100) return result;
  // The server made the copy's BLOBs; their contents follow, in field order.
  for (std::uint16_t position = 1; position <= FieldCount; ++position) {
    if (FieldDescs[position - 1u].Type() != eftBlob) continue;
    bool blank = true;
    std::uint8_t bytes[kFieldValueRoom] = {};
    GetField(position, record, blank, bytes);
    if (blank) continue;
    std::int32_t size = 0;
    // Opened without a request of its own, so the contents come from the current reply. Sending
    // any request within this loop would lose the contents of the fields still to come.
    CheckError(OpenBlob(position, record, true, false, false, kBlobOpenWrite, size));
  }
  return result;
}

// Sends no position items, as the bookmark replaces the position. It must have at least
// GetPositionKeyLength bytes.
bool TDataCursor::RemoteSetToBookmark(const std::uint8_t* bookmark, bool nearest, bool noCheck) {
  BeginCursorRequest(REQUEST_SETTOBOOKMARK, false);
  PutRequestBytes(bookmark, GetPositionKeyLength());
  PutRequestNumber(nearest ? 1 : 0, 1);
  PutRequestNumber(noCheck ? 1 : 0, 1);
  RemoteCall();
  const bool found = ReplyNumber(1) != 0;
  ReadPositionReply();
  return found;
}

TCursorResult TDataCursor::RemoteSetToCursor(TDataCursor& other) {
  BeginCursorRequest(REQUEST_SETTOCURSOR, true);
  PutRequestNumber(static_cast<std::uint32_t>(other.ServerCursor), 4);
  // The other cursor may have moved through its held block without its server cursor following, so
  // its handle alone would not tell where it stands.
  const std::vector<std::uint8_t> key = other.GetBookmark();
  PutRequestBytes(key.data(), key.size());
  PutRequestNumber(other.AtBof ? 1 : 0, 1);
  PutRequestNumber(other.AtEof ? 1 : 0, 1);
  RemoteCall();
  const auto result = static_cast<TCursorResult>(ReplyNumber(2));
  ReadPositionReply();
  return result;
}

void TDataCursor::RemoteAppendRecord(std::uint8_t* record, bool reposition) {
  BeginCursorRequest(REQUEST_APPENDRECORD, true);
  PutRequestImage(record);
  PutRequestNumber(reposition ? 1 : 0, 1);
  PutPostingItems();
  RemoteCall();
  // Reached only if the server accepted the record, so after an error the BLOB buffers remain open
  // with their changes. The position items are still unread at this point: nothing between
  // RemoteCall and ReadPositionReply may send a request.
  if (GetBlobFieldCount() > 0) FreeAllBlobs(false, true);
  ReadPositionReply();
}

void TDataCursor::RemoteModifyRecord(std::uint8_t* record, bool unlock, bool reposition) {
  BeginCursorRequest(REQUEST_MODIFYRECORD, true);
  PutRequestImage(record);
  PutRequestNumber(unlock ? 1 : 0, 1);
  PutRequestNumber(reposition ? 1 : 0, 1);
  PutPostingItems();
  RemoteCall();
  // The server posted and released its auto-release BLOBs with the record.
  if (GetBlobFieldCount() > 0) FreeAllBlobs(false, true);
  // The unlock flag in the request deals with the server's side; this takes back the notes made by
  // RemoteGetCurrentRecord.
  if (unlock && GetSession().GetLockProtocol() == lpPessimistic && LockedRecord != 0) {
    UnlockRecord(LockedRecord, true);
  }
  ReadPositionReply();
}

void TDataCursor::RemoteDeleteRecord(const std::uint8_t* record, bool reposition) {
  // The number is taken before the request, because the reply moves the cursor to another record
  // while the lock to release is that of the deleted one.
  const std::int32_t number = CurrentRecordNumber;
  BeginCursorRequest(REQUEST_DELETERECORD, true);
  PutRequestImage(record);
  PutRequestNumber(reposition ? 1 : 0, 1);
  RemoteCall();
  if (GetBlobFieldCount() > 0) FreeAllBlobs(true, true);
  if (LockedRecord != 0 && LockedRecord == number) UnlockRecord(number, true);
  ReadPositionReply();
}

void TDataCursor::RemoteCancelRecord() {
  // Servers from 3.09 on have a request for this. For older ones the cancel is done with what the
  // client has: the lock is released, or under the other lock protocol just the flag is reset.
  if (GetServerVersion() >= 30900) {
    BeginCursorRequest(REQUEST_CANCELRECORD, false);
    RemoteCall();
    if (GetSession().GetLockProtocol() == lpPessimistic && LockedRecord != 0) UnlockRecord(LockedRecord, true);
    return;
  }
  if (GetSession().GetLockProtocol() == lpPessimistic) {
    UnlockRecord(0);
  } else {
    PostRefused = false;
  }
}

void TDataCursor::RemoteUnlockRecord(std::int32_t number) {
  BeginCursorRequest(REQUEST_WRITEUNLOCKRECORD, true);
  PutRequestNumber(static_cast<std::uint32_t>(number), 4);
  RemoteCall();
}

void TDataCursor::RemoteFlushBuffers(const std::array<bool, 5>& flags) {
  BeginCursorRequest(REQUEST_FLUSHBUFFERS, false);
  // The flags go as five items in the array's order; the server tells them apart by their place.
  for (bool flag : flags) PutRequestNumber(flag ? 1 : 0, 1);
  RemoteCall();
}

// --- BLOBs ------------------------------------------------------------------------------

std::uint16_t TDataCursor::RemoteOpenBlob(std::uint16_t field, std::uint8_t* record, bool noServer, bool physical,
                                          bool autoRelease, std::uint8_t openMode, std::int32_t& size) {
  // From here on the method is for servers that send the contents with the opening; the others are
  // handled entirely by ServerOpenBlob.
  if (KeepsBlobsOnServer()) return ServerOpenBlob(field, record, physical, autoRelease, openMode, size);
  const TFieldDesc desc = GetBlobFieldDesc(field, physical);
  if (desc.Type() != eftBlob) return KIRI_NOTABLOB;
  // Points into the caller's record, so each PutI32 through it changes that record.
  std::uint8_t* value = record + desc.Offset() + 1;
  // Handles of open BLOBs are negative, stored references are not. A negative value that is not
  // open in this cursor is a handle given by the server.
  const std::int32_t stored = filebytes::GetI32(value);
  if (OpenBlobs.IsOpen(stored) || noServer) {
    // One more reference of an open BLOB, or a BLOB the server opened already:
    // its handle is in the field and its contents in the current reply.
    const std::int32_t serverHandle = stored < 0 && !OpenBlobs.IsOpen(stored) ? stored : 0;
    // Zero means that there is no handle to take over: the value is open here already and gains a
    // reference, or it is a stored reference that needs no request.
    if (serverHandle == 0) return OpenBlobs.Open(field, record, physical, autoRelease, openMode, size);
    filebytes::PutI32(value, 1);  // any stored reference: the contents are loaded
    const std::uint16_t code = OpenBlobs.Open(field, record, physical, autoRelease, openMode, size);
    if (code != 0) {
      // Puts the server's handle back, so that a failed opening leaves the field as it came.
      filebytes::PutI32(value, stored);
      return code;
    }
    TBlobBuffer* blob = OpenBlobs.FindBuffer(filebytes::GetI32(value));
    blob->FirstBlock = serverHandle;
    blob->RemoteHandle = serverHandle;
    return 0;
  }
  // A negative value that is neither open here nor announced by the caller is refused before any
  // request is sent.
  if (stored < 0) return KIRI_INVALIDBLOBOFFSET;
  BeginCursorRequest(REQUEST_OPENBLOB, false);
  PutRequestNumber(field, 2);
  PutRequestImage(record);
  PutRequestNumber(openMode, 1);
  PutRequestNumber(physical ? 1 : 0, 1);
  PutRequestNumber(autoRelease ? 1 : 0, 1);
  RemoteCall();
  const auto result = static_cast<std::uint16_t>(ReplyNumber(2));
  // When the server refuses, nothing more is read and the caller's record is unchanged.
  if (result != 0) return result;
  std::string image = ReplyExact(RecordSize);
  const std::int32_t serverHandle =
      filebytes::GetI32(reinterpret_cast<const std::uint8_t*>(image.data()) + desc.Offset() + 1);
  if (serverHandle >= 0) RaiseShortReply();
  // The buffer is made from the stored reference; its contents follow in the
  // reply when there are any (the storage reads them).
  std::memcpy(record, image.data(), RecordSize);
  // The image just copied has the server's handle in this field. It is replaced by the stored
  // reference, and the local opening then puts this client's own handle there.
  filebytes::PutI32(value, stored);
  const std::uint16_t code = OpenBlobs.Open(field, record, physical, autoRelease, openMode, size);
  // This link is what PutRequestImage uses to name the BLOB to the server, and what makes
  // RemoteFreeBlob tell the server when it is freed.
  if (code == 0) OpenBlobs.FindBuffer(filebytes::GetI32(value))->RemoteHandle = serverHandle;
  return code;
}

std::uint16_t TDataCursor::RemoteFreeBlob(std::uint16_t field, std::uint8_t* record, bool physical, bool passOn) {
  if (KeepsBlobsOnServer()) return ServerFreeBlob(field, record, physical, passOn);
  const TFieldDesc desc = GetBlobFieldDesc(field, physical);
  if (desc.Type() != eftBlob) return KIRI_NOTABLOB;
  const TBlobBuffer* blob = OpenBlobs.FindBuffer(filebytes::GetI32(record + desc.Offset() + 1));
  // The server opened the BLOB once for all local references, so it is told only when the last one
  // goes. With OpenCount 3, the first two calls only count down here.
  if (blob && blob->OpenCount == 1 && blob->RemoteHandle != 0) {
    BeginCursorRequest(REQUEST_FREEBLOB, false);
    PutRequestNumber(field, 2);
    PutRequestImage(record);
    PutRequestNumber(physical ? 1 : 0, 1);
    PutRequestNumber(passOn ? 1 : 0, 1);
    RemoteCall();
    if (const auto result = static_cast<std::uint16_t>(ReplyNumber(2)); result != 0) return result;
  }
  // Comes after the request, because PutRequestImage needs the buffer to be still open to find the
  // server's handle. If the server refuses, the method has already returned and the BLOB stays
  // open here.
  return OpenBlobs.Free(field, record, physical);
}

void TDataCursor::RemoteFreeAllBlobs(bool all) {
  BeginCursorRequest(REQUEST_FREEALLBLOBS, false);
  PutRequestNumber(all ? 1 : 0, 1);
  RemoteCall();
}

// Frees every reference of every open BLOB in the record. An error in one field does not keep the
// others from being freed; the first code is raised at the end.
void TDataCursor::RemoteFreeRecordBlobs(std::uint8_t* record) {
  std::uint16_t first = 0;
  for (std::uint16_t i = 1; i <= FieldCount; ++i) {
    const TFieldDesc& desc = FieldDescs[i - 1u];
    if (desc.Type() != eftBlob) continue;
    // One pass frees one reference, so a BLOB opened three times takes three. The break on an
    // error is needed, since the field would still count as open and the loop would not end.
    while (OpenBlobs.IsOpen(filebytes::GetI32(record + desc.Offset() + 1))) {
      const std::uint16_t code = FreeBlob(i, record, false, false);
      if (code != 0) {
        if (first == 0) first = code;
        break;
      }
    }
  }
  CheckError(first);
}

// --- BLOBs kept by servers before 3.11 ------------------------------------------------------

namespace {
// The same bound is written out as a number in RemoteCloneCurrentRecord; the two must agree.
constexpr std::int64_t kBlobsWithRecordsVersion = 31100;
}

bool TDataCursor::KeepsBlobsOnServer() const { return IsRemote() && GetServerVersion() < kBlobsWithRecordsVersion; }

void TDataCursor::BeginServerBlobRequest(std::uint16_t code, std::uint16_t field, const std::uint8_t* record) {
  BeginCursorRequest(code, false);
  PutRequestNumber(field, 2);
  PutRequestImage(record);
}

// The item is read even without a buffer to fill, so that the items after it, such as the
// position, are reached.
void TDataCursor::ReadServerBlobRecord(std::uint8_t* record) {
  const std::string image = ReplyExact(RecordSize);
  if (record) std::memcpy(record, image.data(), RecordSize);
}

std::uint16_t TDataCursor::ServerOpenBlob(std::uint16_t field, std::uint8_t* record, bool physical, bool autoRelease,
                                          std::uint8_t openMode, std::int32_t& size) {
  // The position items too: the server opens the BLOB of the record it stands on.
  BeginCursorRequest(REQUEST_OPENBLOB, true);
  PutRequestNumber(field, 2);
  PutRequestImage(record);
  PutRequestNumber(openMode, 1);
  PutRequestNumber(physical ? 1 : 0, 1);
  PutRequestNumber(autoRelease ? 1 : 0, 1);
  RemoteCall();
  const auto result = static_cast<std::uint16_t>(ReplyNumber(2));
  // Unlike RemoteOpenBlob, the record and position are read for a refused opening as well, because
  // these servers send them with any result. The copied image puts the server's handle straight
  // into the caller's record.
  ReadServerBlobRecord(record);
  ReadPositionReply();
  // Such a server tells the size only when asked (GETBLOBSIZE).
  size = 0;
  return result;
}

std::uint16_t TDataCursor::ServerFreeBlob(std::uint16_t field, std::uint8_t* record, bool physical, bool passOn) {
  BeginServerBlobRequest(REQUEST_FREEBLOB, field, record);
  PutRequestNumber(physical ? 1 : 0, 1);
  PutRequestNumber(passOn ? 1 : 0, 1);
  RemoteCall();
  const auto result = static_cast<std::uint16_t>(ReplyNumber(2));
  ReadServerBlobRecord(record);
  return result;
}

std::uint16_t TDataCursor::ServerGetBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                                         std::int32_t count, void* target, std::int32_t& copied) {
  // Set before the exchange, so the caller sees 0 bytes if anything below throws.
  copied = 0;
  BeginServerBlobRequest(REQUEST_GETBLOB, field, record);
  PutRequestNumber(static_cast<std::uint32_t>(offset), 4);
  PutRequestNumber(static_cast<std::uint32_t>(count), 4);
  PutRequestNumber(physical ? 1 : 0, 1);
  RemoteCall();
  const auto result = static_cast<std::uint16_t>(ReplyNumber(2));
  const std::int32_t got = I32Of(ReplyItem(4));
  // The bytes go into the caller's count bytes and no further.
  const std::size_t room = static_cast<std::size_t>(std::max(count, 0));
  // The server's count decides the copy's size, so it is held against the caller's room first. For
  // a count of 100, anything from 0 to 100 passes.
  if (got < 0 || static_cast<std::size_t>(got) > room) RaiseShortReply();
  const std::string data = ReplyExact(static_cast<std::size_t>(got));
  if (got > 0) std::memcpy(target, data.data(), data.size());
  copied = got;
  return result;
}

std::uint16_t TDataCursor::ServerPutBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                                         std::int32_t count, const void* source) {
  BeginServerBlobRequest(REQUEST_PUTBLOB, field, record);
  PutRequestNumber(static_cast<std::uint32_t>(offset), 4);
  PutRequestNumber(static_cast<std::uint32_t>(count), 4);
  // A negative count sends no bytes, although the count item before it still carries the value as
  // given.
  PutRequestBytes(source, static_cast<std::size_t>(std::max(count, 0)));
  PutRequestNumber(physical ? 1 : 0, 1);
  RemoteCall();
  const auto result = static_cast<std::uint16_t>(ReplyNumber(2));
  // The record comes back because a write can change the BLOB field's value in it; the caller must
  // go on with this image.
  ReadServerBlobRecord(record);
  return result;
}

std::uint16_t TDataCursor::ServerTruncateBlob(std::uint16_t field, std::uint8_t* record, bool physical,
                                              std::int32_t newSize) {
  BeginServerBlobRequest(REQUEST_TRUNCATEBLOB, field, record);
  PutRequestNumber(static_cast<std::uint32_t>(newSize), 4);
  PutRequestNumber(physical ? 1 : 0, 1);
  RemoteCall();
  const auto result = static_cast<std::uint16_t>(ReplyNumber(2));
  ReadServerBlobRecord(record);
  return result;
}

std::uint16_t TDataCursor::ServerGetBlobSize(std::uint16_t field, std::uint8_t* record, bool physical,
                                             std::int32_t& size) {
  BeginServerBlobRequest(REQUEST_GETBLOBSIZE, field, record);
  PutRequestNumber(physical ? 1 : 0, 1);
  RemoteCall();
  const auto result = static_cast<std::uint16_t>(ReplyNumber(2));
  // This reply consists of the result and the size alone, without a record image.
  size = I32Of(ReplyItem(4));
  return result;
}

// --- Table operations -------------------------------------------------------------------

void TDataCursor::RemoteCreateTable(const TTableDefinition& definition) {
  BeginCursorRequest(REQUEST_CREATETABLE, false);
  PutRequestText(TableName);
  PutRequestNumber(InMemory ? 1 : 0, 1);
  PutRequestNumber(IsTemporaryTable ? 1 : 0, 1);
  PutDefinitionItems(definition);
  PutRequestNumber(definition.NoPrimaryKeyAllowed ? 1 : 0, 1);
  PutRequestNumber(definition.Overwrite ? 1 : 0, 1);
  RemoteCall();
}

// Shared by creating and restructuring, so a change to the order or width of an item here affects
// both requests.
void TDataCursor::PutDefinitionItems(const TTableDefinition& definition) {
  PutRequestNumber(definition.LanguageId, 2);
  PutRequestNumber(definition.SortId, 2);
  PutRequestNumber(definition.UserMajorVersion, 2);
  PutRequestNumber(definition.UserMinorVersion, 2);
  PutRequestNumber(definition.Encrypted ? 1 : 0, 1);
  PutRequestText(definition.Password);
  PutRequestText(definition.Description);
  PutRequestNumber(definition.BlobBlockSize, 2);
  PutRequestNumber(definition.Fields.size(), 2);
  for (const TFieldDesc& field : definition.Fields) PutRequestBytes(field.Bytes.data(), field.Bytes.size());
  PutRequestNumber(definition.SecondaryCount, 1);
  // The bound is inclusive: entry 0 goes ahead of the secondary indexes, so a count of 3 sends
  // four descriptions.
  for (std::size_t i = 0; i <= definition.SecondaryCount; ++i) {
    PutRequestBytes(definition.Indexes[i].Bytes.data(), kIndexDescSize);
  }
  // Servers before 3.04 do not expect the text index items, and the items that follow would be
  // misread if these were sent.
  if (GetServerVersion() >= 30400) {
    PutRequestBytes(definition.Indexes[kTextIndex].Bytes.data(), kIndexDescSize);
    const TStringList* words = definition.StopWords;
    // -1 stands for no list at all and 0 for an empty one, so the server can tell the two apart.
    PutRequestNumber(static_cast<std::uint32_t>(words ? words->Count() : -1), 4);
    if (words) {
      for (int i = 0; i < words->Count(); ++i) PutRequestText(words->Strings(i));
    }
    PutRequestText(CharSetToText(definition.SpaceChars));
    PutRequestText(CharSetToText(definition.IncludeChars));
  }
}

bool TDataCursor::RemoteRestructureTable(const TTableDefinition& definition, bool noBackup) {
  BeginCursorRequest(REQUEST_RESTRUCTURETABLE, false);
  PutRequestText(TableName);
  PutRequestNumber(InMemory ? 1 : 0, 1);
  PutDefinitionItems(definition);
  PutRequestNumber(definition.NoPrimaryKeyAllowed ? 1 : 0, 1);
  PutRequestNumber(static_cast<std::uint32_t>(definition.LastAutoInc), 4);
  PutRequestNumber(noBackup ? 1 : 0, 1);
  // The two flags only a server reads; this client sets neither.
  PutRequestNumber(0, 1);
  PutRequestNumber(0, 1);
  // The server asks about each loss (callback 8); without a handler the
  // answer is to stop, and the loss that stopped it is raised here, as a
  // restructure on this PC raises it.
  AnsweringRestructure = true;
  try {
    RemoteCall();
  } catch (...) {
    // Reset on both ways out; left set, it would make a later data-loss callback of another
    // operation refuse without asking.
    AnsweringRestructure = false;
    throw;
  }
  AnsweringRestructure = false;
  // Reply: completed (1); when stopped, the loss that stopped it: its error
  // code (2), field and index texts.
  if (ReplyNumber(1) != 0) return true;
  const auto code = static_cast<TEngineErrorCode>(ReplyNumber(2));
  const std::string field = ReplyItem(255);
  const std::string index = ReplyItem(255);
  // With a handler, the stop was its own decision and false is enough. Without one, the caller
  // learns the cause through this exception.
  if (!OnDataLost && code != 0) Raise(code, field, index);
  return false;
}

void TDataCursor::RemoteTableRequest(std::uint16_t code, std::string_view newName) {
  BeginCursorRequest(code, false);
  PutRequestText(TableName);
  PutRequestNumber(InMemory ? 1 : 0, 1);
  // The new name is an item of the rename request only; for the other codes newName is ignored.
  if (code == REQUEST_RENAMETABLE) PutRequestText(newName);
  RemoteCall();
}

void TDataCursor::RemoteEmptyTable() {
  BeginCursorRequest(REQUEST_EMPTYTABLE, false);
  RemoteCall();
  ReadPositionReply();
}

std::array<std::uint8_t, kDatHeaderSize> TDataCursor::RemoteGetDataHeader() {
  BeginCursorRequest(REQUEST_GETDATAHEADER, false);
  PutRequestText(TableName);
  PutRequestNumber(InMemory ? 1 : 0, 1);
  RemoteCall();
  // The exact size is required because the copy below fills the whole array.
  const std::string item = ReplyExact(kDatHeaderSize);
  std::array<std::uint8_t, kDatHeaderSize> header{};
  std::memcpy(header.data(), item.data(), header.size());
  return header;
}

// --- Full text --------------------------------------------------------------------------

void TDataCursor::RemoteLoadTextIndexParams() {
  // An older server is not asked and the current parameters stay in force. They are marked as
  // loaded all the same, so the question does not come up again.
  if (GetServerVersion() >= 30400) {
    BeginCursorRequest(REQUEST_TEXTINDEXPARAMS, false);
    RemoteCall();
    ReadTextIndexParamItems();
  }
  TextParamsChanged = false;
  TextParamsLoaded = true;
}

void TDataCursor::ReadTextIndexParamItems() {
  StopWords.LanguageId = LanguageId;
  StopWords.SortId = SortId;
  // Emptied first, so that loading a second time does not add to the words already there.
  StopWords.Clear();
  const std::int32_t count = I32Of(ReplyItem(4));
  // A count of 0 or below adds no words; otherwise exactly that many items come before the two
  // character sets.
  for (std::int32_t i = 0; i < count; ++i) StopWords.Add(ReplyItem(255));
  SpaceChars = TextToCharSet(ReplyItem(255));
  IncludeChars = TextToCharSet(ReplyItem(255));
}

// --- Index maintenance ------------------------------------------------------------------

void TDataCursor::RemoteAddSecondaryIndex(const TIndexDesc& desc, bool passThrough) {
  // The definition's checks run against the cursor's copy of the index
  // header, which takes the new index as the server will make it.
  Table->AddSecondaryIndex(desc);
  BeginCursorRequest(REQUEST_ADDSECONDARYINDEX, true);
  PutRequestBytes(desc.Bytes.data(), kIndexDescSize);
  PutRequestNumber(passThrough ? 1 : 0, 1);
  RemoteCall();
  ReadPositionReply();
}

void TDataCursor::RemoteDeleteIndex(std::uint8_t found, bool remove, std::string_view name) {
  BeginCursorRequest(REQUEST_DELETEINDEX, true);
  PutRequestText(name);
  PutRequestNumber(remove ? 1 : 0, 1);
  RemoteCall();
  // Done after the server has removed the index, so an error leaves the local list complete, and
  // before the check below, which then compares with the number of indexes that remain.
  Table->DeleteIndexDesc(found, remove);
  const auto index = static_cast<std::uint8_t>(ReplyNumber(1));
  if (index != kNoIndex && index > GetSecondaryIndexCount()) RaiseShortReply();
  SetCurrentIndexNumber(index);
  UseBitmap = IsNaturalOrder();
  ReadPositionReply();
}

}  // namespace kiri
