// Table restructuring: a change of texts only moves no record and makes no
// backup; a change of fields copies every record into a new table, converts
// the values (a shorter string is cut at a character boundary) and keeps the
// old files as backups; what would be lost stops the restructure unless the
// data-loss handler agrees; and a failure at any of the final renames leaves
// a whole table under the old name.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CursorTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

class CursorRestructureTest : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    MakePeople();
  }
  void MakePeople() {
    CreatePeople();
    TDataCursor& c = OpenCursor(kPeople);
    for (int i = 0; i < 30; ++i)
      AddPerson(c, i % 3 == 0 ? "あいうえおかきくけこ"_sj : "abcdefghijkl" + std::to_string(i), i,
                "C" + std::to_string(i));
    cursors.clear();
  }
  // The table's definition as it stands, for changing.
  TTableDefinition Current() {
    TDataCursor& c = OpenCursor(kPeople);
    TTableDefinition def;
    def.LanguageId = c.GetLanguageId();
    def.SortId = c.GetSortIdValue();
    def.Fields = c.GetFieldDescs();
    def.SecondaryCount = c.GetSecondaryIndexCount();
    for (std::uint8_t i = 0; i <= def.SecondaryCount; ++i) def.Indexes[i] = c.GetIndexDesc(i);
    def.Indexes[kTextIndex] = c.GetIndexDesc(kTextIndex);
    def.LastAutoInc = -1;
    cursors.clear();
    return def;
  }
  bool Restructure(TTableDefinition def, bool noBackup = false, TDataCursor::TDataLostEvent handler = nullptr) {
    TDataCursor& c = NewCursor(kPeople);
    c.SetExclusive(true);
    c.SetOnDataLost(std::move(handler));
    const bool done = c.RestructureTable(def, noBackup);
    cursors.clear();
    return done;
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
    return names;
  }
  std::string FileOf(const char* extension) const { return ReadFileBytes(dir / (std::string(kPeople) + extension)); }
  // NAME of every record in primary-key order.
  std::vector<std::string> Names(std::uint16_t field = kName) {
    TDataCursor& c = OpenCursor(kPeople);
    std::vector<std::string> names;
    std::vector<std::uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) names.push_back(TextOf(c, record.data(), field));
    cursors.clear();
    return names;
  }
  std::uint8_t NameSize() {
    TDataCursor& c = OpenCursor(kPeople);
    const std::uint8_t size = c.GetFieldDescByPosition(kName).StoredSize();
    cursors.clear();
    return size;
  }
};

const std::set<std::string> kTableFiles = {"People.DAT", "People.IDX"};

TEST_F(CursorRestructureTest, ARenameOnlyChangesTheTextsAndCopiesNoRecord) {
  const std::string dat = FileOf(".DAT");
  const std::vector<std::string> names = Names();
  TTableDefinition def = Current();
  def.Fields[kAge - 1].SetName("YEARS");
  def.Indexes[kByCode].SetName("ByPersonCode");
  def.Description = "the people";
  ASSERT_TRUE(Restructure(def));
  EXPECT_EQ(Files(), kTableFiles) << "no backup, no new table";
  const std::string after = FileOf(".DAT");
  const std::size_t records = kDatHeaderSize + kFieldDescSize * 4;
  ASSERT_EQ(after.size(), dat.size());
  EXPECT_EQ(after.substr(records), dat.substr(records)) << "the records stay where they are";
  TDataCursor& c = OpenCursor(kPeople);
  EXPECT_EQ(c.GetFieldDescByPosition(kAge).Name(), "YEARS");
  EXPECT_TRUE(c.IndexExists("ByPersonCode"));
  EXPECT_EQ(c.GetDescription(), "the people");
  cursors.clear();
  EXPECT_EQ(Names(), names);
}

TEST_F(CursorRestructureTest, AShorterStringIsCutAtACharacterBoundaryAndBackupsStay) {
  const std::vector<std::string> names = Names();
  const std::string dat = FileOf(".DAT");
  TTableDefinition def = Current();
  def.Fields[kName - 1].SetType(eftString, estNone, 9);
  ASSERT_TRUE(Restructure(def));
  EXPECT_EQ(Files(), (std::set<std::string>{"People.DAT", "People.IDX", "People.DBK", "People.IBK"}));
  EXPECT_EQ(FileOf(".DBK"), dat) << "the old table's file is the backup";
  const std::size_t room = NameSize() - 1u;
  const std::vector<std::string> cut = Names();
  ASSERT_EQ(cut.size(), names.size());
  for (std::size_t i = 0; i < cut.size(); ++i) {
    EXPECT_LE(cut[i].size(), room);
    EXPECT_EQ(names[i].substr(0, cut[i].size()), cut[i]);
    EXPECT_GE(cut[i].size() + 1, std::min(room, names[i].size())) << "only a split character is dropped";
  }
  EXPECT_EQ(cut[0], "あいうえ"_sj) << "the fifth character does not fit whole";
  // The indexes were built for the new table: the unique code still finds a record.
  TDataCursor& c = OpenCursor(kPeople);
  c.SetIndexName("ByCode");
  std::vector<std::uint8_t> key(c.GetRecordSize());
  PutText(c, key.data(), kCode, "C7");
  EXPECT_TRUE(c.FindKey(false, key.data(), nullptr, 0, false, 0));
  EXPECT_EQ(IntOf(c, c.GetCurrentRecordBuffer(), kAge), 7);
  EXPECT_EQ(c.GetRecordCount(), 30);
}

TEST_F(CursorRestructureTest, DroppingAFieldNeedsTheHandlersConsent) {
  const std::string dat = FileOf(".DAT");
  const std::string idx = FileOf(".IDX");
  TTableDefinition def = Current();
  // CODE goes, and with it its index.
  def.Fields.pop_back();
  def.Indexes[kByCode] = def.Indexes[def.SecondaryCount];
  def.SecondaryCount = static_cast<std::uint8_t>(def.SecondaryCount - 1);
  for (std::uint8_t i = 1; i <= def.SecondaryCount; ++i) {
    if (def.Indexes[i].Name() == "ByCode") def.Indexes[i] = def.Indexes[kByNameAge];
  }
  TTableDefinition kept = def;
  try {
    Restructure(def);
    ADD_FAILURE() << "no error without a handler";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_INVALIDFLDTYPE);
    EXPECT_EQ(e.ContextField, "CODE");
  }
  EXPECT_EQ(Files(), kTableFiles) << "nothing left behind";
  EXPECT_EQ(FileOf(".DAT"), dat);
  EXPECT_EQ(FileOf(".IDX"), idx);

  // A handler that stops: nothing changes either.
  int asked = 0;
  EXPECT_FALSE(
      Restructure(kept, false, [&](TDataCursor&, TDataLossCause cause, std::string_view field, bool& goOn, bool&) {
        ++asked;
        EXPECT_EQ(cause, dlFieldDeletion);
        EXPECT_EQ(field, "CODE");
        goOn = false;
      }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Files(), kTableFiles);
  EXPECT_EQ(FileOf(".DAT"), dat);

  // One that agrees and asks not to be asked again: the field goes from every record.
  asked = 0;
  EXPECT_TRUE(Restructure(kept, true, [&](TDataCursor&, TDataLossCause, std::string_view, bool&, bool& stopAsking) {
    ++asked;
    stopAsking = true;
  }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Files(), kTableFiles) << "no backup asked for";
  TDataCursor& c = OpenCursor(kPeople);
  EXPECT_EQ(c.GetFieldCount(), 3);
  EXPECT_EQ(c.GetRecordCount(), 30);
}

TEST_F(CursorRestructureTest, ANewUniqueIndexOverDuplicatesStopsWithoutAHandler) {
  TTableDefinition def = Current();
  def.Indexes[kByAgeDesc].SetFlag(kIdUnique, true);
  def.Indexes[kByAgeDesc].SetFieldNumber(0, kName);  // the names repeat
  const std::string dat = FileOf(".DAT");
  try {
    Restructure(def);
    ADD_FAILURE() << "no error without a handler";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_KEYVIOL);
  }
  EXPECT_EQ(Files(), kTableFiles);
  EXPECT_EQ(FileOf(".DAT"), dat);
}

// Each rename of the files' change of places fails in turn: the table under
// the old name is always whole, the old one or the new one, with every record.
TEST_F(CursorRestructureTest, AFailedRenameLeavesAWholeTableUnderTheName) {
  const std::vector<std::string> names = Names();
  const std::uint8_t oldSize = NameSize();
  bool fired = true;
  int failures = 0;
  for (int n = 1; fired && n < 20; ++n) {
    SCOPED_TRACE("failing rename " + std::to_string(n));
    for (const std::string& file : Files()) std::filesystem::remove(dir / file);
    MakePeople();
    TTableDefinition def = Current();
    def.Fields[kName - 1].SetType(eftString, estNone, 9);
    os::FaultyFileSystem fs{os::RealFs()};
    bool done = false;
    {
      os::ScopedFileSystem scope{fs};
      fs.FailNth(os::Op::Rename, n);
      try {
        done = Restructure(def);
      } catch (const EKiriEngineError&) {
        ++failures;
      }
      fired = fs.Count(os::Op::Rename) >= n;
      fs.Clear();
    }
    cursors.clear();
    const std::set<std::string> files = Files();
    EXPECT_TRUE(files.count("People.DAT") && files.count("People.IDX"));
    EXPECT_EQ(NameSize() == oldSize, !done) << "the old table, or the new one";
    const std::vector<std::string> after = Names();
    ASSERT_EQ(after.size(), names.size());
    if (!done) {
      EXPECT_EQ(after, names);
    }
    for (const std::string& file : files) {
      EXPECT_EQ(file.rfind("People.", 0), 0u) << file << " left behind";
    }
  }
  EXPECT_FALSE(fired) << "the loop ended before the faults ran out";
  EXPECT_GE(failures, 2) << "the old table aside, and the new one in its place";
}

}  // namespace
}  // namespace kiri::test
