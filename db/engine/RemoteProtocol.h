#pragma once
// The messages of the remote protocol, as both ends build and read them: the
// client (RemoteClient.h) and the database server (server/).
//
// Message (request and reply alike; every integer little-endian):
//
//   offset  size  field
//   0       4     total size of the message in bytes, header included (unsigned)
//   4       2     code: the request code in a request (RemoteCodes.h); in a reply
//                 0 for success, 11284 for a server callback, else an engine error
//   6       4     body length in bytes as transmitted (after compression)
//   10      n     body
//
// Body before compression: items, each a 32-bit length n and n bytes; there is
// no count, both ends know the order. Texts travel as their characters without
// terminator or length byte. A compressed body is one zlib stream (level 9,
// window 15, memory level 8, default strategy) of all the items.
//
// Limits: every length read from the peer is checked against the room it fills.
// A message is at most kMaxMessageSize bytes, compressed or inflated; a header
// whose total is not its body length + 10 is malformed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/RemoteCodes.h"

namespace kiri {

constexpr std::size_t kMessageHeaderSize = 10;
constexpr std::size_t kMessageTotalOffset = 0;       // 4 bytes
constexpr std::size_t kMessageCodeOffset = 4;        // 2 bytes
constexpr std::size_t kMessageBodyLengthOffset = 6;  // 4 bytes
constexpr std::size_t kItemLengthSize = 4;
// The largest message either end accepts (a record block or a piece of a BLOB
// fits many times over).
constexpr std::uint32_t kMaxMessageSize = 256u * 1024 * 1024;
// Transfers go in pieces of at most this many bytes.
constexpr std::size_t kTransferPieceSize = 65536;
// Message buffers grow in steps of this many bytes.
constexpr std::int32_t kMessageBufferStep = 32768;
// The default port of the database server.
constexpr int kDefaultServerPort = 12005;
// Bytes of the session secret the server hands out at login.
constexpr std::size_t kSessionSecretSize = 32;

struct TMessageHeader {
  std::uint32_t Total = 0;
  std::uint16_t Code = 0;
  std::uint32_t BodyLength = 0;
};

// The header at the start of a message (REQUIRES: 10 bytes there).
TMessageHeader GetMessageHeader(const char* at);
void PutMessageHeader(char* at, const TMessageHeader& header);
// Total at least 10 and at most the limit, and equal to the body length + 10.
bool MessageHeaderValid(const TMessageHeader& header, std::uint32_t limit);

// The body compressed at level 9 into out; false on any failure.
bool CompressBody(const char* data, std::size_t size, std::vector<char>& out);
// The stream inflated into out; false when it is not one whole zlib stream, has
// bytes after its end, or inflates beyond the limit.
bool DecompressBody(const char* data, std::size_t size, std::size_t limit, std::vector<char>& out);
// The same, raising 15001 KIRI_COMPRESS or 15002 KIRI_UNCOMPRESS with empty context.
void CompressData(const char* data, std::size_t size, std::vector<char>& out);
void DecompressData(const char* data, std::size_t size, std::size_t limit, std::vector<char>& out);

// Appends one item (its 32-bit length and bytes) to a body.
void AppendItem(std::string& body, const void* data, std::size_t size);
inline void AppendItem(std::string& body, std::string_view bytes) { AppendItem(body, bytes.data(), bytes.size()); }

// Reads the items of a body in order; never past its end.
class TItemReader {
 public:
  explicit TItemReader(std::string_view body) : Body(body) {}
  // The next item; false (nothing consumed) when fewer bytes are left than its
  // length field or its length says.
  bool Next(std::string_view& item);
  std::size_t Remaining() const { return Body.size() - Position; }
  bool AtEnd() const { return Position == Body.size(); }

 private:
  std::string_view Body;
  std::size_t Position = 0;
};

// Little-endian numbers of items.
std::string LeBytes(std::uint64_t value, std::size_t width);
std::uint64_t FromLeBytes(std::string_view bytes);

}  // namespace kiri
