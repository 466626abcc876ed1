#pragma once
// The items of one request as a handler reads them, and the items of its reply.
//
// Every read is bounded: a number item must be exactly its width, a text item at
// most the room of its destination (255 for names, passwords and paths), and no
// item may reach past the body. Anything else ends the request with
// EProtocolError, which the connection answers with 11299 KIRI_REMOTEINVREQUEST
// ("An invalid or unknown request was made to the database server").

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/engine/RemoteProtocol.h"

namespace kiri::server {

class EProtocolError : public std::runtime_error {
 public:
  explicit EProtocolError(const char* what) : std::runtime_error(what) {}
};

class TRequestItems {
 public:
  explicit TRequestItems(std::string_view body) : Reader(body) {}

  std::string_view Bytes();
  // An item of exactly width bytes (1, 2, 4 or 8) as an unsigned number.
  std::uint64_t Number(std::size_t width);
  std::int32_t Int32() { return static_cast<std::int32_t>(Number(4)); }
  bool Flag() { return Number(1) != 0; }
  // A text of at most room bytes.
  std::string Text(std::size_t room = 255);
  std::size_t Remaining() const { return Reader.Remaining(); }
  bool AtEnd() const { return Reader.AtEnd(); }
  // Refuses items beyond the ones read.
  void End() const;

 private:
  TItemReader Reader;
};

class TReplyItems {
 public:
  void Bytes(std::string_view bytes) { AppendItem(Body, bytes); }
  void Number(std::uint64_t value, std::size_t width) { AppendItem(Body, LeBytes(value, width)); }
  void Int32(std::int32_t value) { Number(static_cast<std::uint32_t>(value), 4); }
  void Flag(bool value) { Number(value ? 1 : 0, 1); }
  void Text(std::string_view text) { AppendItem(Body, text); }
  // A data file header (127 bytes) with the table password blanked: replies
  // never carry a table's password.
  void DataHeader(std::string_view image);

  std::string Body;
};

// Offset and room of the password (a short string of 15 characters) in a data
// file header.
constexpr std::size_t kDataHeaderPasswordOffset = 87;
constexpr std::size_t kDataHeaderPasswordRoom = 15;

}  // namespace kiri::server
