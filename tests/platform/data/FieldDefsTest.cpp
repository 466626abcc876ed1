/*
 * Exercises lists of field and index definitions, both standing alone and attached to a dataset.
 * Lists built with a null owner show the naming, search, copying and index selection rules. Lists
 * attached to TDefWatcher show the two-way traffic: Update asks the dataset to fill the list, and
 * the program's own Add reports back through DefChanged. The counters separate these two paths,
 * since filling must not count as a change.
 */
#include "platform/data/FieldDefs.h"

#include <gtest/gtest.h>

#include "MemDataSet.h"
#include "platform/data/DataMessages.h"

namespace kiri::test {
namespace {

// Counts the changes its definition lists report.
class TDefWatcher : public TMemDataSet {
 public:
  TDefWatcher() : TMemDataSet(nullptr, {{"a", ftInteger}, {"b", ftString, 8}}) {}
  int changes = 0;
  TIndexDefs indexes{this};
  int indexReads = 0;
  // Clears before adding because index names are unique: a second read into the old list would be
  // refused at ByA. The Add made here must not reach the changes counter, which the test below
  // checks after Update.
  void UpdateIndexDefs() override {
    ++indexReads;
    indexes.Clear();
    indexes.Add("ByA", "a", ixPrimary);
  }

 protected:
  void DefChanged() override { ++changes; }
};

TEST(FieldDefs, NamesAreUniqueAndFoundWithoutRegardToCase) {
  TFieldDefs defs(nullptr);
  defs.Add("Name", ftString, 20, true);
  defs.Add("Age", ftInteger);
  EXPECT_EQ(defs[0].FieldNo(), 1);
  EXPECT_EQ(defs[1].FieldNo(), 2);
  EXPECT_TRUE(defs[0].Required());
  EXPECT_EQ(defs.IndexOf("AGE"), 1);
  EXPECT_EQ(defs.IndexOf("none"), -1);
  EXPECT_EQ(&defs.Find("name"), &defs[0]);
  try {
    defs.Find("none");
    FAIL() << "found";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), FormatMessage(msg::FieldNotFound(), {"none"}));
  }
  EXPECT_THROW(defs.Add("NAME", ftInteger), EDatabaseError);
  // Renaming passes the same check as adding, so "name" collides with "Name" on the other
  // definition even though the case differs.
  EXPECT_THROW(defs[1].SetName("name"), EDatabaseError);
  EXPECT_EQ(defs.Count(), 2);
  TFieldDefs copy(nullptr);
  copy.Assign(defs);
  EXPECT_EQ(copy[0].Name(), "Name");
  EXPECT_EQ(copy[0].Size(), 20);
  copy.Delete(0);
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_EQ(defs.Count(), 2);
}

TEST(FieldDefs, TheDatasetFillsThemWithoutCountingAsAChange) {
  TDefWatcher ds;
  ds.FieldDefs().Update();  // read from a cursor opened for the purpose
  EXPECT_TRUE(ds.FieldDefs().Updated());
  EXPECT_FALSE(ds.Active());
  ASSERT_EQ(ds.FieldDefs().Count(), 2);
  EXPECT_EQ(ds.FieldDefs()[1].Size(), 8);
  EXPECT_EQ(ds.changes, 0);
  ds.FieldDefs().Add("c", ftFloat);  // the program's own change
  EXPECT_EQ(ds.changes, 1);
  // A property change of the dataset makes the definitions stale, so Updated turns false although
  // nobody touched the list itself.
  ds.DataEvent(TDataEvent::dePropertyChange);
  EXPECT_FALSE(ds.FieldDefs().Updated());

  ds.indexes.Update();
  ds.indexes.Update();  // up to date: not read again
  EXPECT_EQ(ds.indexReads, 1);
  EXPECT_EQ(ds.changes, 1);
  ds.indexes.Add("ByB", "b", 0);
  EXPECT_EQ(ds.changes, 2);
}

TEST(IndexDefs, TheIndexForAFieldList) {
  TIndexDefs defs(nullptr);
  defs.Add("Primary", "id", ixPrimary);
  defs.Add("ByNameDate", "name;hizuke", 0);
  defs.Add("ByNameCI", "name", ixCaseInsensitive);
  defs.Add("Expr", "kana", ixExpression);
  defs.Add("ByKana", "kana;id", 0);
  // The flag concerns how the index compares values, not how field names are matched:
  // "NAME;HIZUKE" finds ByNameDate without it. With it, "name;hizuke" finds nothing, as ByNameDate
  // lacks ixCaseInsensitive. For "name", ByNameCI wins over the earlier ByNameDate because its
  // list matches in full.
  struct Case {
    const char* fields;
    bool caseInsensitive;
    const char* index;  // nullptr: none
  } cases[] = {
      {"id", false, "Primary"},          {"ID", false, "Primary"},
      {"name", false, "ByNameCI"},       // the exact list first
      {"name;hizuke", false, "ByNameDate"}, {"NAME;HIZUKE", false, "ByNameDate"},
      {"name", true, "ByNameCI"},        {"name;hizuke", true, nullptr},
      {"kana", false, "ByKana"},         // the expression index never serves; a longer one does
      {"nam", false, nullptr},           // a prefix of a name is not a field list
      {"hizuke", false, nullptr},        {"kana;id;x", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const TIndexDef* def = defs.GetIndexForFields(c.fields, c.caseInsensitive);
    if (c.index == nullptr) {
      EXPECT_EQ(def, nullptr);
    } else {
      ASSERT_NE(def, nullptr);
      EXPECT_EQ(def->Name(), c.index);
    }
  }
  EXPECT_EQ(defs.FindIndexForFields("name;hizuke").Name(), "ByNameDate");
  try {
    defs.FindIndexForFields("hizuke");
    FAIL() << "found";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), FormatMessage(msg::NoIndexForFields(), {"hizuke"}));
  }
  EXPECT_EQ(defs.Find("bykana").Fields(), "kana;id");
  EXPECT_THROW(defs.Find("none"), EDatabaseError);
  EXPECT_THROW(defs.Add("primary", "x", 0), EDatabaseError);
}

}  // namespace
}  // namespace kiri::test
