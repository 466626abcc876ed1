#pragma once
// Byte streams: the base that the memory stream and a dataset's BLOB stream
// derive from. The base keeps the position and does the seeking; a derived
// stream supplies reading, writing and its size. A position is never negative:
// a seek that would put it before the start is refused and leaves it as it was.
// Positions past the end are allowed; reading there gives 0 bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/StringList.h"  // EStreamError

namespace kiri {

// ReadBuffer could not read as many bytes as asked, WriteBuffer could not write them.
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Seek origins, as numbers because a stream's seek takes any number and leaves
// the position alone for one it does not know.
enum TSeekOrigin : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Up to count bytes from the position into buffer; advances the position by
  // the number read and returns it.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // count bytes at the position; returns the number written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t GetSize() = 0;
  // Makes the stream size bytes long (cutting or extending with zeros); the
  // position is kept. EStreamError where the stream cannot change size.
  virtual void SetSize(std::int64_t size);

  // Moves the position: from the start, from the position, or from the end.
  // Returns the new position. Another origin leaves the position and returns it.
  // EStreamError when the result would be negative (the position stays).
  virtual std::int64_t Seek(std::int64_t offset, int origin);

  std::int64_t Position() const { return position_; }
  // EStreamError for a negative position.
  void SetPosition(std::int64_t position);
  std::int64_t Size() { return GetSize(); }

  // Read and Write that must move every byte: EReadError / EWriteError otherwise.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // The bytes from the position to the end, and the position moved there.
  std::string ReadRest();
  // count bytes of source from its position (count 0: source from its start,
  // all of it) written here. Returns the number copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

 protected:
  TStream() = default;
  // For derived streams that move the position themselves (after a read or write).
  void MovePosition(std::int64_t position) { position_ = position; }

 private:
  std::int64_t position_ = 0;
};

// A stream over bytes in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(bytes_.size()); }
  void SetSize(std::int64_t size) override;
  void Clear();

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace kiri
