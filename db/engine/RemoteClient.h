#pragma once
// The client side of the remote protocol: the channel of a remote session
// (TRemoteChannel) over one TCP connection to the database server.
//
// What it does, in the order a session meets it:
//   Connect    opens the connection and exchanges CONNECTPARAMS (82): client
//              version, the NoCompression flag, computer name + process id,
//              thread id; the reply gives the session id and the server version
//              (3.03 when the reply holds the id alone).
//   Login      LOGIN (1) with user and password, up to three tries, the login
//              callback asked whenever the stored login is incomplete or was
//              refused. The reply of an accepted login carries the session
//              secret, which only this client knows besides the server.
//   requests   built item by item, framed, compressed when the session is not
//              on a LAN, sent and answered; a failed exchange reconnects once
//              and resends the same bytes.
//   Reconnect  opens the connection again and exchanges RECONNECT (0): version,
//              session id, NoCompression, name, thread id, then the session
//              secret and the count of replies received since the connect
//              (CONNECTPARAMS, RECONNECT and callbacks not counted), from which
//              the server tells whether the last reply was lost and the request
//              about to be resent must not run again. The request being sent is
//              kept across it.
//   Logout     LOGOUT (2), no reply read, then the connection is closed.
//
// CONNECTPARAMS, RECONNECT and their replies always travel uncompressed (the
// session's Connecting flag is set around them).
//
// Errors: 11280 when the connection cannot be opened; 11276 when a send or a
// receive fails (connection lost, short or oversized message, a header whose
// lengths disagree, a body that does not inflate), the connection then closed;
// 15002 when a reply holds fewer bytes than the items read from it or an item
// longer than the room it fills; the server's code and six context texts for
// a reply that reports an error.
//
// Buffers grow in steps of 32768 bytes and are kept for the life of the
// session. Used by the session's one thread at a time; every call blocks.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/engine/RemoteProtocol.h"
#include "db/engine/Session.h"
#include "platform/net/Net.h"

namespace kiri {

class TRemoteClient final : public TRemoteChannel {
 public:
  explicit TRemoteClient(TDataSession& session);
  ~TRemoteClient() override;

  void Connect() override;
  void Reconnect() override;
  void CheckConnected() override;
  void Disconnect() override;
  void Login() override;
  void Logout() override;
  void SendSessionParams() override;

  void SetRequestCode(std::uint16_t code) override { RequestCode = code; }
  std::uint16_t GetRequestCode() const override { return RequestCode; }
  void BeginRequest() override;
  void WriteRequestItem(const void* data, std::int32_t length) override;
  void FinishRequest() override;
  void SendRequest() override;
  void ReceiveReply() override;
  void SendAndReceive() override;
  std::uint16_t GetReplyCode() const override { return Reply.Code; }
  std::int32_t ReadReplyItem(std::string& destination) override;
  // The same, refusing (15002, server context) an item longer than room.
  std::int32_t ReadReplyItem(std::string& destination, std::size_t room);
  void CheckReplyError() override;
  std::string_view GetRequestBuffer() const override;
  std::string_view GetReplyBuffer() const override;

  // True when user and password are both set; else the login callback's answer
  // (user and password cut to 255 bytes); false without a callback.
  bool GetLoginInfo();
  // Hands the text to the trace callback; whatever the callback throws is dropped.
  void Trace(std::string_view text);
  // The secret of the logged-in session (empty before a login).
  const std::string& SessionSecret() const { return Secret; }

 protected:
  [[noreturn]] void Refuse() const override;

 private:
  struct TBuffer {
    std::unique_ptr<char[]> Bytes;
    std::int32_t Capacity = 0;
    void Ensure(std::size_t size);
  };

  bool Compressed() const;
  // Opens the socket and runs the exchange of CONNECTPARAMS or RECONNECT.
  void Open(bool again);
  void SendConnectParams();
  void SendReconnect();
  // Raises the failed reply's own code with the server address, after closing.
  [[noreturn]] void RaiseRefusal(std::uint16_t code, std::string_view user = {});
  // Receives exactly n bytes at the offset of the reply buffer, waiting again
  // after each timeout while the connection stays open.
  bool ReceiveInto(std::size_t offset, std::size_t n);
  // Closes and raises 11276.
  [[noreturn]] void LostConnection();
  void WriteText(std::string_view text);
  void WriteNumber(std::uint64_t value, std::size_t width);
  std::string ClientName() const;
  int TimeoutMs() const;

  TDataSession& Session;
  net::TcpSocket Socket;
  std::string Secret;
  std::uint32_t RepliesReceived = 0;

  TBuffer RequestBuffer;
  std::uint16_t RequestCode = 0;
  std::size_t RequestPosition = 0;
  TMessageHeader Request;

  TBuffer ReplyBuffer;
  std::size_t ReplyPosition = 0;
  TMessageHeader Reply;
  std::vector<char> Packed;  // compression and inflation room, kept
};

// The maker of the client channel, installed by the engine at start.
TRemoteChannelFactory RemoteClientFactory();

}  // namespace kiri
