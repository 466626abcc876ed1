/*
 * Moves bytes through a position kept in the base class, with a stream over a string as the
 * concrete case. The base builds its whole-buffer and copying operations on the virtual Read,
 * Write and GetSize, so a derived stream must advance the position itself through MovePosition
 * after each transfer. Seeking never touches the data, and a gap past the end is filled only when
 * something is written there.
 */
#include "platform/data/Stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kiri {

namespace {

[[noreturn]] void NegativePosition() { throw EStreamError("Stream position cannot be negative"); }

// The largest size a stream in memory may reach.
constexpr std::int64_t kMaxMemorySize = std::numeric_limits<std::int32_t>::max();

}  // namespace

void TStream::SetSize(std::int64_t) { throw EStreamError("Stream size cannot be changed"); }

std::int64_t TStream::Seek(std::int64_t offset, int origin) {
  std::int64_t base;
  switch (origin) {
    case soFromBeginning:
      base = 0;
      break;
    case soFromCurrent:
      base = position_;
      break;
    case soFromEnd:
      // An offset from the end is usually negative: -4 in a stream of 10 bytes leads to position
      // 6.
      base = GetSize();
      break;
    default:
      return position_;
  }
  // base is never negative, so only a positive offset can overflow.
  if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)
    throw EStreamError("Stream position out of range");
  const std::int64_t target = base + offset;
  if (target < 0) NegativePosition();
  position_ = target;
  return position_;
}

void TStream::SetPosition(std::int64_t position) {
  if (position < 0) NegativePosition();
  position_ = position;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // A zero count returns without calling Read. On a short read the bytes obtained are already in
  // buffer when the exception is thrown.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::string TStream::ReadRest() {
  const std::int64_t rest = GetSize() - position_;
  if (rest <= 0) return {};
  std::string bytes(static_cast<std::size_t>(rest), '\0');
  // Cuts the string to what Read delivered, which may be less than the size promised.
  bytes.resize(static_cast<std::size_t>(Read(bytes.data(), rest)));
  return bytes;
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  char chunk[8192];
  std::int64_t done = 0;
  while (done < count) {
    // 20000 bytes go as 8192, 8192 and 3616. If source runs out, ReadBuffer throws and the chunks
    // written before remain here.
    const std::int64_t n = std::min<std::int64_t>(count - done, sizeof chunk);
    source.ReadBuffer(chunk, n);
    WriteBuffer(chunk, n);
    done += n;
  }
  return done;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const std::int64_t size = GetSize();
  if (count <= 0 || Position() >= size) return 0;
  const std::int64_t n = std::min(count, size - Position());
  std::memcpy(buffer, bytes_.data() + Position(), static_cast<std::size_t>(n));
  MovePosition(Position() + n);
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // The limit is tested by subtraction so that adding a huge count to the position cannot
  // overflow.
  if (Position() > kMaxMemorySize - count) throw EWriteError("Stream write error");
  const std::int64_t end = Position() + count;
  // Only growth resizes; a write inside the data keeps the tail. Writing 2 bytes at position 6 of
  // a 4-byte stream makes it 8 long, with bytes 4 and 5 zero.
  if (end > GetSize()) bytes_.resize(static_cast<std::size_t>(end), '\0');
  std::memcpy(bytes_.data() + Position(), buffer, static_cast<std::size_t>(count));
  MovePosition(end);
  return count;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0 || size > kMaxMemorySize) throw EStreamError("Stream size out of range");
  // The position may now lie past the end, unlike after Clear, which also rewinds.
  bytes_.resize(static_cast<std::size_t>(size), '\0');
}

void TMemoryStream::Clear() {
  bytes_.clear();
  MovePosition(0);
}

}  // namespace kiri
