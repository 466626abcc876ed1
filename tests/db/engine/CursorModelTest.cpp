// A model of the "People" table against what a second process reads from its
// files. This process makes 10,000 appends, deletes every third record, makes
// 2,000 more appends (which reuse the deleted numbers) and changes the keys of
// some records in every secondary index (unique, not unique, descending,
// case-insensitive); an in-memory model follows each change. The helper
// program (kiri_cursor_user) then opens the table, and every index walk,
// count, position, move, search (whole and partial) and range it reports must
// be the model's.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "CursorTestSupport.h"
#include "db/support/Locale.h"
#include "platform/text/Cp932.h"
#include "support/ChildProcess.h"

namespace kiri::test {
namespace {

struct TPerson {
  std::string Name;
  std::int32_t Age = 0;
  std::string Code;
  std::int32_t Number = 0;  // record number
};

using TModel = std::map<std::int32_t, TPerson>;

std::string Upper(std::string s) {
  LocaleUpperCase(0, 0, s);
  return s;
}

// The IDs of the model in the order of an index.
std::vector<std::int32_t> Order(const TModel& model, std::uint8_t index) {
  std::vector<std::int32_t> ids;
  for (const auto& [id, p] : model) ids.push_back(id);
  auto by = [&](auto key) {
    std::stable_sort(ids.begin(), ids.end(), [&](std::int32_t a, std::int32_t b) { return key(a) < key(b); });
  };
  switch (index) {
    case kByCode:
      by([&](std::int32_t id) { return model.at(id).Code; });
      break;
    case kByName:
      by([&](std::int32_t id) { return std::make_pair(Upper(model.at(id).Name), id); });
      break;
    case kByAgeDesc:
      // The whole key runs backwards, the identity included.
      by([&](std::int32_t id) { return std::make_pair(-model.at(id).Age, -id); });
      break;
    case kByNameAge:
      by([&](std::int32_t id) { return std::make_tuple(model.at(id).Name, model.at(id).Age, id); });
      break;
    case kNoIndex:
      by([&](std::int32_t id) { return model.at(id).Number; });
      break;
    default:
      break;
  }
  return ids;
}

std::string Joined(const std::vector<std::int32_t>& ids) {
  std::string out = std::to_string(ids.size());
  for (const std::int32_t id : ids) out += " " + std::to_string(id);
  return out;
}

class CursorModelTest : public CursorFixture {
 protected:
  const std::vector<std::string> Names = {"sato",   "Sato",     "SATO",      "suzuki",  "Takahashi", "tanaka",
                                          "Tanaka", "ito",      "Watanabe",  "yamamoto", "Nakamura", "kobayashi",
                                          "佐藤"_sj, "takagi",   "Suzuki",    "WATANABE"};

  void Append(TDataCursor& c, const std::string& name, std::int32_t age) {
    const std::int32_t id = c.GetLastAutoInc() + 1;
    AddPerson(c, name, age, "C" + std::to_string(id));
    ASSERT_EQ(CurrentId(c), id);
    Model[id] = {name, age, "C" + std::to_string(id), c.GetCurrentRecordNumber()};
  }

  void Build() {
    CreatePeople();
    TDataCursor& c = OpenCursor(kPeople);
    for (std::int32_t i = 1; i <= 10000; ++i) Append(c, Names[(i * 7) % Names.size()], (i * 37) % 100);
    for (std::int32_t id = 3; id <= 10000; id += 3) {
      ASSERT_TRUE(GoToId(c, id));
      c.DeleteRecord(c.GetCurrentRecordBuffer());
      Model.erase(id);
    }
    for (std::int32_t i = 1; i <= 2000; ++i) Append(c, Names[(i * 5) % Names.size()], (i * 13) % 100);
    for (auto& [id, p] : Model) {
      if (id % 11 != 5) continue;
      ASSERT_TRUE(GoToId(c, id));
      std::vector<std::uint8_t> edit(c.GetRecordSize());
      ASSERT_EQ(c.GetCurrentRecord(edit.data(), false), 0);
      ASSERT_EQ(c.GetCurrentRecord(edit.data(), true), 0);
      p.Name = Names[(id * 3) % Names.size()];
      p.Age = (p.Age + 41) % 100;
      p.Code = "K" + std::to_string(id);
      PutText(c, edit.data(), kName, p.Name);
      PutInt(c, edit.data(), kAge, p.Age);
      PutText(c, edit.data(), kCode, p.Code);
      c.ModifyRecord(edit.data());
    }
    c.Close();
  }

  std::string Ask(ChildProcess& user, const std::string& command) {
    EXPECT_TRUE(user.WriteLine(command));
    return user.ReadLine();
  }

  TModel Model;
};

TEST_F(CursorModelTest, ASecondProcessReadsEveryIndexAsTheModelHasIt) {
  Build();
  ASSERT_EQ(Model.size(), 10000u - 3333u + 2000u);
  ChildProcess user("kiri_cursor_user", {Folder()});
  ASSERT_EQ(Ask(user, std::string("open ") + kPeople), "ok");

  const std::int32_t count = static_cast<std::int32_t>(Model.size());
  for (const std::uint8_t index : {kPrimaryIndex, kByCode, kByName, kByAgeDesc, kByNameAge, kNoIndex}) {
    SCOPED_TRACE("index " + std::to_string(index));
    const std::vector<std::int32_t> order = Order(Model, index);
    ASSERT_EQ(Ask(user, "index " + std::to_string(index)), "ok");
    EXPECT_EQ(Ask(user, "count"), "ok " + std::to_string(count));
    EXPECT_EQ(Ask(user, "walk"), "ok " + Joined(order));
    std::vector<std::int32_t> reversed(order.rbegin(), order.rend());
    EXPECT_EQ(Ask(user, "back"), "ok " + Joined(reversed));
    for (const std::int32_t n : {1, 2, 777, count / 2, count - 1, count}) {
      EXPECT_EQ(Ask(user, "recno " + std::to_string(n)),
                "ok 1 " + std::to_string(order[static_cast<std::size_t>(n - 1)]) + " " + std::to_string(n));
    }
    struct Move {
      std::int32_t from, delta;
    };
    for (const Move m : {Move{1, 5}, Move{500, -499}, Move{500, -500}, Move{count - 3, 5}, Move{40, 4000},
                         Move{count, -count}}) {
      const std::int32_t target = m.from + m.delta;
      const std::int32_t landed = std::clamp(target, 1, count);
      EXPECT_EQ(Ask(user, "moveby " + std::to_string(m.from) + " " + std::to_string(m.delta)),
                "ok " + std::to_string(landed) + " " + (target < 1 ? "1" : "0") + " " + (target > count ? "1" : "0"))
          << m.from << " by " << m.delta;
    }
  }

  // Whole keys: a code of a record in use and one of a changed record; a code
  // that is gone (changed or deleted) lands, searched nearest, on the next one.
  auto nextCode = [&](const std::string& code) {
    std::int32_t best = 0;
    for (const auto& [id, p] : Model) {
      if (p.Code >= code && (best == 0 || p.Code < Model.at(best).Code)) best = id;
    }
    return best;
  };
  ASSERT_EQ(Ask(user, "index 1"), "ok");
  std::int32_t unchanged = 500;
  while (Model.count(unchanged) == 0 || Model.at(unchanged).Code[0] != 'C') ++unchanged;
  EXPECT_EQ(Ask(user, "find 0 0 0 - - C" + std::to_string(unchanged)), "ok 1 " + std::to_string(unchanged));
  EXPECT_EQ(Ask(user, "find 0 0 0 - - K16"), "ok 1 16");
  EXPECT_EQ(Ask(user, "find 0 0 0 - - C16"), "ok 0 16") << "an exact search that misses does not move";
  EXPECT_EQ(Ask(user, "find 0 0 1 - - C16"), "ok 0 " + std::to_string(nextCode("C16")));
  EXPECT_EQ(Ask(user, "find 0 0 1 - - C9"), "ok 0 " + std::to_string(nextCode("C9")));

  // Without regard to case, the first of the equal names by identity; a
  // partial search of three characters of the name.
  auto firstWhere = [&](std::uint8_t index, auto&& match) {
    for (const std::int32_t id : Order(Model, index)) {
      if (match(Model.at(id))) return id;
    }
    return 0;
  };
  ASSERT_EQ(Ask(user, "index 2"), "ok");
  EXPECT_EQ(Ask(user, "find 0 0 0 tAnAkA - -"),
            "ok 1 " + std::to_string(firstWhere(kByName, [](const TPerson& p) { return Upper(p.Name) == "TANAKA"; })));
  EXPECT_EQ(Ask(user, "find 0 3 0 tak - -"),
            "ok 1 " + std::to_string(firstWhere(kByName, [](const TPerson& p) {
              return Upper(p.Name).rfind("TAK", 0) == 0;
            })));
  EXPECT_EQ(Ask(user, "find 0 3 0 tax - -").substr(0, 4), "ok 0");
  // Two fields, the first given: the first record of the name by age.
  ASSERT_EQ(Ask(user, "index 4"), "ok");
  EXPECT_EQ(Ask(user, "find 1 0 0 Sato - -"),
            "ok 1 " + std::to_string(firstWhere(kByNameAge, [](const TPerson& p) { return p.Name == "Sato"; })));
  const TPerson& first = Model.at(1);
  EXPECT_EQ(Ask(user, "find 2 0 0 " + first.Name + " " + std::to_string(first.Age) + " -"),
            "ok 1 " + std::to_string(firstWhere(kByNameAge, [&](const TPerson& p) {
              return p.Name == first.Name && p.Age == first.Age;
            })));

  // Ranges: ages 30 down to 20 on the descending index, and the names from SATO
  // to SUZUKI without regard to case.
  auto idsWhere = [&](std::uint8_t index, auto&& match) {
    std::vector<std::int32_t> ids;
    for (const std::int32_t id : Order(Model, index)) {
      if (match(Model.at(id))) ids.push_back(id);
    }
    return ids;
  };
  ASSERT_EQ(Ask(user, "index 3"), "ok");
  EXPECT_EQ(Ask(user, "range 0 - 30 - - 20 -"),
            "ok " + Joined(idsWhere(kByAgeDesc, [](const TPerson& p) { return p.Age >= 20 && p.Age <= 30; })));
  EXPECT_EQ(Ask(user, "reset"), "ok");
  EXPECT_EQ(Ask(user, "count"), "ok " + std::to_string(count));
  ASSERT_EQ(Ask(user, "index 2"), "ok");
  EXPECT_EQ(Ask(user, "range 0 sato - - SUZUKI - -"), "ok " + Joined(idsWhere(kByName, [](const TPerson& p) {
                                                          const std::string u = Upper(p.Name);
                                                          return u >= "SATO" && u <= "SUZUKI";
                                                        })));
  EXPECT_EQ(Ask(user, "recno 1").substr(0, 5), "ok 1 ");
  EXPECT_EQ(user.Finish(), 0);
}

}  // namespace
}  // namespace kiri::test
