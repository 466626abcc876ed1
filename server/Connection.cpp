/*
 * Serves one client connection from greeting to end, one frame at a time. Serve reads a frame,
 * ServeFrame admits it by the state reached (no session, greeted, logged in), and ServeRequest
 * runs it through Run and sends the reply. The session outlives the connection: after a break
 * another connection can take it over with the secret given at login, and the old one finds that
 * its Generation no longer owns it. Session->Work guards the session's fields and is held while a
 * request runs. The reply count, the last request's digest and the last reply allow a lost reply
 * to be sent again.
 */
#include "server/Connection.h"

#include <cerrno>

#include "db/support/EngineError.h"
#include "platform/crypto/Crypto.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri::server {

namespace {

using Clock = std::chrono::steady_clock;

// Reads and writes wait in slices of this length, so that a stop is seen soon.
constexpr std::chrono::milliseconds kSlice(200);
// A reply the client does not take within this time ends the connection.
constexpr std::chrono::seconds kWriteTimeout(60);
// Before the login a frame (greeting, login) is small: a client that has not
// logged in makes the server hold no more than this.
constexpr std::uint32_t kGreetingLimit = 4096;
// Rejected logins before a connection is closed.
constexpr int kLoginTries = 3;

// The time left, held between 0 and one slice: 1500 ms left gives 200, 120 ms gives 120, a
// deadline already past gives 0.
int SliceMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, std::min(left, kSlice).count()));
}

void Wipe(std::string& text) {
  // Writes through a volatile pointer may not be dropped by the compiler, as plain writes to a
  // text about to be cleared could be.
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

std::string_view Cut(std::string_view text) { return CutAtCharBoundary(text, 255); }

}  // namespace

// --- Frames over a socket ------------------------------------------------------------------

TFrameRead TSocketTransport::Read(std::string& frame, std::uint32_t limit, std::chrono::milliseconds wait,
                                  const std::function<bool()>& keepGoing) {
  frame.clear();
  const Clock::time_point deadline = Clock::now() + wait;
  std::size_t total = 0;
  for (;;) {
    // The stop is tested before the deadline, so it is the reported reason when both apply. A wait
    // of 0 returns TimedOut without reading.
    if (keepGoing && !keepGoing()) return TFrameRead::Stopped;
    if (Clock::now() >= deadline) return TFrameRead::TimedOut;
    const std::size_t have = frame.size();
    // The four length bytes are fetched alone, then exactly the rest: for a total of 100, first 4
    // and then 96. Bytes of a following frame are therefore never taken.
    const std::size_t need = have < 4 ? 4 - have : total - have;
    const std::size_t piece = std::min(need, kTransferPieceSize);
    // The buffer grows by one piece at most per pass and is cut back to what arrived, so a large
    // announced length takes no memory until its bytes come.
    frame.resize(have + piece);
    std::size_t got = 0;
    const bool ok = Socket.ReceiveSome(frame.data() + have, piece, got, SliceMs(deadline));
    frame.resize(have + got);
    if (!ok) {
      // Only the slice has run out; the bytes already in the frame stay, and the loop tests stop
      // and deadline again.
      if (os::LastSocketError() == ETIMEDOUT) continue;
      return TFrameRead::Closed;
    }
    if (have < 4 && frame.size() >= 4) {
      total = static_cast<std::size_t>(FromLeBytes(std::string_view(frame).substr(0, 4)));
      // A total below the header size must end here: with a total under 4, total - have would wrap
      // round to a huge count.
      if (total < kMessageHeaderSize || total > limit) return TFrameRead::Malformed;
    }
    // True in the one pass that completes the header, so a bad header is refused before any of the
    // body is read.
    if (have < kMessageHeaderSize && frame.size() >= kMessageHeaderSize &&
        !MessageHeaderValid(GetMessageHeader(frame.data()), limit))
      return TFrameRead::Malformed;
    // The total stays 0 until the length is known; without the first test an empty buffer would
    // pass for a finished frame.
    if (total > 0 && frame.size() == total) return TFrameRead::Frame;
  }
}

bool TSocketTransport::Write(std::string_view frame) {
  // One deadline for the whole frame: a client that takes a few bytes now and then does not extend
  // it.
  const Clock::time_point deadline = Clock::now() + kWriteTimeout;
  while (!frame.empty()) {
    if (Clock::now() >= deadline) return false;
    std::size_t sent = 0;
    const std::size_t piece = std::min(frame.size(), kTransferPieceSize);
    if (!Socket.SendSome(frame.data(), piece, sent, SliceMs(deadline))) {
      if (os::LastSocketError() == ETIMEDOUT) continue;
      return false;
    }
    frame.remove_prefix(sent);
  }
  return true;
}

// --- Frames ----------------------------------------------------------------------------

std::string BuildFrame(std::uint16_t code, std::string_view body, bool compress) {
  // Declared outside the branch because body is made to point into it and is still read by the
  // append below.
  std::vector<char> packed;
  if (compress) {
    CompressData(body.data(), body.size(), packed);
    body = std::string_view(packed.data(), packed.size());
  }
  std::string frame(kMessageHeaderSize, '\0');
  TMessageHeader header;
  header.Code = code;
  // The size as sent, after any compression. Total adds the header to it, and that is the number
  // Read waits for.
  header.BodyLength = static_cast<std::uint32_t>(body.size());
  header.Total = header.BodyLength + static_cast<std::uint32_t>(kMessageHeaderSize);
  PutMessageHeader(frame.data(), header);
  frame.append(body);
  return frame;
}

std::string BuildErrorFrame(std::uint16_t code, std::string_view user, std::string_view database,
                            std::string_view table, std::string_view field, std::string_view index,
                            std::string_view extra, bool compress) {
  std::string body;
  // The order of the six texts is fixed, and empty ones are appended too. Each is cut to at most
  // 255 bytes.
  for (std::string_view text : {user, database, table, field, index, extra}) AppendItem(body, Cut(text));
  return BuildFrame(code, body, compress);
}

// --- The connection ----------------------------------------------------------------------

TConnection::TConnection(TServerShared& shared, TFrameTransport& transport, std::string peer)
    : Shared(shared), Transport(transport), Peer(std::move(peer)), Started(Clock::now()) {}

TConnection::~TConnection() { Detach(); }

void TConnection::Log(std::string_view text) const {
  if (Shared.Log) Shared.Log(text);
}

// The limit rises with LoggedIn: with a MaxMessageSize of 1000000 it is 4096 before the login and
// 1000000 after. Unpack uses the same limit for inflated data.
std::uint32_t TConnection::FrameLimit() const {
  return LoggedIn ? Shared.Config.MaxMessageSize : std::min(Shared.Config.MaxMessageSize, kGreetingLimit);
}

bool TConnection::KeepGoing() const {
  if (Shared.Stopping.load()) return false;
  // Before the greeting there is no session to lose, so only a server stop ends the wait.
  return !Session || Shared.Sessions.Owns(SessionId, Generation);
}

void TConnection::Serve() {
  std::string frame;
  std::string ending = "closed by the client";
  std::uint64_t served = 0;
  for (;;) {
    std::chrono::milliseconds wait = Shared.Config.IdleTimeout;
    if (!LoggedIn) {
      // Counted from the construction of the connection, so rejected logins gain no time: with a
      // limit of 30 s and 12 s gone, the next read waits 18 s. After the login each frame has the
      // full idle time.
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(Started + Shared.Config.LoginTimeout -
                                                                   Clock::now());
      if (wait.count() < 0) wait = std::chrono::milliseconds(0);
    }
    const TFrameRead read = Transport.Read(frame, FrameLimit(), wait, [this] { return KeepGoing(); });
    if (read == TFrameRead::Frame) {
      ++served;
      bool more = false;
      // An exception leaves more false, so a failure that gets past Run ends this connection and
      // not the server loop.
      try {
        more = ServeFrame(frame);
      } catch (const std::exception& e) {
        Log("connection from " + Peer + ": failure: " + e.what());
      }
      if (more) continue;
      ending = "ended";
      break;
    }
    // Closed has no branch here and keeps the text that ending started with.
    if (read == TFrameRead::Malformed) {
      Log("connection from " + Peer + ": malformed message header");
      ending = "malformed message";
    } else if (read == TFrameRead::TimedOut) {
      ending = LoggedIn ? "idle too long" : "no login in time";
      if (!LoggedIn) Log("connection from " + Peer + ": no login in time");
    } else if (read == TFrameRead::Stopped) {
      ending = Shared.Stopping.load() ? "server stopping" : "taken over by a reconnect";
    }
    break;
  }
  std::string line = "connection from " + Peer;
  // SessionId keeps its value after a logout, so the closing line still names the session.
  if (SessionId != 0) line += ", session " + std::to_string(SessionId);
  if (!User.empty()) line += ", user " + Cp932ToUtf8(User);
  line += ": " + std::to_string(served) + " requests, " + ending;
  Detach();
  Log(line);
}

// A logged-in session is released but kept for a reconnect; one that never logged in is removed,
// as no client holds a secret for it. The reset makes a second call, such as the destructor's, do
// nothing.
void TConnection::Detach() {
  if (!Session) return;
  if (LoggedIn) {
    Shared.Sessions.Release(SessionId, Generation);
  } else {
    Shared.Sessions.Remove(SessionId);
  }
  Session.reset();
}

// Returns false whether or not the error frame could be written, so a caller can return the result
// directly and thereby end the connection.
bool TConnection::Refuse(std::uint16_t code, std::string_view why) {
  Log("connection from " + Peer + ": " + std::string(why));
  Transport.Write(BuildErrorFrame(code, User, {}, {}, {}, {}, {}, Compress));
  return false;
}

bool TConnection::Unpack(std::string_view body, std::string& out) const {
  if (!Compress) {
    out.assign(body);
    return true;
  }
  std::vector<char> plain;
  // The limit passed is the largest body an uncompressed frame could carry here, so compression
  // does not let a client exceed the frame limit.
  if (!DecompressBody(body.data(), body.size(), FrameLimit() - kMessageHeaderSize, plain))
    return false;
  out.assign(plain.data(), plain.size());
  return true;
}

bool TConnection::ServeFrame(const std::string& frame) {
  if (frame.size() < kMessageHeaderSize) return false;
  const TMessageHeader header = GetMessageHeader(frame.data());
  // Tested here as well as in the socket transport, so a frame from any transport meets the limits
  // before its body is used.
  if (!MessageHeaderValid(header, FrameLimit()) || header.Total != frame.size()) return false;
  const std::string_view body = std::string_view(frame).substr(kMessageHeaderSize);
  if (!Session) {
    if (header.Code == REQUEST_CONNECTPARAMS) return Greet(body);
    if (header.Code == REQUEST_RECONNECT) return Rejoin(body);
    return Refuse(KIRI_REMOTENOTAUTH, "request before connecting refused");
  }
  // Ends without a reply: the session now belongs to another connection, whose reply count must
  // not be disturbed.
  if (!Shared.Sessions.Owns(SessionId, Generation)) return false;
  // A second greeting would replace Session and leave the first one in the shared table with no
  // connection to release it.
  if (header.Code == REQUEST_CONNECTPARAMS || header.Code == REQUEST_RECONNECT)
    return Refuse(KIRI_REMOTEINVREQUEST, "second greeting refused");
  if (!LoggedIn) {
    if (header.Code == REQUEST_LOGIN) {
      std::string plain;
      if (!Unpack(body, plain)) return Refuse(KIRI_REMOTEINVREQUEST, "login that does not inflate refused");
      const bool more = LogIn(plain);
      // The inflated body holds the password in plain form.
      Wipe(plain);
      return more;
    }
    return Refuse(KIRI_REMOTENOTAUTH, "request before login refused");
  }
  // A logout gets no reply; false ends the loop in Serve.
  if (header.Code == REQUEST_LOGOUT) {
    LogOut();
    return false;
  }
  return ServeRequest(frame, header.Code, body);
}

// The greeting is read as it came and answered uncompressed, because it is what settles
// compression. Compress applies from the next frame on. Neither this reply nor Rejoin's is added
// to RepliesSent; counting starts with the login.
bool TConnection::Greet(std::string_view body) {
  std::int64_t version = 0;
  bool noCompression = true;
  std::string name;
  try {
    TRequestItems in(body);
    version = static_cast<std::int64_t>(in.Number(8));
    noCompression = in.Flag();
    name = in.Text();
    in.Number(4);  // the client's thread id
    in.End();
  } catch (const EProtocolError&) {
    return Refuse(KIRI_REMOTEINVREQUEST, "malformed greeting refused");
  }
  Session = Shared.Sessions.Create(Generation);
  SessionId = Session->Id;
  {
    TMutexLock work(Session->Work);
    Session->ClientVersion = version;
    Session->NoCompression = noCompression;
    Session->ClientName = name;
    Session->Engine = CreateEngineSession(true);
  }
  Compress = !noCompression;
  TReplyItems out;
  out.Number(SessionId, 4);
  out.Number(static_cast<std::uint64_t>(kClientEngineVersion), 8);
  return Transport.Write(BuildFrame(0, out.Body, false));
}

bool TConnection::Rejoin(std::string_view body) {
  std::uint32_t id = 0;
  bool noCompression = true;
  std::string secret;
  std::uint32_t received = 0;
  try {
    TRequestItems in(body);
    in.Number(8);  // the client's version, told at the first connect
    id = static_cast<std::uint32_t>(in.Number(4));
    noCompression = in.Flag();
    in.Text();     // the client's name
    in.Number(4);  // its thread
    secret = in.Text(kSessionSecretSize);
    received = static_cast<std::uint32_t>(in.Number(4));
    in.End();
  } catch (const EProtocolError&) {
    return Refuse(KIRI_REMOTEINVLOGIN, "malformed reconnect refused");
  }
  // Take also sets Generation, by which this connection proves its ownership from now on.
  std::shared_ptr<TServerSession> session = Shared.Sessions.Take(id, secret, Generation);
  Wipe(secret);
  if (!session) return Refuse(KIRI_REMOTEINVLOGIN, "reconnect to session " + std::to_string(id) + " refused");
  Session = std::move(session);
  SessionId = id;
  // The secret stands in for user name and password, so no login follows a reconnect.
  LoggedIn = true;
  {
    // ServeRequest holds this lock while a request runs, so the counts below are read only after a
    // request still running on the old connection has finished.
    TMutexLock work(Session->Work);
    Session->NoCompression = noCompression;
    User = Session->User;
    // One reply more than the client received: it was lost, and the client's
    // next request is that request again.
    Session->ReplayPending = Session->RepliesSent - received == 1 && !Session->LastReply.empty();
    // With 8 replies sent and 7 received, the replay is pending and the count stays 8. With 8 sent
    // and 5 received nothing can be replayed, and both sides go on from 5.
    if (!Session->ReplayPending) Session->RepliesSent = received;
  }
  Compress = !noCompression;
  return Transport.Write(BuildFrame(0, {}, false));
}

bool TConnection::LogIn(std::string_view body) {
  std::string user;
  std::string password;
  try {
    TRequestItems in(body);
    user = in.Text();
    password = in.Text();
    in.End();
  } catch (const EProtocolError&) {
    return Refuse(KIRI_REMOTEINVREQUEST, "malformed login refused");
  }
  // An empty user name is refused without asking the user list.
  const bool accepted = !user.empty() && Shared.Config.Users.Check(user, password);
  Wipe(password);
  {
    TMutexLock work(Session->Work);
    // Counted before the outcome is acted on, since a refusal is a reply like any other.
    ++Session->RepliesSent;
  }
  if (!accepted) {
    Log("connection from " + Peer + ": login of '" + Cp932ToUtf8(Cut(user)) + "' refused");
    const bool written = Transport.Write(BuildErrorFrame(KIRI_REMOTEINVLOGIN, {}, {}, {}, {}, {}, {}, Compress));
    // The first and second refusal leave 1 and 2, below 3, and the client may try again; the third
    // ends the connection. So does a failed write, without being counted.
    return written && ++FailedLogins < kLoginTries;
  }
  std::string secret;
  if (!crypto::RandomBytes(kSessionSecretSize, secret)) return Refuse(KIRI_REMOTEUNKNOWN, "no random bytes");
  {
    TMutexLock work(Session->Work);
    Session->LoggedIn = true;
    Session->User = user;
    Session->Secret = secret;
  }
  // The session is made ready for a reconnect before the secret is sent, so a client that loses
  // the connection just after receiving it can already use it.
  Shared.Sessions.SetLoggedIn(SessionId, secret);
  LoggedIn = true;
  User = user;
  TReplyItems out;
  out.Bytes(secret);
  Wipe(secret);
  const bool written = Transport.Write(BuildFrame(0, out.Body, Compress));
  // The reply body is a further copy of the secret.
  Wipe(out.Body);
  return written;
}

void TConnection::LogOut() {
  Shared.Sessions.Remove(SessionId);
  // With Session empty, the later Detach has nothing to release, and the removed session cannot be
  // kept for a reconnect.
  Session.reset();
  LoggedIn = false;
}

// Runs inside a handler, on the same thread and with Session->Work still held by ServeRequest. A
// lost client, a stop or a takeover is thrown as an exception, which unwinds the handler instead
// of leaving it waiting.
std::string TConnection::Callback(const TReplyItems& items, bool answer) {
  if (!Transport.Write(BuildFrame(KIRI_REMOTECALLBACK, items.Body, Compress)))
    throw EProtocolError("client gone during a callback");
  if (!answer) return {};
  std::string frame;
  TMessageHeader header;
  for (;;) {
    if (Transport.Read(frame, Shared.Config.MaxMessageSize, Shared.Config.IdleTimeout,
                       [this] { return KeepGoing(); }) != TFrameRead::Frame)
      throw EProtocolError("no answer to a callback");
    header = GetMessageHeader(frame.data());
    if (header.Code == REQUEST_CALLBACKRESPONSE) break;
    // A table password asked for comes to the session before the answer.
    if (header.Code != REQUEST_ADDPASSWORD) throw EProtocolError("a callback answered with another request");
    if (!Transport.Write(ServeWithin(frame, header.Code))) throw EProtocolError("client gone during a callback");
  }
  std::string plain;
  if (!Unpack(std::string_view(frame).substr(kMessageHeaderSize), plain))
    throw EProtocolError("a callback answer that does not inflate");
  return plain;
}

bool TConnection::ServeRequest(const std::string& frame, std::uint16_t code, std::string_view body) {
  // Taken over the whole frame, header included, so two requests with equal bodies but different
  // codes do not match.
  const std::string digest = crypto::Sha256(frame);
  std::string reply;
  {
    TMutexLock work(Session->Work);
    // A reconnect may have taken the session over since the frame was read: the
    // request is then the new connection's to run (or to answer from memory).
    if (!Shared.Sessions.Owns(SessionId, Generation)) return false;
    if (Session->ReplayPending) {
      // Cleared by the first request after the reconnect, whether it matches or not; later
      // requests are run even when their bytes are the same.
      Session->ReplayPending = false;
      if (digest == Session->LastRequestDigest) {
        // A resend of the request whose reply was lost: answered, not run again.
        reply = Session->LastReply;
      } else {
        // With 8 sent and 7 received the count returns to 7, and the reply to the new request
        // makes it 8 on both sides.
        --Session->RepliesSent;  // the client gave that request up
      }
    }
    // An empty reply means not answered yet: a built frame has at least its header. A replayed
    // reply was counted when it was first made and is not counted again.
    if (reply.empty()) {
      reply = Run(code, body);
      ++Session->RepliesSent;
      Session->LastRequestDigest = digest;
      // Kept before the write below, so that a reply lost on the way is there for the reconnect.
      Session->LastReply = reply;
    }
  }
  Shared.Sessions.Touch(SessionId);
  // Written after the lock is released: a client slow to take its reply does not keep a reconnect
  // waiting for the session.
  return Transport.Write(reply);
}

// The caller must hold Session->Work; ServeRequest takes it, directly or further up the stack. A
// refused or failed request still yields a frame to send, because the client counts error replies
// too.
std::string TConnection::Run(std::uint16_t code, std::string_view body) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  std::string plain;
  const TRequestHandler* handler = Shared.Registry.Find(code);
  if (!Unpack(body, plain)) {
    Log("connection from " + Peer + ": request that does not inflate");
    return BuildErrorFrame(KIRI_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, Compress);
  }
  if (!handler) {
    Log("connection from " + Peer + ": unknown request " + std::to_string(code));
    return BuildErrorFrame(KIRI_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, Compress);
  }
  std::string reply;
  // A request served while another waits for a callback answer gives the
  // session back as it found it.
  TRequestContext* const outer = Session->Current;
  SetCurrentEngineSession(Session->Engine.get());
  try {
    TRequestItems in(plain);
    TReplyItems out;
    TRequestContext context(*Session, Shared.Config,
                            [this](const TReplyItems& items, bool answer) { return Callback(items, answer); });
    Session->Current = &context;
    try {
      (*handler)(context, in, out);
    } catch (...) {
      // The context is a local about to be destroyed; Current must not go on pointing to it.
      Session->Current = outer;
      throw;
    }
    Session->Current = outer;
    reply = BuildFrame(0, out.Body, Compress);
  } catch (const EKiriEngineError& e) {
    reply = BuildErrorFrame(e.ErrorCode, e.ContextUser, e.ContextDatabase, e.ContextTable, e.ContextField,
                            e.ContextIndex, e.ContextExtra, Compress);
  } catch (const EProtocolError& e) {
    Log("connection from " + Peer + ": malformed " + std::string(GetRequestCodeName(code)) + ": " + e.what());
    reply = BuildErrorFrame(KIRI_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, Compress);
  } catch (const std::exception& e) {
    Log("connection from " + Peer + ": failure in " + std::string(GetRequestCodeName(code)) + ": " + e.what());
    // The exception's text travels as the last of the six items, the extra one.
    reply = BuildErrorFrame(KIRI_REMOTEUNKNOWN, {}, {}, {}, {}, {}, e.what(), Compress);
  }
  // Inside a callback the outer handler is still running and needs its engine session, so it stays
  // current; it is cleared only after the outermost request.
  SetCurrentEngineSession(outer ? Session->Engine.get() : nullptr);
  return reply;
}

std::string TConnection::ServeWithin(const std::string& frame, std::uint16_t code) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  // Counted as any reply: the client counts it.
  std::string reply = Run(code, std::string_view(frame).substr(kMessageHeaderSize));
  // From a count of 7, the nested reply makes 8 and the outer one 9. The digest and reply stored
  // here are replaced once the outer request finishes, so the session remembers the latest reply.
  ++Session->RepliesSent;
  Session->LastRequestDigest = crypto::Sha256(frame);
  Session->LastReply = reply;
  return reply;
}

}  // namespace kiri::server
