// An open BLOB of a remote cursor: its contents travel as request and reply
// items, the release flag only to servers that know it.

#include <deque>

#include "BlobFileTestSupport.h"

namespace kiri::blobtest {
namespace {

// A remote cursor has the chain frees of every cursor as well as its request
// and reply; the remote storage must use only the items.
class RemoteBlobCursor : public TBlobRequestItems, public TBlobChainFrees {
 public:
  void FreeBlobChain(std::int32_t&, std::int32_t, bool, std::int32_t) override { ++LocalFrees; }
  void FreeBlobChainRest(TBlock*, bool, std::int32_t, std::int32_t) override { ++LocalFrees; }
  std::int64_t GetServerVersion() const override { return Version; }
  void WriteRequestItem(const void* data, std::int32_t length) override {
    Items.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(length));
  }
  std::string ReadReplyItem() override {
    if (Replies.empty()) RaiseEngineError(KIRI_UNCOMPRESS);
    std::string item = Replies.front();
    Replies.pop_front();
    return item;
  }

  std::int64_t Version = 33000;
  std::vector<std::string> Items;
  std::deque<std::string> Replies;
  int LocalFrees = 0;
  TRemoteBlobStorage Storage{*this};
};

std::string Le32(std::int32_t v) {
  std::string s(4, '\0');
  PutI32At(s, 0, v);
  return s;
}

TEST(BlobRemoteTest, SaveAndFreeAppendTheItems) {
  const struct {
    std::int64_t Version;
    bool WithFlag;
  } cases[] = {{32700, true}, {33000, true}, {32600, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Version);
    RemoteBlobCursor cursor;
    cursor.Version = c.Version;
    TBlobBuffer buffer(cursor.Storage);
    buffer.RemoteHandle = 17;
    buffer.ReleaseFlag = true;
    buffer.SetSize(3);
    buffer.GetData() = {'a', 'b', 'c'};
    buffer.Save();
    std::vector<std::string> expected{Le32(17)};
    if (c.WithFlag) expected.push_back(std::string(1, '\1'));
    expected.push_back(Le32(3));
    std::vector<std::string> withContents = expected;
    withContents.push_back("abc");
    EXPECT_EQ(cursor.Items, withContents);
    cursor.Items.clear();
    buffer.FreeBlocks();
    EXPECT_EQ(cursor.Items, expected);
    EXPECT_EQ(cursor.LocalFrees, 0);
  }
}

TEST(BlobRemoteTest, LoadTakesSizeAndContentsOfTheReply) {
  RemoteBlobCursor cursor;
  TBlobBuffer buffer(cursor.Storage);
  cursor.Replies = {Le32(4), "wxyz"};
  buffer.Load();
  EXPECT_EQ(buffer.GetData(), (std::vector<std::uint8_t>{'w', 'x', 'y', 'z'}));
  EXPECT_FALSE(buffer.Modified);
  // Items that do not fit what they describe are refused.
  const std::vector<std::deque<std::string>> bad = {
      {Le32(5), "wxyz"}, {Le32(-1), ""}, {"\x04\x00", "wxyz"}, {Le32(2)}};
  for (const auto& replies : bad) {
    cursor.Replies = replies;
    EXPECT_EQ(CodeOf([&] { buffer.Load(); }), KIRI_UNCOMPRESS);
  }
}

TEST(BlobRemoteTest, BufferBookkeeping) {
  RemoteBlobCursor cursor;
  TBlobBuffer buffer(cursor.Storage);
  EXPECT_EQ(buffer.AddRef(), 1);
  EXPECT_EQ(buffer.AddRef(), 2);
  EXPECT_EQ(buffer.Release(), 1);
  EXPECT_EQ(buffer.Release(), 0);
  EXPECT_EQ(buffer.Release(), 0);
  buffer.SetSize(0);
  EXPECT_FALSE(buffer.Modified);  // unchanged
  buffer.SetSize(5);
  EXPECT_TRUE(buffer.Modified);
  EXPECT_EQ(buffer.GetData(), std::vector<std::uint8_t>(5, 0));
  buffer.GetData()[0] = 9;
  buffer.SaveCopy();
  buffer.SetSize(2);
  EXPECT_EQ(buffer.GetSavedData().size(), 5u);
  EXPECT_EQ(buffer.GetSavedData()[0], 9);
  EXPECT_EQ(CodeOf([&] { buffer.SetSize(-1); }), KIRI_INVALIDBLOBLEN);
}

}  // namespace
}  // namespace kiri::blobtest
