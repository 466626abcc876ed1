/*
 * Converts between values in memory and the bytes of a message: header fields, zlib bodies and
 * length-prefixed items. Both zlib loops feed input in bounded steps and grow the output as
 * needed, returning false with an empty output on failure; thin wrappers turn that into engine
 * errors. Items are appended to a string and read back in the same order by a reader that keeps
 * its position.
 */
#include "db/engine/RemoteProtocol.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "db/engine/FileBytes.h"
#include "db/support/EngineError.h"

namespace kiri {

namespace {

const std::uint8_t* Bytes(const char* p) { return reinterpret_cast<const std::uint8_t*>(p); }

// zlib counts in 32-bit units: feed and take at most this much per call.
constexpr std::size_t kZlibStep = 1u << 30;

}  // namespace

TMessageHeader GetMessageHeader(const char* at) {
  TMessageHeader h;
  h.Total = filebytes::GetU32(Bytes(at + kMessageTotalOffset));
  h.Code = filebytes::GetU16(Bytes(at + kMessageCodeOffset));
  h.BodyLength = filebytes::GetU32(Bytes(at + kMessageBodyLengthOffset));
  return h;
}

void PutMessageHeader(char* at, const TMessageHeader& header) {
  auto* p = reinterpret_cast<std::uint8_t*>(at);
  filebytes::PutU32(p + kMessageTotalOffset, header.Total);
  filebytes::PutU16(p + kMessageCodeOffset, header.Code);
  filebytes::PutU32(p + kMessageBodyLengthOffset, header.BodyLength);
}

bool MessageHeaderValid(const TMessageHeader& header, std::uint32_t limit) {
  // The minimum is tested first so that the subtraction cannot wrap. A total of 50 needs a body
  // length of 40.
  return header.Total >= kMessageHeaderSize && header.Total <= limit &&
         header.BodyLength == header.Total - kMessageHeaderSize;
}

bool CompressBody(const char* data, std::size_t size, std::vector<char>& out) {
  out.clear();
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const uLong bound = deflateBound(&z, static_cast<uLong>(std::min<std::size_t>(size, kZlibStep)));
  out.resize(std::max<std::size_t>(bound, 64));
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data));
  std::size_t inLeft = size;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && inLeft > 0) {
      const std::size_t step = std::min(inLeft, kZlibStep);
      z.avail_in = static_cast<uInt>(step);
      inLeft -= step;
    }
    const std::size_t done = z.total_out;
    // Keeps at least 64 bytes of output room for each call. The output pointer is recomputed from
    // total_out on every pass because resizing can move the storage.
    if (out.size() - done < 64) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    z.avail_out = static_cast<uInt>(std::min(out.size() - done, kZlibStep));
    // Z_FINISH is passed once all input has been handed over, and repeated until zlib reports the
    // end of the stream.
    rc = deflate(&z, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  }
  const bool ok = rc == Z_STREAM_END;
  if (ok) out.resize(z.total_out);
  deflateEnd(&z);
  if (!ok) out.clear();
  return ok;
}

bool DecompressBody(const char* data, std::size_t size, std::size_t limit, std::vector<char>& out) {
  out.clear();
  z_stream z{};
  if (inflateInit2(&z, 15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data));
  std::size_t inLeft = size;
  std::size_t produced = 0;
  int rc = Z_OK;
  // Starts at four times the input, at least 1024 and at most limit + 1: 100 bytes give 1024, 1000
  // bytes give 4000, if the limit allows.
  out.resize(std::min<std::size_t>(std::max<std::size_t>(size * 4, 1024), limit + 1));
  for (;;) {
    if (z.avail_in == 0 && inLeft > 0) {
      const std::size_t step = std::min(inLeft, kZlibStep);
      z.avail_in = static_cast<uInt>(step);
      inLeft -= step;
    }
    if (produced == out.size()) {
      // One byte beyond the limit tells an oversized stream.
      if (out.size() > limit) break;
      out.resize(std::min(out.size() * 2, limit + 1));
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(std::min(out.size() - produced, kZlibStep));
    const uInt before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    produced += before - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR is not fatal to zlib; the loop goes on after giving it more output room or
    // input.
    if (rc == Z_BUF_ERROR) {
      // No progress: with output room left the input has run out (a stream cut short).
      if (z.avail_out > 0 && z.avail_in == 0 && inLeft == 0) break;
      continue;
    }
    if (rc != Z_OK) break;
  }
  // All conditions matter: unread input means bytes after the stream, and with a limit of 1000 a
  // stream of 1001 bytes can end normally in the spare byte yet must fail.
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0 && inLeft == 0 && produced <= limit;
  inflateEnd(&z);
  if (ok) {
    out.resize(produced);
  } else {
    out.clear();
  }
  return ok;
}

void CompressData(const char* data, std::size_t size, std::vector<char>& out) {
  if (!CompressBody(data, size, out)) RaiseEngineError(KIRI_COMPRESS);
}

void DecompressData(const char* data, std::size_t size, std::size_t limit, std::vector<char>& out) {
  if (!DecompressBody(data, size, limit, out)) RaiseEngineError(KIRI_UNCOMPRESS);
}

void AppendItem(std::string& body, const void* data, std::size_t size) {
  char length[kItemLengthSize];
  filebytes::PutU32(reinterpret_cast<std::uint8_t*>(length), static_cast<std::uint32_t>(size));
  body.append(length, kItemLengthSize);
  if (size > 0) body.append(static_cast<const char*>(data), size);
}

// The item is a view into the body, so the underlying bytes must outlive it. A length of 5 with 3
// bytes behind it returns false and leaves the position unchanged.
bool TItemReader::Next(std::string_view& item) {
  if (Remaining() < kItemLengthSize) return false;
  const std::uint32_t n = filebytes::GetU32(Bytes(Body.data() + Position));
  if (Remaining() - kItemLengthSize < n) return false;
  item = Body.substr(Position + kItemLengthSize, n);
  Position += kItemLengthSize + n;
  return true;
}

// Width must not exceed 8, since shifting a 64-bit value by 64 is undefined. 30300 at width 4
// gives 5C 76 00 00.
std::string LeBytes(std::uint64_t value, std::size_t width) {
  std::string out(width, '\0');
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Missing high bytes count as zero and bytes past the eighth are ignored. The cast through uint8_t
// stops a byte of 80 or above from spreading its sign into higher bits.
std::uint64_t FromLeBytes(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
    v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
  return v;
}

}  // namespace kiri
