// The open and the consistency check refuse damaged headers and descriptors
// with the right code, one damage at a time.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "DataFileTestSupport.h"

namespace kiri::test {
namespace {

// ID auto-increment, NAME string[20], QTY integer, PRICE float: R = 9 + 22 + 5 + 9 = 45.
std::vector<TFieldDesc> CheckFields() {
  auto fields = BuildFields(
      {{"ID", eftInteger, estAutoInc}, {"NAME", eftString, estNone, 20}, {"QTY", eftInteger}, {"PRICE", eftFloat}});
  // Gives descriptor 3 a default, a valid integer, for the damage cases that overwrite it with a
  // bad length or with text that is no number.
  fields[2].SetDefault("5");
  return fields;
}

// The header takes 127 bytes and each descriptor 768, so descriptor n starts at 127 + 768 * (n -
// 1): 895, 1663 and 2431 for these three.
constexpr int kD2 = 127 + 768;      // NAME
constexpr int kD3 = 127 + 768 * 2;  // QTY
constexpr int kD4 = 127 + 768 * 3;  // PRICE

// Where a damage is noticed: Open means that OpenFile itself throws, Verify that the file opens
// and VerifyHeader throws.
enum class Stage { Open, Verify };

struct DamageCase {
  const char* what;
  std::function<void(const std::string& path)> damage;
  Stage stage;
  TEngineErrorCode code;
};

// The offset and bytes are captured by value, so a case can be listed before the table it damages
// exists and be run later on any path.
std::function<void(const std::string&)> At(std::int64_t offset, std::vector<std::uint8_t> bytes) {
  return [offset, bytes](const std::string& path) { PatchFile(path, offset, bytes); };
}

class DataFileHeaderCheckTest : public DataFileFixture {
 protected:
  // Three records, the third deleted.
  void MakeTable() {
    auto file = CreateTable(CheckFields());
    for (int i = 0; i < 3; ++i) AppendText(*file, "n");
    TRecord* third = file->GetRecord(3, TMissCheck::NoCheck);
    // Leaves chain head 3 and next record number 4, so the chain cases start from a table whose
    // chain is not empty.
    file->DeleteRecord(*third);
    file->ReleaseRecord(third);
    file->FlushBuffers(true, true, false);
  }
};

// The undamaged table must pass, or the refusals in the next test would prove nothing about the
// single damage each one makes.
TEST_F(DataFileHeaderCheckTest, SoundTablePasses) {
  MakeTable();
  auto file = OpenTable();
  EXPECT_NO_THROW(file->VerifyHeader());
  EXPECT_EQ(file->GetRecordSize(), 45);
}

TEST_F(DataFileHeaderCheckTest, EachDamageIsRefusedWithItsCode) {
  // 127 + 3072 + 135 = 3334 bytes. The deleted record still counts, as it keeps its place in the
  // file.
  const std::int64_t length = 127 + 768 * 4 + 3 * 45;
  // Each value just breaks one rule. The record size is 45, so 46 disagrees; NAME fills bytes 9 to
  // 30, so QTY belongs at 31 and 32 leaves a gap; three records make the next number 4, so 5
  // disagrees with the length and a chain head of 4 lies beyond them. Offsets added to kD2, kD3
  // and kD4 count from the start of that descriptor: 2 is the name's length byte, 84 the type, 86
  // the size, 90 the record offset and 196 the default's length byte.
  const std::vector<DamageCase> cases = {
      {"format byte", At(8, {4}), Stage::Open, KIRI_OLDVERSION},
      {"field count above 1024", At(23, Le16(1025)), Stage::Open, KIRI_HEADERCORRUPT},
      {"record size below the prefix", At(21, Le16(0)), Stage::Open, KIRI_HEADERCORRUPT},
      {"description longer than its room", At(35, {51}), Stage::Open, KIRI_HEADERCORRUPT},
      {"password longer than its room", At(87, {16}), Stage::Open, KIRI_HEADERCORRUPT},
      {"field name longer than its room", At(kD2 + 2, {31}), Stage::Open, KIRI_HEADERCORRUPT},
      {"default longer than its room", At(kD3 + 196, {51}), Stage::Open, KIRI_HEADERCORRUPT},
      {"descriptors cut short", [](const std::string& path) { std::filesystem::resize_file(path, 127 + 768 * 2); },
       Stage::Open, KIRI_READERR},
      {"locale not installed", At(103, Le16(0xFFFF)), Stage::Verify, KIRI_CANNOTLOADLDDRV},
      {"next record number disagrees with the length", At(13, Le32(5)), Stage::Verify, KIRI_HEADERCORRUPT},
      {"chain head beyond the records", At(9, Le32(4)), Stage::Verify, KIRI_HEADERCORRUPT},
      {"negative chain head", At(9, Le32(-1)), Stage::Verify, KIRI_HEADERCORRUPT},
      {"record size disagrees with the fields", At(21, Le16(46)), Stage::Verify, KIRI_HEADERCORRUPT},
      {"BLOB field count without BLOB fields", At(25, Le16(1)), Stage::Verify, KIRI_HEADERCORRUPT},
      {"length not a whole number of records",
       [length](const std::string& path) { std::filesystem::resize_file(path, length + 3); }, Stage::Verify,
       KIRI_HEADERCORRUPT},
      {"offset leaves a gap", At(kD3 + 90, Le16(32)), Stage::Verify, KIRI_HEADERCORRUPT},
      {"auto-increment field away from 5", At(127 + 90, Le16(9)), Stage::Verify, KIRI_HEADERCORRUPT},
      {"field number not its position", At(kD2, Le16(3)), Stage::Verify, KIRI_HEADERCORRUPT},
      {"duplicate name in another case", At(kD3 + 2, {4, 'n', 'a', 'm', 'e'}), Stage::Verify, KIRI_HEADERCORRUPT},
      {"name starting with a digit", At(kD2 + 2, {3, '1', 'A', 'B'}), Stage::Verify, KIRI_HEADERCORRUPT},
      {"empty name", At(kD2 + 2, {0}), Stage::Verify, KIRI_HEADERCORRUPT},
      {"type 0", At(kD2 + 84, {0}), Stage::Verify, KIRI_HEADERCORRUPT},
      {"string size above 250", At(kD2 + 86, {251}), Stage::Verify, KIRI_HEADERCORRUPT},
      {"size on a fixed-size type", At(kD3 + 86, {4}), Stage::Verify, KIRI_HEADERCORRUPT},
      {"decimals on a float", At(kD4 + 87, {2}), Stage::Verify, KIRI_HEADERCORRUPT},
      {"default not a value of the type", At(kD3 + 196, {3, 'a', 'b', 'c'}), Stage::Verify, KIRI_HEADERCORRUPT},
      {"computed field in a stored table", At(kD4 + 247, {1}), Stage::Verify, KIRI_HEADERCORRUPT},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh table for each case, so that damages do not add up and hide one another.
    std::filesystem::remove(PathOf());
    MakeTable();
    c.damage(PathOf());
    // The handle is made apart from the open, so that it is still there to be asked for its state
    // after OpenFile has thrown.
    auto file = NewFile();
    try {
      file->OpenFile();
      // Reached only when the open did not throw, so a case marked Open fails here, and the
      // assertion ends the whole test.
      ASSERT_EQ(c.stage, Stage::Verify) << "the open accepted it";
      file->VerifyHeader();
      ADD_FAILURE() << "accepted";
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
      // The error must name the table and database as well as carry the code, whichever of the two
      // calls raised it.
      EXPECT_EQ(e.ContextTable, "orders");
      EXPECT_EQ(e.ContextDatabase, "testdb");
    }
    if (c.stage == Stage::Open) {
      EXPECT_FALSE(file->IsOpen()) << "a failed open leaves the file closed";
    }
  }
}

}  // namespace
}  // namespace kiri::test
