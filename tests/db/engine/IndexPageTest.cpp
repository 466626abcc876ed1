// Index pages: capacities, splits and underfull limits, the packed entry forms,
// root changes, separator upkeep, damaged pages and the in-page searches.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IndexTestStore.h"

namespace kiri::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A unique index over one largeint field: L = 9.
TIndexKeyDesc LargeIntIndex(bool unique = true, std::uint8_t compression = icNone) {
  TIndexKeyDesc d;
  d.IndexNumber = 1;
  d.FieldCount = 1;
  TFieldDesc f;
  f.SetType(eftLargeint);
  d.Fields.push_back(f);
  d.Unique = unique;
  d.Compression = compression;
  // One null byte and 8 value bytes, plus 4 for the identity suffix of a non-unique index.
  d.KeyLength = unique ? 9 : 13;
  return d;
}

// The identity goes in at offset 9, behind the value, and is ignored for a unique index, whose key
// ends there.
Bytes LargeIntKey(const TIndexKeyDesc& d, std::int64_t v, std::int32_t identity = 0) {
  Bytes key(d.KeyLength, 0);
  key[0] = 1;
  EncodeLargeIntKey(key.data() + 1, v);
  if (!d.Unique) EncodeIntegerKey(identity, key.data() + 9);
  return key;
}

// Runs each change on a real tree and on a sorted model, so that Checker can compare the two. The
// members are built in the order of their declaration, which matters: Store takes its page values
// from Cursor.Desc, Checker is given both, and Model's ordering points at Cursor.Desc. For the
// same reason a copied tree would still order its model by the other tree's description.
struct TTree {
  explicit TTree(TIndexKeyDesc d) : Cursor(std::move(d)), Store(PageValuesOf(Cursor.Desc)), Checker(Store, Cursor),
                                    Model(TKeyLess{&Cursor.Desc}) {}
  void Insert(const Bytes& key, std::int32_t record) {
    InsertIndexKey(Cursor, Store, key.data(), record);
    Model.emplace(key, record);
  }
  // The index goes first because key may refer into Model itself, as when a test passes
  // Model.begin()->first; erasing the model entry ends the life of that key.
  void Delete(const Bytes& key) {
    DeleteIndexKey(Cursor, Store, key.data());
    Model.erase(key);
  }
  // Looks the root up on each call, since splits and merges can change it. An empty tree has root
  // 0 and no page to return.
  TPage& Root() { return Store.Page(Store.Roots[Cursor.Desc.IndexNumber]); }
  TPage& Page(std::int32_t n) { return Store.Page(n); }
  TTestIndexCursor Cursor;
  TMemoryPageStore Store;
  TTreeChecker Checker;
  TKeyModel Model;
};

// Makes a page that belongs to no tree, for tests that fill it by hand. Index values and kind are
// set before any entry goes in, as together they decide the entry size: a branch entry also
// carries a subtree count.
std::unique_ptr<TPage> MakePage(TMemoryPageStore& store, const TIndexKeyDesc& d, std::uint8_t kind) {
  auto page = std::make_unique<TPage>(&store);
  page->SetIndexValues(PageValuesOf(d));
  page->SetKind(kind);
  return page;
}

TEST(IndexPageTest, CapacitiesAndUnderfullLimits) {
  // A leaf entry is the key plus a 4-byte reference; a branch entry adds 4 bytes of subtree count
  // unless counts are off. For the longest key that makes 4083 / 530 and 4083 / 534, both 7 after
  // rounding down.
  struct Case {
    std::uint16_t KeyLength;
    std::uint8_t Kind;
    bool NoCounts;
    std::uint8_t Compression;
    int Capacity;
  } cases[] = {
      {9, pkLeaf, false, icNone, 314},        // 4083 / 13
      {9, pkBranch, false, icNone, 240},      // 4083 / 17
      {9, pkBranch, true, icNone, 314},       // no subtree counts: 4083 / 13
      {30, pkRootBranch, false, icNone, 107}, // 4083 / 38, underfull below 53
      {526, pkLeaf, false, icNone, 7},        // the longest key
      {526, pkBranch, false, icNone, 7},
      {30, pkLeaf, false, icFull, 0},         // packed leaves are limited by bytes
      {30, pkBranch, false, icFull, 107},     // branches are never packed
  };
  TMemoryPageStore store({1, 9});
  for (const auto& c : cases) {
    TPage page(&store);
    page.SetIndexValues({1, c.KeyLength, false, false, c.NoCounts, c.Compression});
    page.SetKind(c.Kind);
    EXPECT_EQ(page.GetCapacity(), c.Capacity) << c.KeyLength << " kind " << int(c.Kind);
  }
  TPage branch(&store);
  branch.SetIndexValues({1, 30, false, false, false, icNone});
  branch.SetKind(pkBranch);
  EXPECT_EQ(branch.GetCapacity() / 2, 53);
}

TEST(IndexPageTest, TheLeafSplitsIntoTwoUnderANewRoot) {
  TTree t(LargeIntIndex());
  for (int i = 1; i <= 314; ++i) t.Insert(LargeIntKey(t.Cursor.Desc, i * 10), i);
  EXPECT_EQ(t.Root().Kind, pkRootLeaf);
  EXPECT_EQ(t.Root().KeyCount, 314);
  // The full leaf holds 10 to 3140, so 5000 is the 315th key and goes at the very end.
  t.Insert(LargeIntKey(t.Cursor.Desc, 5000), 315);
  TPage& root = t.Root();
  EXPECT_EQ(root.Kind, pkRootBranch);
  ASSERT_EQ(root.KeyCount, 2);
  // The odd key stays on the left: 315 keys are dealt as 158 and 157.
  EXPECT_EQ(root.GetSubtreeCount(1), 158);
  EXPECT_EQ(root.GetSubtreeCount(2), 157);
  TPage& left = t.Page(root.GetRef(1));
  TPage& right = t.Page(root.GetRef(2));
  EXPECT_EQ(left.Kind, pkLeaf);
  EXPECT_EQ(right.Kind, pkLeaf);
  EXPECT_EQ(left.NextPage, right.GetNumber());
  EXPECT_EQ(right.PrevPage, left.GetNumber());
  EXPECT_EQ(left.PrevPage, 0);
  EXPECT_EQ(right.NextPage, 0);
  // The separator is a copy of the right leaf's first key, the 159th one, 159 x 10 = 1590.
  EXPECT_EQ(Bytes(root.GetKey(2), root.GetKey(2) + 9), LargeIntKey(t.Cursor.Desc, 1590));
  t.Checker.Check(t.Model);
}

TEST(IndexPageTest, FirstKeyMakesARootLeafAndTheLastOneFreesIt) {
  TTree t(LargeIntIndex());
  const Bytes key = LargeIntKey(t.Cursor.Desc, 42);
  t.Insert(key, 7);
  EXPECT_EQ(t.Store.Roots[1], 1);
  EXPECT_EQ(t.Root().Kind, pkRootLeaf);
  EXPECT_EQ(t.Root().GetRef(1), 7);
  t.Delete(key);
  // Root 0 stands for an empty tree. The page itself is put on the free list of its index, from
  // where the next insert takes it again.
  EXPECT_EQ(t.Store.Roots[1], 0);
  EXPECT_TRUE(t.Page(1).Free);
  EXPECT_EQ(t.Store.FreeHeads[1], 1);
  t.Insert(key, 8);  // the freed page comes back
  EXPECT_EQ(t.Store.Roots[1], 1);
  t.Checker.Check(t.Model);
}

TEST(IndexPageTest, AKeyBelowEveryKeyReplacesTheFirstSeparatorOnEveryLevel) {
  TTree t(LargeIntIndex());
  // Ascending inserts leave 158 keys in each leaf they split off, so 40000 keys need 253 leaves. A
  // branch holds 240 entries, which forces the root to split and gives the third level.
  for (int i = 0; i < 40000; ++i) t.Insert(LargeIntKey(t.Cursor.Desc, 1000 + i), i + 1);
  ASSERT_EQ(t.Root().Kind, pkRootBranch);
  ASSERT_TRUE(t.Page(t.Root().GetRef(1)).IsBranch());  // three levels
  const Bytes lowest = LargeIntKey(t.Cursor.Desc, -5);
  t.Insert(lowest, 99999);
  // Walks down the first references from the root to the leaf. On every page of that path entry 1
  // must now be the new lowest key; a separator left at 1000 would be above a key stored beneath
  // it.
  for (std::int32_t n = t.Store.Roots[1];;) {
    TPage& page = t.Page(n);
    EXPECT_EQ(Bytes(page.GetKey(1), page.GetKey(1) + 9), lowest) << "page " << n;
    if (page.IsLeaf()) break;
    n = page.GetRef(1);
  }
  t.Checker.Check(t.Model);
}

// Ascending inserts of 473 keys give three leaves of 158, 158 and 157 keys
// (a leaf holds 314; each split keeps 158 on the left).
struct TThreeLeaves : TTree {
  // Key 315 splits the first leaf into 158 and 157. The right one then fills up to 314 with key
  // 472, and key 473 splits it into 158 and 157 again. The page numbers are noted once, so tests
  // can still reach a page after the root has dropped it.
  TThreeLeaves() : TTree(LargeIntIndex()) {
    for (int i = 1; i <= 473; ++i) Insert(LargeIntKey(Cursor.Desc, i), i);
    First = Root().GetRef(1);
    Second = Root().GetRef(2);
    Third = Root().GetRef(3);
  }
  // Returns a copy, because the key is usually handed to Delete, which changes the page it came
  // from. Slots count from 1.
  Bytes KeyAt(std::int32_t page, int slot) {
    const TPage& p = Page(page);
    return Bytes(p.GetKey(slot), p.GetKey(slot) + 9);
  }
  std::int32_t First = 0, Second = 0, Third = 0;
};

// The third leaf starts with 157 keys, exactly half of 314, so a single delete makes it underfull.
// A sum of 314 keys is still dealt out to both pages; at 313 they merge.
TEST(IndexPageTest, DeletingFromTheLastChildBalancesWithOrMergesIntoTheLeftSibling) {
  TThreeLeaves t;
  ASSERT_EQ(t.Root().KeyCount, 3);
  ASSERT_EQ(t.Page(t.First).KeyCount, 158);
  ASSERT_EQ(t.Page(t.Second).KeyCount, 158);
  ASSERT_EQ(t.Page(t.Third).KeyCount, 157);
  // 156 + 158 keys do not fit one page: dealt anew, the left keeps ceil(314 / 2).
  t.Delete(t.KeyAt(t.Third, 157));
  EXPECT_EQ(t.Root().KeyCount, 3);
  EXPECT_EQ(t.Page(t.Second).KeyCount, 157);
  EXPECT_EQ(t.Page(t.Third).KeyCount, 157);
  t.Checker.Check(t.Model);
  // 156 + 157 fit: the last child goes into its left sibling.
  t.Delete(t.KeyAt(t.Third, 157));
  EXPECT_EQ(t.Root().KeyCount, 2);
  EXPECT_EQ(t.Page(t.Second).KeyCount, 313);
  EXPECT_TRUE(t.Page(t.Third).Free);
  // The left sibling is now the end of the leaf chain, so its link to the freed page must be gone.
  EXPECT_EQ(t.Page(t.Second).NextPage, 0);
  t.Checker.Check(t.Model);
}

TEST(IndexPageTest, DeletingFromTheFirstChildBalancesWithOrMergesIntoTheRightSibling) {
  TThreeLeaves t;
  // The first leaf starts with 158 keys, so this delete only brings it down to the limit of 157;
  // the next one makes it underfull.
  t.Delete(t.KeyAt(t.First, 1));
  t.Delete(t.KeyAt(t.First, 1));
  // 156 + 158: dealt anew, the first keeps floor(314 / 2).
  EXPECT_EQ(t.Root().KeyCount, 3);
  EXPECT_EQ(t.Page(t.First).KeyCount, 157);
  EXPECT_EQ(t.Page(t.Second).KeyCount, 157);
  t.Checker.Check(t.Model);
  // Read before the delete: the key in slot 2 becomes the lowest of the tree once slot 1 is gone,
  // and the root's first separator has to follow it.
  const Bytes lowest = t.KeyAt(t.First, 2);
  t.Delete(t.KeyAt(t.First, 1));
  // 156 + 157: the first child goes into its right sibling, which takes its place.
  EXPECT_EQ(t.Root().KeyCount, 2);
  EXPECT_TRUE(t.Page(t.First).Free);
  // The keys move to the right here, so it is the first page that is freed. The root's first
  // reference must switch to the second page, and that page's link to the left must be cleared.
  EXPECT_EQ(t.Root().GetRef(1), t.Second);
  EXPECT_EQ(t.Page(t.Second).KeyCount, 313);
  EXPECT_EQ(t.Page(t.Second).PrevPage, 0);
  EXPECT_EQ(Bytes(t.Root().GetKey(1), t.Root().GetKey(1) + 9), lowest);
  t.Checker.Check(t.Model);
  // Emptying the whole tree frees every page and leaves no root.
  while (!t.Model.empty()) t.Delete(t.Model.begin()->first);
  EXPECT_EQ(t.Store.Roots[1], 0);
  t.Checker.Check(t.Model);
}

TEST(IndexPageTest, MergesCollapseTheRootToALeaf) {
  TTree t(LargeIntIndex());
  for (int i = 1; i <= 315; ++i) t.Insert(LargeIntKey(t.Cursor.Desc, i), i);
  ASSERT_EQ(t.Root().Kind, pkRootBranch);
  // The 315 keys start as 158 and 157. Deleting key 315 has the pages dealt anew as 157 and 157,
  // and deleting 314 merges them, which leaves the root a single child. The remaining 114 deletes
  // then work on a root leaf and end at 315 - 116 = 199 keys.
  for (int i = 315; i >= 200; --i) t.Delete(LargeIntKey(t.Cursor.Desc, i));
  EXPECT_EQ(t.Root().Kind, pkRootLeaf);
  EXPECT_EQ(t.Root().PrevPage, 0);
  EXPECT_EQ(t.Root().NextPage, 0);
  EXPECT_EQ(t.Root().KeyCount, 199);
  t.Checker.Check(t.Model);
}

TEST(IndexPageTest, ACompressedLeafKeepsItsKeysUntilItIsEmpty) {
  TTree t(StringIndexDesc(100, true, false, icDupByte));
  for (int i = 0; i < 400; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "K%05d", i);
    t.Insert(StringKey(t.Cursor.Desc, text, 0), i + 1);
  }
  ASSERT_EQ(t.Root().Kind, pkRootBranch);
  const int leaves = t.Root().KeyCount;
  // Three leaves are the least that give the second one a neighbour on both sides, as the link
  // checks below need.
  ASSERT_GE(leaves, 3);
  // The page numbers are taken before any delete, since the root's entries shift once the middle
  // leaf is gone.
  const std::int32_t middle = t.Root().GetRef(2);
  const std::int32_t before = t.Root().GetRef(1), after = t.Root().GetRef(3);
  TPage& leaf = t.Page(middle);
  while (leaf.KeyCount > 1) t.Delete(Bytes(leaf.GetKey(1), leaf.GetKey(1) + leaf.KeyLength));
  EXPECT_EQ(t.Root().KeyCount, leaves);  // one key left: no balancing, no merge
  t.Checker.Check(t.Model);
  // The last key is copied out of the leaf first, because deleting it frees the page. Only now
  // does the leaf leave the chain, and its two neighbours must link to each other.
  t.Delete(Bytes(leaf.GetKey(1), leaf.GetKey(1) + leaf.KeyLength));
  EXPECT_EQ(t.Root().KeyCount, leaves - 1);
  EXPECT_TRUE(leaf.Free);
  EXPECT_EQ(t.Page(before).NextPage, after);
  EXPECT_EQ(t.Page(after).PrevPage, before);
  t.Checker.Check(t.Model);
}

// The worked example of the packed forms: keys "ab" + 'c' / 'd' + seven zero
// bytes (L = 10, unique, so the null byte is the key's first byte).
TEST(IndexPageTest, PackedEntryFormsAndSizes) {
  // An entry is written as an optional prefix count, an optional count of trailing zeros, the
  // bytes in between, the identity suffix if any, and the reference. With icFull "AC" shares 2
  // bytes (null byte and 'A') with "AB" and ends in 7 zeros, so only 43 remains: 2 + 1 + 4 = 7
  // bytes. "AB" comes first, shares nothing and takes 2 + 3 + 4 = 9.
  struct Case {
    std::uint8_t Compression;
    bool Unique;
    int FirstSize;
    int SecondSize;
    const char* Golden;  // the data area's first bytes, hex
  } cases[] = {
      {icFull, true, 9, 7, "00 07 01 41 42 01 00 00 00 02 07 43 02 00 00 00"},
      {icDupByte, true, 15, 13, "00 01 41 42 00 00 00 00 00 00 00 01 00 00 00 02 43 00 00 00 00 00 00 00 02 00 00 00"},
      {icTrailByte, true, 8, 8, "07 01 41 42 01 00 00 00 07 01 41 43 02 00 00 00"},
      // Non-unique: the identity suffix is kept apart and never cut.
      {icTrailByte, false, 12, 12, "07 01 41 42 80 00 00 05 01 00 00 00 07 01 41 43 80 00 00 06 02 00 00 00"},
      {icFull, false, 13, 11, "00 07 01 41 42 80 00 00 05 01 00 00 00 02 07 43 80 00 00 06 02 00 00 00"},
      {icNone, true, 14, 14, "01 41 42 00 00 00 00 00 00 00 01 00 00 00 01 41 43"},
  };
  for (const auto& c : cases) {
    TIndexKeyDesc d = StringIndexDesc(8, c.Unique, false, c.Compression);
    ASSERT_EQ(d.KeyLength, c.Unique ? 10 : 14);
    TMemoryPageStore store(PageValuesOf(d));
    auto pagePtr = MakePage(store, d, pkRootLeaf);
    TPage& page = *pagePtr;
    int pos = 0;
    // InsertEntry puts the entry behind position pos and moves pos on to it, so SetRef with the
    // same pos fills in the reference of the entry just added. Starting at 0 means in front of the
    // first one.
    page.InsertEntry(StringKey(d, "AB", 5).data(), pos);
    page.SetRef(pos, 1);
    page.InsertEntry(StringKey(d, "AC", 6).data(), pos);
    page.SetRef(pos, 2);
    // Has to run once the entries are in and before BytesUsed is read or the page is saved, as the
    // size of an entry depends on the key before it.
    page.ComputeCompression();
    if (c.Compression != icNone) {
      EXPECT_EQ(page.BytesUsed, c.FirstSize + c.SecondSize) << int(c.Compression);
    } else {
      EXPECT_EQ(page.BytesUsed, 0);
    }
    std::array<std::uint8_t, kIndexPageSize> image{};
    page.SaveToBuffer(image.data());
    std::string hex;
    const std::string golden = c.Golden;
    // Each byte takes three characters in the golden text except the last, which has no space
    // behind it: 47 characters make (47 + 1) / 3 = 16 bytes.
    for (std::size_t i = 0; i < (golden.size() + 1) / 3; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X", image[kPageHeaderSize + i]);
      hex += (i ? " " : "") + std::string(b);
    }
    EXPECT_EQ(hex, golden) << "compression " << int(c.Compression) << (c.Unique ? " unique" : " non-unique");
    EXPECT_EQ(image[kPhKind], pkRootLeaf);
    EXPECT_EQ(image[kPhKeyCount], 2);
    EXPECT_EQ(filebytes::GetU16(image.data() + kPhBytesUsed), page.BytesUsed);
  }
}

TEST(IndexPageTest, APackedLeafSplitsByBytes) {
  // Keys that share nothing and end in no zeros take the whole entry; the page
  // is full when their bytes pass 4083.
  TTree t(StringIndexDesc(60, true, false, icFull));
  int n = 0;
  // The root number is tested first, because before the first insert there is no root page to look
  // at.
  while (t.Store.Roots[1] == 0 || t.Root().Kind == pkRootLeaf) {
    // The first letter comes from n / 26 and the rest from n % 26, so the texts ascend: number 25
    // is an A followed by Zs, number 26 a B followed by As.
    std::string text(60, static_cast<char>('A' + n % 26));
    text[0] = static_cast<char>('A' + n / 26);
    t.Insert(StringKey(t.Cursor.Desc, text, 0), ++n);
  }
  // L = 62; each key ends in its terminator (t = 1). The first entry takes
  // 62 - 1 + 6 = 67 bytes, each later one shares the null byte and the first
  // character (p = 2) and takes 65: 67 + 61 x 65 = 4032 fits, the 63rd splits.
  EXPECT_EQ(n, 63);
  EXPECT_EQ(t.Root().GetSubtreeCount(1) + t.Root().GetSubtreeCount(2), 63);
  t.Checker.Check(t.Model);
}

TEST(IndexPageTest, DamagedPagesRaiseIndexCorrupt) {
  const TIndexKeyDesc plain = LargeIntIndex();
  const TIndexKeyDesc packed = StringIndexDesc(8, true, false, icFull);
  auto goodPackedImage = [&] {
    TMemoryPageStore store(PageValuesOf(packed));
    TPage& page = *MakePage(store, packed, pkLeaf).release();
    // Takes back the pointer released on the line above. Being declared after the store, the owner
    // deletes the page before the store goes away.
    std::unique_ptr<TPage> owner(&page);
    int pos = 0;
    page.InsertEntry(StringKey(packed, "AB", 0).data(), pos);
    page.SetRef(pos, 1);
    page.InsertEntry(StringKey(packed, "AC", 0).data(), pos);
    page.SetRef(pos, 2);
    page.ComputeCompression();
    std::array<std::uint8_t, kIndexPageSize> image{};
    page.SaveToBuffer(image.data());
    return image;  // entries "00 07 01 41 42 ref" and "02 07 43 ref", 16 bytes
  };
  // Damage changes one field of an image that loads without error. The counts sit next to their
  // limits: 315 entries against a capacity of 314, 4084 bytes against 4083 of data. The first
  // packed entry is 9 bytes long, so offset 9 is the prefix count of the second, and 11 is more
  // than the key length of 10.
  struct Case {
    const char* Name;
    bool Packed;
    std::function<void(std::uint8_t*)> Damage;
  } cases[] = {
      {"unknown kind", false, [](std::uint8_t* p) { p[kPhKind] = 5; }},
      {"more entries than fit", false, [](std::uint8_t* p) { filebytes::PutU16(p + kPhKeyCount, 315); }},
      {"huge key count", false, [](std::uint8_t* p) { filebytes::PutU16(p + kPhKeyCount, 65535); }},
      {"first prefix not 0", true, [](std::uint8_t* p) { p[kPageHeaderSize] = 1; }},
      {"prefix beyond the key", true, [](std::uint8_t* p) { p[kPageHeaderSize + 9] = 11; }},
      {"trailing count beyond the key", true, [](std::uint8_t* p) { p[kPageHeaderSize + 1] = 200; }},
      {"bytes used short of the entries", true, [](std::uint8_t* p) { filebytes::PutU16(p + kPhBytesUsed, 15); }},
      {"bytes used past the entries", true, [](std::uint8_t* p) { filebytes::PutU16(p + kPhBytesUsed, 17); }},
      {"bytes used past the page", true, [](std::uint8_t* p) { filebytes::PutU16(p + kPhBytesUsed, 4084); }},
      {"more packed entries than bytes", true, [](std::uint8_t* p) { filebytes::PutU16(p + kPhKeyCount, 3); }},
  };
  for (const auto& c : cases) {
    const TIndexKeyDesc& d = c.Packed ? packed : plain;
    TMemoryPageStore store(PageValuesOf(d));
    std::array<std::uint8_t, kIndexPageSize> image{};
    if (c.Packed) {
      image = goodPackedImage();
    } else {
      // Three entries of zero bytes are enough for the unpacked cases, which damage only the kind
      // and the key count.
      image[kPhKind] = pkLeaf;
      filebytes::PutU16(image.data() + kPhKeyCount, 3);
    }
    {
      TPage check(&store);
      check.SetIndexValues(PageValuesOf(d));
      // Loading works on a copy, as LoadFromBuffer takes a writable buffer and the image is still
      // needed for the damaged load. An exception here would escape and fail the test, so a case
      // can't succeed with an image that was bad from the start.
      auto copy = image;
      check.LoadFromBuffer(copy.data(), false);  // the undamaged image loads
    }
    c.Damage(image.data());
    TPage page(&store);
    page.SetIndexValues(PageValuesOf(d));
    // Caught by hand to look at the error code; an exception of another type escapes and fails the
    // test.
    try {
      page.LoadFromBuffer(image.data(), false);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_INDEXCORRUPT) << c.Name;
    }
  }
}

TEST(IndexPageTest, EncryptedPagesAreScrambledWholeAndRoundTrip) {
  const TIndexKeyDesc d = StringIndexDesc(8, false, false, icFull);
  TMemoryPageStore plainStore(PageValuesOf(d)), secretStore(PageValuesOf(d));
  secretStore.Encrypted = true;
  auto fill = [&](TPage& page) {
    int pos = 0;
    for (int i = 0; i < 20; ++i) {
      // Entries go in at the given position without being sorted: W10 follows W9 here, although it
      // would come before W2 in key order. The round trip needs no order, only equal contents.
      page.InsertEntry(StringKey(d, "W" + std::to_string(i), i).data(), pos);
      page.SetRef(pos, i + 100);
    }
    page.ComputeCompression();
  };
  auto plainPtr = MakePage(plainStore, d, pkLeaf), secretPtr = MakePage(secretStore, d, pkLeaf);
  TPage& plain = *plainPtr;
  TPage& secret = *secretPtr;
  fill(plain);
  fill(secret);
  std::array<std::uint8_t, kIndexPageSize> a{}, b{};
  plain.SaveToBuffer(a.data());
  secret.SaveToBuffer(b.data());
  // Without this check the next comparison would also hold if scrambling did nothing.
  EXPECT_NE(a, b);
  ScrambleBuffer(a.data(), kIndexPageSize, ScrambleSeeds().A);
  EXPECT_EQ(a, b);
  // The page is given the encrypted store, whose flag makes loading undo the scrambling.
  TPage back(&secretStore);
  back.SetIndexValues(PageValuesOf(d));
  back.LoadFromBuffer(b.data(), false);
  ASSERT_EQ(back.KeyCount, 20);
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(0, std::memcmp(back.GetKey(i), secret.GetKey(i), d.KeyLength));
    EXPECT_EQ(back.GetRef(i), secret.GetRef(i));
  }
}

TEST(IndexPageTest, InPageSearches) {
  const TIndexKeyDesc d = LargeIntIndex();
  TTestIndexCursor cursor(d);
  TMemoryPageStore store(PageValuesOf(d));
  auto leafPtr = MakePage(store, d, pkLeaf);
  TPage& leaf = *leafPtr;
  const std::int64_t values[] = {10, 20, 30, 40};
  const std::int32_t records[] = {5, 6, 7, 9};
  int pos = 0;
  for (int i = 0; i < 4; ++i) {
    leaf.InsertEntry(LargeIntKey(d, values[i]).data(), pos);
    leaf.SetRef(pos, records[i]);
  }
  auto k = [&](std::int64_t v) { return LargeIntKey(d, v); };
  bool found = false;
  // Insert is the number of keys not above the searched one, so it can be 0. Delete and Find give
  // the same slot but never less than 1. After is the first slot whose key isn't below the
  // searched one, at most the last slot. For 15 that makes 1, 1, 1 and 2; for 99 all four are 4.
  struct Case {
    std::int64_t Key;
    int Insert, Delete, Find, After;
    bool Found;
  } cases[] = {
      {5, 0, 1, 1, 1, false},  {10, 1, 1, 1, 1, true},  {15, 1, 1, 1, 2, false},
      {30, 3, 3, 3, 3, true},  {35, 3, 3, 3, 4, false}, {99, 4, 4, 4, 4, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leaf.FindInsertPosition(cursor, k(c.Key).data()), c.Insert) << c.Key;
    EXPECT_EQ(leaf.FindDeletePosition(cursor, k(c.Key).data()), c.Delete) << c.Key;
    EXPECT_EQ(leaf.FindKey(cursor, k(c.Key).data(), found), c.Find) << c.Key;
    EXPECT_EQ(found, c.Found) << c.Key;
    // The searches add the number of entries in front of the slot they choose. Starting from 1,
    // the count ends up as the key's rank, which on a single leaf equals the slot.
    std::int32_t count = 1;
    EXPECT_EQ(leaf.SeekFirstInRange(cursor, k(c.Key).data(), count), c.After) << c.Key;
    EXPECT_EQ(count, c.After) << c.Key;
    count = 1;
    EXPECT_EQ(leaf.FindNearest(cursor, k(c.Key).data(), true, found, count), c.After) << c.Key;
    EXPECT_EQ(found, c.Found) << c.Key;
    count = 1;
    EXPECT_EQ(leaf.SeekLastInRange(cursor, k(c.Key).data(), count), c.Find) << c.Key;
    EXPECT_EQ(count, c.Find) << c.Key;
  }
  std::int32_t count = 0;
  EXPECT_EQ(leaf.LastPosition(count), 4);
  // Starting from 0 instead, the count is the 3 entries in front of the last slot.
  EXPECT_EQ(count, 3);
  // Within a range ending at 30: scanning to 35 stops at 30 without the after
  // flag and ends on it (slot above the range end) with it.
  count = 1;
  EXPECT_EQ(leaf.ScanToKey(cursor, k(20).data(), k(30).data(), false, found, count), 2);
  EXPECT_TRUE(found);
  EXPECT_EQ(count, 2);
  count = 1;
  EXPECT_EQ(leaf.ScanToKey(cursor, k(25).data(), k(30).data(), true, found, count), 3);
  EXPECT_FALSE(found);
  count = 1;
  EXPECT_EQ(leaf.ScanToKey(cursor, k(35).data(), k(30).data(), false, found, count), 3);
  EXPECT_EQ(count, 3);
  // Record numbers 5, 6, 7 continue one another; 9 does not.
  EXPECT_EQ(leaf.CountRun(10, 1, 1), 3);
  EXPECT_EQ(leaf.CountRun(2, 1, 1), 2);
  EXPECT_EQ(leaf.CountRun(10, 0, 3), 3);
  EXPECT_EQ(leaf.CountRun(10, 1, 4), 1);
  TRecordsBitmap bitmap;
  bitmap.SetRecordCount(20);
  // Collects from slot 1 up to key 25 and stops in front of 30, so it returns false. The later
  // call to 50 returns true, because it reaches the end of the page with the range still open.
  EXPECT_FALSE(leaf.CollectRecordNumbers(cursor, k(25).data(), 1, bitmap));
  EXPECT_TRUE(bitmap.IsRecordSet(5));
  EXPECT_TRUE(bitmap.IsRecordSet(6));
  EXPECT_FALSE(bitmap.IsRecordSet(7));
  EXPECT_TRUE(leaf.CollectRecordNumbers(cursor, k(50).data(), 3, bitmap));
  EXPECT_TRUE(bitmap.IsRecordSet(9));
  // Searching a page without keys is damage.
  auto emptyPtr = MakePage(store, d, pkLeaf);
  TPage& empty = *emptyPtr;
  EXPECT_THROW(empty.FindKey(cursor, k(1).data(), found), EKiriEngineError);
  EXPECT_THROW(empty.FindInsertPosition(cursor, k(1).data()), EKiriEngineError);
  EXPECT_THROW(empty.CountRun(1, 1, 1), EKiriEngineError);
}

TEST(IndexPageTest, BranchSearchesChooseTheChildAndCountTheKeysBefore) {
  const TIndexKeyDesc d = LargeIntIndex();
  TTestIndexCursor cursor(d);
  TMemoryPageStore store(PageValuesOf(d));
  auto branchPtr = MakePage(store, d, pkRootBranch);
  TPage& branch = *branchPtr;
  int pos = 0;
  // Separators 100, 200 and 300 lead to pages 10, 11 and 12, which hold 50, 51 and 52 keys, 153 in
  // all.
  for (int i = 0; i < 3; ++i) {
    branch.InsertEntry(LargeIntKey(d, (i + 1) * 100).data(), pos);
    branch.SetRef(pos, 10 + i);
    branch.SetSubtreeCount(pos, 50 + i);
  }
  EXPECT_EQ(branch.CountKeys(), 153);
  EXPECT_EQ(branch.CountBefore(3), 101);
  std::int32_t count = 1;
  bool found;
  // A branch chooses the child that may contain the key, here 200 for 250, where a leaf would move
  // on to the next higher entry. The count grows by whole subtrees: 1 + 50 = 51.
  EXPECT_EQ(branch.SeekFirstInRange(cursor, LargeIntKey(d, 250).data(), count), 2);
  EXPECT_EQ(count, 51);
  count = 1;
  // A key below every separator still goes to the first child, with nothing counted before it.
  EXPECT_EQ(branch.FindNearest(cursor, LargeIntKey(d, 50).data(), true, found, count), 1);
  EXPECT_EQ(count, 1);
  count = 1;
  EXPECT_EQ(branch.SeekLastInRange(cursor, LargeIntKey(d, 999).data(), count), 3);
  // The two children in front hold 50 + 51 keys, so the count is 1 + 101 = 102.
  EXPECT_EQ(count, 102);
  count = 1;
  EXPECT_EQ(branch.ScanToKey(cursor, LargeIntKey(d, 250).data(), LargeIntKey(d, 999).data(), false, found, count), 2);
  EXPECT_EQ(count, 51);
}

}  // namespace
}  // namespace kiri::test
