#pragma once
// The filter tests' table: "Clients", a few thousand rows of integer, string
// (code page 932 included), nullable and Boolean columns with deleted rows,
// under primary, secondary, case-insensitive and descending indexes; and
// "ClientsRef", the same rows in a table without any key index, whose filters
// are all evaluated record by record. Both tables receive the same appends and
// deletes in the same order, so their record numbers agree.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CursorTestSupport.h"
#include "platform/text/Cp932.h"

namespace kiri::test {

namespace clients {

constexpr const char* kClients = "Clients";
constexpr const char* kClientsRef = "ClientsRef";
constexpr std::uint16_t kId = 1;
constexpr std::uint16_t kNum = 2;    // integer 0..999, never NULL: ByNum
constexpr std::uint16_t kName = 3;   // string[16], ASCII of both cases, NULL at times: ByName, ByNameCi
constexpr std::uint16_t kKana = 4;   // string[20], code page 932, NULL at times: ByKana
constexpr std::uint16_t kAge = 5;    // integer 0..99 or NULL: ByAgeDesc (a descending index)
constexpr std::uint16_t kFlag = 6;   // Boolean or NULL: ByFlag
constexpr std::uint16_t kScore = 7;  // integer -50..50 or NULL: ByScore, its field descending
constexpr std::uint16_t kNote = 8;   // string[40], words, NULL at times: the full-text field

inline std::vector<TFieldSpec> ClientFields() {
  return {{"ID", eftInteger, estAutoInc}, {"NUM", eftInteger},   {"NAME", eftString, estNone, 16},
          {"KANA", eftString, estNone, 20}, {"AGE", eftInteger},   {"FLAG", eftBoolean},
          {"SCORE", eftInteger},          {"NOTE", eftString, estNone, 40}};
}

inline TTableFilesDefinition IndexedDefinition() {
  TTableFilesDefinition def = MakeDefinition(ClientFields(), {"", {kId}},
                                             {{"ByNum", {kNum}},
                                              {"ByName", {kName}},
                                              {"ByNameCi", {kName}, false, false, true},
                                              {"ByKana", {kKana}, false, false, false, icFull},
                                              {"ByAgeDesc", {kAge}, false, true},
                                              {"ByFlag", {kFlag}},
                                              {"ByScore", {kScore}}});
  // The first field of ByScore sorts descending (its keys are stored inverted).
  def.Indexes[7].Bytes[kIdFieldDescending] = 1;
  def.TextIndex.SetFieldNumber(0, kNote);
  def.TextIndex.Bytes[kIdFieldCount] = 1;
  return def;
}

inline TTableFilesDefinition ReferenceDefinition() { return MakeDefinition(ClientFields(), {"", {}}); }

inline const std::vector<std::string>& KanaWords() {
  static const std::vector<std::string> words = {
      "カナ"_sj, "ソース"_sj, "表示"_sj, "ｱｲｳ"_sj, "ﾃｽﾄ"_sj, "能力"_sj, "予定"_sj, "abc", "Abc", "ABC",
      "ー"_sj, "ゾウ"_sj, "①"_sj, "漢字"_sj};
  return words;
}

inline const std::vector<std::string>& NoteWords() {
  static const std::vector<std::string> words = {"tea", "cat", "hat", "dog", "the", "and", "catalogue",
                                                  "blue", "red", "お茶"_sj};
  return words;
}

struct TClientRow {
  std::int32_t Num = 0;
  std::string Name;  // empty: NULL
  std::string Kana;
  int Age = -1;      // -1: NULL
  int Flag = -1;
  int Score = -1000;  // -1000: NULL
  std::string Note;
};

inline std::vector<TClientRow> MakeClientRows(int count, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<TClientRow> rows;
  const std::string letters = "abcABC";
  for (int i = 0; i < count; ++i) {
    TClientRow r;
    r.Num = pick(1000);
    if (pick(10) != 0) {
      const int n = 1 + pick(4);
      for (int k = 0; k < n; ++k) r.Name += letters[static_cast<std::size_t>(pick(6))];
      if (pick(3) == 0) r.Name += std::to_string(pick(10));
    }
    if (pick(10) != 0) {
      r.Kana = KanaWords()[static_cast<std::size_t>(pick(static_cast<int>(KanaWords().size())))];
      if (pick(3) == 0) r.Kana += KanaWords()[static_cast<std::size_t>(pick(static_cast<int>(KanaWords().size())))];
    }
    if (pick(7) != 0) r.Age = pick(100);
    if (pick(5) != 0) r.Flag = pick(2);
    if (pick(5) != 0) r.Score = pick(101) - 50;
    if (pick(10) != 0) {
      for (int k = 0; k < 3; ++k) {
        if (k) r.Note += ' ';
        r.Note += NoteWords()[static_cast<std::size_t>(pick(static_cast<int>(NoteWords().size())))];
      }
    }
    rows.push_back(r);
  }
  return rows;
}

}  // namespace clients

// Both tables built from the same rows; every ninth row deleted again.
class ClientsFixture : public CursorFixture {
 protected:
  // language: the tables' language id (0 byte order), with sort id 0.
  void BuildClients(int count, unsigned seed = 20261227, std::uint16_t language = 0) {
    using namespace clients;
    TTableFilesDefinition indexed = IndexedDefinition();
    TTableFilesDefinition reference = ReferenceDefinition();
    indexed.LanguageId = reference.LanguageId = language;
    CreateTable(*db, kClients, indexed);
    CreateTable(*db, kClientsRef, reference);
    const std::vector<TClientRow> rows = MakeClientRows(count, seed);
    for (const char* name : {kClients, kClientsRef}) {
      TDataCursor& c = OpenCursor(name, true);
      for (const TClientRow& row : rows) Append(c, row);
      // Every ninth record deleted, in record-number order.
      c.SwitchToIndex(kNoIndex);
      std::vector<std::uint8_t> record(c.GetRecordSize());
      c.SetToBegin();
      while (c.GetNextRecord(record.data()) == 0) {
        if (IntOf(c, record.data(), clients::kId) % 9 == 4) c.DeleteRecord(c.GetCurrentRecordBuffer());
      }
      c.Close();
    }
  }

  void Append(TDataCursor& c, const clients::TClientRow& row) {
    using namespace clients;
    std::vector<std::uint8_t> record = Blank(c);
    PutInt(c, record.data(), kNum, row.Num);
    if (!row.Name.empty()) PutText(c, record.data(), kName, row.Name);
    if (!row.Kana.empty()) PutText(c, record.data(), kKana, row.Kana);
    if (row.Age >= 0) PutInt(c, record.data(), kAge, row.Age);
    if (row.Flag >= 0) {
      std::uint8_t flag[kFieldValueRoom] = {};
      flag[0] = static_cast<std::uint8_t>(row.Flag);
      c.PutField(kFlag, record.data(), flag);
    }
    if (row.Score != -1000) PutInt(c, record.data(), kScore, row.Score);
    if (!row.Note.empty()) PutText(c, record.data(), kNote, row.Note);
    c.AppendRecord(record.data(), false);
  }

  // The record numbers the cursor presents.
  static std::vector<std::int32_t> Visible(const TDataCursor& c) {
    std::vector<std::int32_t> numbers;
    const TRecordsBitmap& bitmap = c.GetVisibleBitmap();
    for (std::int32_t n = 1; n <= bitmap.RecordCount; ++n)
      if (bitmap.IsRecordSet(n)) numbers.push_back(n);
    return numbers;
  }
};

}  // namespace kiri::test
