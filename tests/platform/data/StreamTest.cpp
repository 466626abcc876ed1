/*
 * Exercises the in-memory stream: moving its position, reading and writing there, and copying from
 * another stream. The position is the state that ties the calls together, since reads, writes and
 * copies start from it and advance it, so the steps within a test depend on their order.
 */
#include "platform/data/Stream.h"

#include <gtest/gtest.h>

#include <string>

namespace kiri {
namespace {

TEST(MemoryStream, SeekFromEachOriginAndRefuseANegativePosition) {
  TMemoryStream s("abcdef");
  struct Case {
    std::int64_t start, offset;
    int origin;
    std::int64_t position;  // -1: refused, position unchanged
  } cases[] = {
      {0, 2, soFromBeginning, 2}, {3, 2, soFromCurrent, 5},  {3, -3, soFromCurrent, 0},
      {0, 0, soFromEnd, 6},       {0, -2, soFromEnd, 4},     {0, 4, soFromEnd, 10},
      {2, 7, 9, 2},  // an unknown origin leaves the position
      {3, -1, soFromBeginning, -1}, {3, -4, soFromCurrent, -1}, {3, -7, soFromEnd, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.offset << " from " << c.origin);
    // Resets the shared stream, so no case depends on where the last one ended.
    s.SetPosition(c.start);
    if (c.position < 0) {
      EXPECT_THROW(s.Seek(c.offset, c.origin), EStreamError);
      EXPECT_EQ(s.Position(), c.start);
    } else {
      EXPECT_EQ(s.Seek(c.offset, c.origin), c.position);
      EXPECT_EQ(s.Position(), c.position);
    }
  }
  EXPECT_THROW(s.SetPosition(-1), EStreamError);
}

TEST(MemoryStream, ReadsAndWritesAtThePosition) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Position(), 5);
  s.SetPosition(1);
  s.WriteBuffer("EL", 2);
  EXPECT_EQ(s.Bytes(), "hELlo");
  s.SetPosition(8);  // past the end: writing fills the gap with zeros
  s.WriteBuffer("!", 1);
  // The explicit length 9 is needed, as a plain literal would stop at the first zero byte.
  EXPECT_EQ(s.Bytes(), std::string("hELlo\0\0\0!", 9));
  char buf[4] = {};
  s.SetPosition(7);
  EXPECT_EQ(s.Read(buf, 4), 2);  // only what is there
  EXPECT_EQ(s.Position(), 9);
  EXPECT_EQ(s.Read(buf, 4), 0);
  s.SetPosition(20);
  EXPECT_EQ(s.Read(buf, 1), 0);  // past the end: nothing
  s.SetPosition(7);
  // Two bytes remain at position 7; Read would return those, while ReadBuffer demands all 3.
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
  s.SetSize(2);
  EXPECT_EQ(s.Bytes(), "hE");
  s.SetPosition(0);
  EXPECT_EQ(s.ReadRest(), "hE");
}

TEST(MemoryStream, CopyFromAnotherStream) {
  TMemoryStream source("0123456789");
  TMemoryStream dest;
  source.SetPosition(4);
  EXPECT_EQ(dest.CopyFrom(source, 3), 3);
  EXPECT_EQ(dest.Bytes(), "456");
  // The source stands at 7 here, yet all 10 bytes arrive, added after the 456 already in dest.
  EXPECT_EQ(dest.CopyFrom(source, 0), 10);  // 0: all of the source from its start
  EXPECT_EQ(dest.Bytes(), "4560123456789");
  source.SetPosition(8);
  EXPECT_THROW(dest.CopyFrom(source, 5), EReadError);
}

}  // namespace
}  // namespace kiri
