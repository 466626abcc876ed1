/*
 * Reads a request's items in order through one shared reader, with the number and text reads built
 * on Bytes, and adds a password-blanked data header to a reply.
 */
#include "server/RequestItems.h"

#include <algorithm>

namespace kiri::server {

std::string_view TRequestItems::Bytes() {
  std::string_view item;
  if (!Reader.Next(item)) throw EProtocolError("request shorter than its items");
  return item;
}

std::uint64_t TRequestItems::Number(std::size_t width) {
  const std::string_view item = Bytes();
  if (item.size() != width) throw EProtocolError("number item of the wrong width");
  return FromLeBytes(item);
}

std::string TRequestItems::Text(std::size_t room) {
  const std::string_view item = Bytes();
  if (item.size() > room) throw EProtocolError("text item longer than its room");
  return std::string(item);
}

// Call it after the last read, since the reads themselves don't notice leftover items.
void TRequestItems::End() const {
  if (!Reader.AtEnd()) throw EProtocolError("request longer than its items");
}

void TReplyItems::DataHeader(std::string_view image) {
  std::string copy(image);
  if (copy.size() > kDataHeaderPasswordOffset) {
    // The extra 1 covers the short string's length byte: a 127-byte header has bytes 87 to 102
    // zeroed, a 90-byte image only 87 to 89.
    const std::size_t end = std::min(copy.size(), kDataHeaderPasswordOffset + 1 + kDataHeaderPasswordRoom);
    std::fill(copy.begin() + static_cast<std::ptrdiff_t>(kDataHeaderPasswordOffset),
              copy.begin() + static_cast<std::ptrdiff_t>(end), '\0');
  }
  Bytes(copy);
}

}  // namespace kiri::server
