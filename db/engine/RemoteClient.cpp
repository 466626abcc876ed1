/*
 * Carries a session's requests and replies over one blocking socket, using two growing buffers
 * that are kept between calls. A request is begun behind room for the header, filled item by item,
 * then finished, which packs the body if needed and writes the header last; sending transfers
 * those framed bytes unchanged. Receiving validates the header, inflates the body in place and
 * leaves a read position that the item readers advance, so items must be read in the order the
 * server wrote them. Failures close the socket and raise, and the send-and-receive path answers
 * that by reconnecting. The session's Connected and Connecting flags steer both reconnection and
 * compression.
 */
#include "db/engine/RemoteClient.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "db/engine/FileBytes.h"
#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"
#include "platform/data/DataSet.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Cut(std::string_view text) { return std::string(CutAtCharBoundary(text, kShortStringRoom)); }

// The stores go through a volatile pointer so the compiler cannot drop them as writes to memory
// that is about to be released.
void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// Rejected logins before the session gives up.
constexpr int kLoginTries = 3;
// The server version assumed when CONNECTPARAMS does not say (3.03).
constexpr std::int64_t kOldestServerVersion = 30300;

}  // namespace

void TRemoteClient::TBuffer::Ensure(std::size_t size) {
  // Messages are bounded far below 2 GiB; a request built beyond that is refused.
  if (size > kMaxMessageSize) RaiseEngineError(KIRI_COMPRESS);
  // The cast cannot overflow: the check above leaves at most 268435456, well inside a signed
  // 32-bit value.
  EnsureBufferSize(static_cast<std::int32_t>(size), kMessageBufferStep, Bytes, Capacity);
}

// Keeps a reference to the session and opens nothing, so the session must outlive this object.
TRemoteClient::TRemoteClient(TDataSession& session) : Session(session) {}

TRemoteClient::~TRemoteClient() { Wipe(Secret); }

void TRemoteClient::Refuse() const { RaiseEngineError(KIRI_REMOTECONNECT, Session.GetServerName()); }

// The header has no field that marks a body as compressed, so both ends must reach the same answer
// from the NoCompression flag exchanged while connecting. Until that exchange is over the answer
// is false.
bool TRemoteClient::Compressed() const { return !Session.GetNoCompression() && !Session.IsConnecting(); }

// Seconds are widened to 64 bits before multiplying, so a large setting is capped instead of
// wrapping: 30 gives 30000, 3000000 would be 3000000000 and becomes 2147483647. Zero or a negative
// setting gives -1.
int TRemoteClient::TimeoutMs() const {
  const std::int64_t ms = static_cast<std::int64_t>(Session.GetStreamTimeout()) * 1000;
  return ms <= 0 ? -1 : static_cast<int>(std::min<std::int64_t>(ms, INT32_MAX));
}

// The process id follows the machine name without a separator, so "ws1" and 4321 give "ws14321".
// The cut takes from the end, so a very long machine name costs digits of the id first.
std::string TRemoteClient::ClientName() const { return Cut(GetMachineName() + std::to_string(::getpid())); }

// Runs after a transfer has already succeeded. An exception escaping from here would look like a
// failed exchange to SendAndReceive and make it send the request again.
void TRemoteClient::Trace(std::string_view text) {
  const TDataSession::TTraceCallback& callback = Session.GetTraceCallback();
  if (!callback) return;
  try {
    callback(text);
  } catch (...) {
  }
}

// --- Connection ------------------------------------------------------------------------

void TRemoteClient::Connect() {
  if (Session.IsConnected()) return;
  // A fresh connect starts a new server session, so the id, secret and reply count of the previous
  // one are dropped first. Reconnect leaves all three alone because it has to present them.
  Session.SetRemoteSessionId(0);
  Wipe(Secret);
  RepliesReceived = 0;
  Open(false);
}

void TRemoteClient::Reconnect() {
  if (Session.IsConnected()) Disconnect();
  Open(true);
}

void TRemoteClient::CheckConnected() {
  if (!Session.IsConnected()) Reconnect();
}

// Leaves the session id, secret and reply count in place, so a later Reconnect can still resume
// the session.
void TRemoteClient::Disconnect() {
  Socket.Close();
  Session.SetConnected(false);
}

// Works in two stages: opening the socket, where every standard exception becomes
// KIRI_REMOTECONNECT, and then the opening exchange, whose own errors pass through unchanged.
void TRemoteClient::Open(bool again) {
  const Clock::time_point start = Clock::now();
  const std::string server = Session.GetServerName();
  const std::string& service = Session.GetRemoteService();
  try {
    int port = Session.GetRemotePort();
    // A service name takes precedence over the port number, and an unknown name fails instead of
    // falling back to that port.
    if (!service.empty()) {
      std::optional<int> known = net::ServicePort(service);
      if (!known) RaiseEngineError(KIRI_REMOTECONNECT, server);
      port = *known;
    }
    if (!Socket.Connect(server, port, TimeoutMs())) RaiseEngineError(KIRI_REMOTECONNECT, server);
    Session.SetConnected(true);
    if (Session.GetRemoteTrace()) {
      std::string text = again ? "Re-connection to " : "Connection to ";
      text += service.empty() ? "port " + std::to_string(Session.GetRemotePort()) : "service " + service;
      text += " at host " + server + " completed in " + std::to_string(MillisecondsSince(start)) + " msecs";
      Trace(text);
    }
  } catch (const std::exception&) {
    Disconnect();
    RaiseEngineError(KIRI_REMOTECONNECT, server);
  }
  // While this flag is set, Compressed() is false and ReceiveReply does not count replies. It has
  // to be cleared on the failure path too, or later requests would go out uncompressed.
  Session.SetConnecting(true);
  try {
    if (again) {
      SendReconnect();
    } else {
      SendConnectParams();
    }
  } catch (...) {
    Session.SetConnecting(false);
    throw;
  }
  Session.SetConnecting(false);
}

void TRemoteClient::RaiseRefusal(std::uint16_t code, std::string_view user) {
  Disconnect();
  RaiseEngineError(code, Session.GetServerName(), user);
}

void TRemoteClient::SendConnectParams() {
  SetRequestCode(REQUEST_CONNECTPARAMS);
  BeginRequest();
  WriteNumber(static_cast<std::uint64_t>(kClientEngineVersion), 8);
  WriteNumber(Session.GetNoCompression() ? 1 : 0, 1);
  WriteText(ClientName());
  WriteNumber(static_cast<std::uint32_t>(::gettid()), 4);
  FinishRequest();
  SendRequest();
  ReceiveReply();
  // The code is tested before any item is read, because a refusal need not hold the session id
  // expected below.
  if (Reply.Code != 0) RaiseRefusal(Reply.Code);
  std::string item;
  // The room argument rejects an id longer than 4 bytes and the comparison rejects a shorter one,
  // so exactly 4 bytes are decoded.
  if (ReadReplyItem(item, 4) != 4) RaiseEngineError(KIRI_UNCOMPRESS, Session.GetServerName());
  Session.SetRemoteSessionId(static_cast<std::uint32_t>(FromLeBytes(item)));
  // Older servers give the session id alone.
  if (Reply.Total - ReplyPosition >= 4) {
    if (ReadReplyItem(item, 8) != 8) RaiseEngineError(KIRI_UNCOMPRESS, Session.GetServerName());
    Session.SetServerVersion(static_cast<std::int64_t>(FromLeBytes(item)));
  } else {
    Session.SetServerVersion(kOldestServerVersion);
  }
}

// Borrows the request fields for the RECONNECT message and puts the interrupted request back
// whether the exchange succeeds or throws. The reply fields are not kept: afterwards they describe
// the RECONNECT reply.
void TRemoteClient::SendReconnect() {
  // The request that was being sent when the connection failed comes back afterwards.
  TBuffer kept;
  // Swapping moves the whole framed message aside without copying it, and the RECONNECT message is
  // built in a new buffer that is released when this method ends.
  std::swap(RequestBuffer, kept);
  const TMessageHeader keptHeader = Request;
  const std::uint16_t keptCode = RequestCode;
  const std::size_t keptPosition = RequestPosition;
  auto restore = [&] {
    std::swap(RequestBuffer, kept);
    Request = keptHeader;
    RequestCode = keptCode;
    RequestPosition = keptPosition;
  };
  try {
    SetRequestCode(REQUEST_RECONNECT);
    BeginRequest();
    WriteNumber(static_cast<std::uint64_t>(kClientEngineVersion), 8);
    WriteNumber(Session.GetRemoteSessionId(), 4);
    WriteNumber(Session.GetNoCompression() ? 1 : 0, 1);
    WriteText(ClientName());
    WriteNumber(static_cast<std::uint32_t>(::gettid()), 4);
    // Before a login the secret is empty and travels as an item of length 0, so the item order
    // stays the same.
    WriteRequestItem(Secret.data(), static_cast<std::int32_t>(Secret.size()));
    WriteNumber(RepliesReceived, 4);
    FinishRequest();
    SendRequest();
    ReceiveReply();
  } catch (...) {
    restore();
    throw;
  }
  // Restoring comes before the code check, so the caller's request is back in place even when the
  // server refuses the reconnect.
  restore();
  if (Reply.Code != 0) RaiseRefusal(Reply.Code);
}

// --- Login and logout ----------------------------------------------------------------------

bool TRemoteClient::GetLoginInfo() {
  if (!Session.GetRemoteUser().empty() && !Session.GetRemotePassword().empty()) return true;
  const TDataSession::TLoginCallback& callback = Session.GetLoginCallback();
  if (!callback) return false;
  std::string user = Session.GetRemoteUser();
  std::string password = Session.GetRemotePassword();
  // The callback edits local copies, and both are stored whatever it answers. The shortcut above
  // returns stored values without cutting them, which is why Login cuts them again.
  const bool go = callback(user, password);
  Session.SetRemoteUser(Cut(user));
  Session.SetRemotePassword(Cut(password));
  Wipe(password);
  return go;
}

// Sends and receives directly, without the reconnect and resend of SendAndReceive, so a lost
// connection during login reaches the caller as an error.
void TRemoteClient::Login() {
  for (int tries = 0;;) {
    if (!GetLoginInfo()) {
      Disconnect();
      throw EAbort();
    }
    SetRequestCode(REQUEST_LOGIN);
    BeginRequest();
    WriteText(Cut(Session.GetRemoteUser()));
    WriteText(Cut(Session.GetRemotePassword()));
    FinishRequest();
    SendRequest();
    ReceiveReply();
    if (Reply.Code == 0) {
      // The secret a reconnect presents; a server that gives none gets none back.
      std::string secret;
      // With fewer than 4 bytes left there is no item to read and the secret stays empty. An item
      // longer than kSessionSecretSize closes the connection and raises.
      if (Reply.Total - ReplyPosition >= kItemLengthSize) {
        try {
          ReadReplyItem(secret, kSessionSecretSize);
        } catch (...) {
          Disconnect();
          throw;
        }
      }
      Wipe(Secret);
      Secret = std::move(secret);
      Session.SetLoggedIn(true);
      return;
    }
    if (Reply.Code != KIRI_REMOTEINVLOGIN) RaiseRefusal(Reply.Code, Session.GetRemoteUser());
    // Emptying both fields makes the next GetLoginInfo ask the callback instead of returning the
    // refused pair. Without a callback it returns false, so a single rejection then ends in
    // EAbort. With one, tries goes 1, 2, 3 and the third rejection raises KIRI_REMOTEINVLOGIN.
    Session.SetRemoteUser({});
    Session.SetRemotePassword({});
    if (++tries >= kLoginTries) RaiseRefusal(KIRI_REMOTEINVLOGIN);
  }
}

void TRemoteClient::Logout() {
  if (!Session.IsConnected()) return;
  SetRequestCode(REQUEST_LOGOUT);
  BeginRequest();
  FinishRequest();
  try {
    SendRequest();
  } catch (const std::exception&) {
    // The finished LOGOUT message survives the reconnect and is sent once more. The secret is
    // wiped after this point because the reconnect still needs it.
    Reconnect();
    SendRequest();
  }
  Session.SetLoggedIn(false);
  Wipe(Secret);
  Disconnect();
}

void TRemoteClient::SendSessionParams() {
  SetRequestCode(REQUEST_SESSIONPARAMS);
  BeginRequest();
  const TTableFileSettings& files = Session.GetFileSettings();
  WriteNumber(files.ForceBufferFlush ? 1 : 0, 1);
  WriteNumber(files.StrictChangeDetection ? 1 : 0, 1);
  WriteNumber(Session.GetLockRetryCount(), 1);
  WriteNumber(Session.GetLockWaitTime(), 2);
  // Items carry no tags, so one that the server does not expect would shift those after it; the
  // version decides whether it is written. Before compression the body is 32 bytes with it and 27
  // without.
  if (Session.GetServerVersion() >= kLockProtocolServerVersion) WriteNumber(Session.GetLockProtocol(), 1);
  WriteNumber(Session.GetProgressSteps(), 2);
  FinishRequest();
  SendAndReceive();
  CheckReplyError();
}

// --- Requests ------------------------------------------------------------------------------

void TRemoteClient::BeginRequest() {
  RequestBuffer.Ensure(kMessageHeaderSize);
  RequestPosition = kMessageHeaderSize;
  Request = TMessageHeader{};
  Request.Code = RequestCode;
}

// A zero or negative length writes an empty item, and data is then not touched and may be null. In
// a new request a 4-byte item moves the position from 10 to 18 and makes the body length 8.
void TRemoteClient::WriteRequestItem(const void* data, std::int32_t length) {
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  RequestBuffer.Ensure(RequestPosition + kItemLengthSize + n);
  // Taken after Ensure, since growing the buffer can move it.
  char* at = RequestBuffer.Bytes.get() + RequestPosition;
  filebytes::PutU32(reinterpret_cast<std::uint8_t*>(at), static_cast<std::uint32_t>(n));
  if (n > 0) std::memcpy(at + kItemLengthSize, data, n);
  RequestPosition += kItemLengthSize + n;
  Request.BodyLength = static_cast<std::uint32_t>(RequestPosition - kMessageHeaderSize);
}

void TRemoteClient::WriteText(std::string_view text) {
  WriteRequestItem(text.data(), static_cast<std::int32_t>(text.size()));
}

void TRemoteClient::WriteNumber(std::uint64_t value, std::size_t width) {
  const std::string bytes = LeBytes(value, width);
  WriteRequestItem(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// Call it once per request, after the last item. RequestPosition keeps the uncompressed end, so
// neither appending items nor finishing again works on a packed body; start over with
// BeginRequest.
void TRemoteClient::FinishRequest() {
  Request.Code = RequestCode;
  Request.BodyLength = static_cast<std::uint32_t>(RequestPosition - kMessageHeaderSize);
  if (Compressed()) {
    CompressData(RequestBuffer.Bytes.get() + kMessageHeaderSize, Request.BodyLength, Packed);
    // Compression can make a small body longer than it was, so the room is checked again before
    // copying back.
    RequestBuffer.Ensure(kMessageHeaderSize + Packed.size());
    if (!Packed.empty()) std::memcpy(RequestBuffer.Bytes.get() + kMessageHeaderSize, Packed.data(), Packed.size());
    Request.BodyLength = static_cast<std::uint32_t>(Packed.size());
  }
  Request.Total = Request.BodyLength + static_cast<std::uint32_t>(kMessageHeaderSize);
  PutMessageHeader(RequestBuffer.Bytes.get(), Request);
}

void TRemoteClient::LostConnection() {
  // Closing first marks the session as disconnected, so the next CheckConnected or Reconnect opens
  // a new socket instead of reading the rest of a broken message.
  Disconnect();
  RaiseEngineError(KIRI_REMOTECOMMLOST, Session.GetServerName());
}

void TRemoteClient::SendRequest() {
  const Clock::time_point start = Clock::now();
  bool sent = Socket.Connected() && RequestBuffer.Bytes && Request.Total >= kMessageHeaderSize;
  // Total covers the header, so 150000 bytes go as pieces of 65536, 65536 and 18928. The first
  // failed piece ends the loop and the connection is given up, since the server may hold part of a
  // message.
  for (std::size_t done = 0; sent && done < Request.Total;) {
    const std::size_t piece = std::min<std::size_t>(Request.Total - done, kTransferPieceSize);
    sent = Socket.Send(std::string_view(RequestBuffer.Bytes.get() + done, piece), TimeoutMs());
    done += piece;
  }
  if (!sent) LostConnection();
  if (Session.GetRemoteTrace()) {
    Trace("Send request - Code: " + std::string(GetRequestCodeName(Request.Code)) +
          " Size: " + std::to_string(Request.Total) + " Total Time: " + std::to_string(MillisecondsSince(start)) +
          " msecs");
  }
}

// Each call may deliver less than asked, so offset and n move by what arrived. The timeout applies
// to each wait, not to the whole reply.
bool TRemoteClient::ReceiveInto(std::size_t offset, std::size_t n) {
  const int timeout = TimeoutMs();
  while (n > 0) {
    std::size_t got = 0;
    const std::size_t piece = std::min(n, kTransferPieceSize);
    if (!Socket.ReceiveSome(ReplyBuffer.Bytes.get() + offset, piece, got, timeout)) {
      // A reply is awaited as long as the connection stays open.
      if (os::LastSocketError() == ETIMEDOUT && Socket.Connected()) continue;
      return false;
    }
    offset += got;
    n -= got;
  }
  return true;
}

void TRemoteClient::ReceiveReply() {
  const Clock::time_point start = Clock::now();
  ReplyPosition = 0;
  // Cleared first, so that after a failed receive Total is 0 and the item readers find nothing
  // left over from the previous reply.
  Reply = TMessageHeader{};
  ReplyBuffer.Ensure(kMessageHeaderSize);
  if (!Socket.Connected() || !ReceiveInto(0, 4)) LostConnection();
  const std::uint32_t total = filebytes::GetU32(reinterpret_cast<const std::uint8_t*>(ReplyBuffer.Bytes.get()));
  // Checked before the total sizes the buffer or the next read; a value below 4 would make total -
  // 4 wrap around.
  if (total < kMessageHeaderSize || total > kMaxMessageSize) LostConnection();
  ReplyBuffer.Ensure(total);
  // The first 4 bytes must still be in the buffer, because GetMessageHeader reads the total from
  // them again. For a total of 50, 46 more bytes are read and the body length must be 40.
  if (!ReceiveInto(4, total - 4)) LostConnection();
  Reply = GetMessageHeader(ReplyBuffer.Bytes.get());
  if (!MessageHeaderValid(Reply, kMaxMessageSize)) LostConnection();
  if (Compressed()) {
    // The limit leaves out the header, so the inflated body plus 10 bytes still fits
    // kMaxMessageSize.
    if (!DecompressBody(ReplyBuffer.Bytes.get() + kMessageHeaderSize, Reply.BodyLength,
                        kMaxMessageSize - kMessageHeaderSize, Packed))
      LostConnection();
    ReplyBuffer.Ensure(kMessageHeaderSize + Packed.size());
    if (!Packed.empty()) std::memcpy(ReplyBuffer.Bytes.get() + kMessageHeaderSize, Packed.data(), Packed.size());
    Reply.BodyLength = static_cast<std::uint32_t>(Packed.size());
    Reply.Total = Reply.BodyLength + static_cast<std::uint32_t>(kMessageHeaderSize);
    // The header is rewritten to match the inflated body, so GetReplyBuffer and the item readers
    // see a plain message.
    PutMessageHeader(ReplyBuffer.Bytes.get(), Reply);
  }
  ReplyPosition = kMessageHeaderSize;
  // Reached after the whole reply has arrived and been validated, so a reply lost halfway is not
  // counted. Replies that report an error do count.
  if (!Session.IsConnecting() && Reply.Code != KIRI_REMOTECALLBACK) ++RepliesReceived;
  if (Session.GetRemoteTrace()) {
    Trace("Receive reply - Code: " + GetEngineErrorName(Reply.Code) + " Size: " + std::to_string(Reply.Total) +
          " Total Time: " + std::to_string(MillisecondsSince(start)) + " msecs");
  }
}

void TRemoteClient::SendAndReceive() {
  try {
    SendRequest();
    ReceiveReply();
  } catch (const std::exception&) {
    // One reconnect, and the same request bytes once more.
    Reconnect();
    SendRequest();
    ReceiveReply();
  }
}

std::int32_t TRemoteClient::ReadReplyItem(std::string& destination) {
  const std::size_t left = Reply.Total > ReplyPosition ? Reply.Total - ReplyPosition : 0;
  if (left < kItemLengthSize) RaiseEngineError(KIRI_UNCOMPRESS);
  const char* at = ReplyBuffer.Bytes.get() + ReplyPosition;
  const std::uint32_t n = filebytes::GetU32(reinterpret_cast<const std::uint8_t*>(at));
  // Subtracting on the left avoids adding 4 to a length from the server, which could wrap. With 6
  // bytes left and a length of 5, 2 < 5 raises and the position stays put.
  if (left - kItemLengthSize < n) RaiseEngineError(KIRI_UNCOMPRESS);
  destination.assign(at + kItemLengthSize, n);
  ReplyPosition += kItemLengthSize + n;
  return static_cast<std::int32_t>(n);
}

// Looks at the length without consuming it, so an oversized item is refused before anything is
// copied. A missing length field falls through to the other overload, which raises.
std::int32_t TRemoteClient::ReadReplyItem(std::string& destination, std::size_t room) {
  const std::size_t left = Reply.Total > ReplyPosition ? Reply.Total - ReplyPosition : 0;
  if (left >= kItemLengthSize) {
    const std::uint32_t n =
        filebytes::GetU32(reinterpret_cast<const std::uint8_t*>(ReplyBuffer.Bytes.get() + ReplyPosition));
    if (n > room) RaiseEngineError(KIRI_UNCOMPRESS, Session.GetServerName());
  }
  return ReadReplyItem(destination);
}

void TRemoteClient::CheckReplyError() {
  if (Reply.Code == 0) return;
  std::string texts[6];
  // Reading consumes the items, so call this before any other read of an error reply. If one of
  // the six texts is missing or too long, KIRI_UNCOMPRESS is raised instead of the server's code.
  for (std::string& text : texts) ReadReplyItem(text, kShortStringRoom);
  RaiseEngineError(Reply.Code, Session.GetServerName(), texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
}

// The view points into the live buffer and is invalid once that grows. Its length is 0 between
// BeginRequest and FinishRequest; afterwards it shows the bytes as sent, packed or not.
std::string_view TRemoteClient::GetRequestBuffer() const {
  if (!RequestBuffer.Bytes) return {};
  return std::string_view(RequestBuffer.Bytes.get(), Request.Total);
}

std::string_view TRemoteClient::GetReplyBuffer() const {
  if (!ReplyBuffer.Bytes) return {};
  return std::string_view(ReplyBuffer.Bytes.get(), Reply.Total);
}

TRemoteChannelFactory RemoteClientFactory() {
  return [](TDataSession& session) -> std::unique_ptr<TRemoteChannel> {
    return std::make_unique<TRemoteClient>(session);
  };
}

}  // namespace kiri
