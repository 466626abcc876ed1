// Data sources and links: a detail follows its master through a master data
// link; links hear the state changes and moves of their dataset.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemDataSet.h"
#include "platform/data/DataMessages.h"

namespace kiri::test {
namespace {

// Clients and their visits; the visits follow the current client.
class MasterDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clients.AddRow({1, "Aoki"});
    clients.AddRow({2, "Baba"});
    clients.AddRow({3, "Chiba"});
    visits.AddRow({10, 1, "first"});
    visits.AddRow({11, 2, "second"});
    visits.AddRow({12, 1, "third"});
    source.SetDataSet(&clients);
    visits.SetMasterSource(&source);
    visits.SetMasterFields("kkid");
    clients.Open();
    visits.Open();
  }
  std::vector<std::string> Notes() {
    std::vector<std::string> notes;
    for (visits.First(); !visits.Eof(); visits.Next()) notes.push_back(visits.FieldByName("note").AsString());
    return notes;
  }
  TMemDataSet clients{nullptr, {{"kkid", ftInteger}, {"name", ftString, 10}}};
  TMemDetail visits{nullptr, {{"id", ftInteger}, {"kkid", ftInteger}, {"note", ftString, 10}}, "kkid"};
  TDataSource source{nullptr};
};

TEST_F(MasterDetailTest, TheDetailFollowsTheMastersRecord) {
  struct Step {
    std::function<void()> act;
    std::vector<std::string> notes;
  } steps[] = {
      {[] {}, {"first", "third"}},
      {[&] { clients.Next(); }, {"second"}},
      {[&] { clients.Next(); }, {}},
      {[&] { clients.First(); }, {"first", "third"}},
      {[&] { clients.Locate("kkid", TVariant(2), 0); }, {"first", "third"}},  // the base finds nothing: no move
      {[&] { clients.SetRecNo(2); }, {"second"}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    steps[i].act();
    EXPECT_EQ(Notes(), steps[i].notes);
  }
}

TEST_F(MasterDetailTest, NewDetailRecordsTakeTheMastersKey) {
  clients.Next();  // Baba
  visits.Append();
  EXPECT_EQ(visits.FieldByName("kkid").AsInteger(), 2);
  visits.FieldByName("note").SetAsString("added");
  visits.Post();
  EXPECT_EQ(Notes(), (std::vector<std::string>{"second", "added"}));
  EXPECT_EQ(visits.Stored(3, "kkid"), TVariant(2));
}

TEST_F(MasterDetailTest, MovingTheMasterPostsThePendingDetailEdit) {
  visits.Edit();
  visits.FieldByName("note").SetAsString("changed");
  clients.Next();
  EXPECT_EQ(visits.State(), dsBrowse);
  EXPECT_EQ(visits.Stored(0, "note"), TVariant("changed"));
  EXPECT_EQ(Notes(), std::vector<std::string>{"second"});
}

TEST_F(MasterDetailTest, WhatTheLinkHearsAndWhatItIgnores) {
  clients.Edit();
  int changes = visits.masterChanges;
  // A change of the master's other fields leaves the detail; of the linked field, moves it.
  clients.FieldByName("name").SetAsString("Abe");
  EXPECT_EQ(visits.masterChanges, changes);
  clients.FieldByName("kkid").SetAsInteger(2);
  EXPECT_EQ(visits.masterChanges, changes + 1);
  EXPECT_EQ(Notes(), std::vector<std::string>{"second"});
  clients.Cancel();
  EXPECT_EQ(Notes(), (std::vector<std::string>{"first", "third"}));
  changes = visits.masterChanges;
  // While the master's controls are off, nothing reaches the detail; enabling tells it once.
  clients.DisableControls();
  clients.Next();
  clients.Next();
  EXPECT_EQ(visits.masterChanges, changes);
  clients.EnableControls();
  EXPECT_EQ(visits.masterChanges, changes + 1);
  EXPECT_TRUE(Notes().empty());
  // A closed master disables the link: the detail shows every record.
  clients.Close();
  EXPECT_EQ(visits.masterDisables, 1);
  EXPECT_EQ(Notes(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(visits.Link().Active());
  clients.Open();
  EXPECT_EQ(Notes(), (std::vector<std::string>{"first", "third"}));
}

TEST_F(MasterDetailTest, ACircularLinkIsRefused) {
  TDataSource visitsSource(nullptr);
  visitsSource.SetDataSet(&visits);
  try {
    visits.SetMasterSource(&visitsSource);
    FAIL() << "linked to itself";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Circular data links are not allowed.");
  }
  EXPECT_TRUE(clients.IsLinkedTo(&source));
  EXPECT_TRUE(visits.IsLinkedTo(&visitsSource));
  EXPECT_FALSE(visits.IsLinkedTo(&source));       // clients follows nothing
  EXPECT_TRUE(clients.IsLinkedTo(&visitsSource));  // visits follows clients
  // A source showing the master of a dataset that follows it would close a loop.
  TMemDetail third(nullptr, {{"kkid", ftInteger}}, "kkid");
  third.SetMasterSource(&visitsSource);
  TDataSource thirdSource(nullptr);
  thirdSource.SetDataSet(&third);
  EXPECT_FALSE(thirdSource.IsLinkedTo(&clients));
  EXPECT_TRUE(source.IsLinkedTo(&third));  // third follows visits, which follows source
  EXPECT_THROW(source.SetDataSet(&third), EDatabaseError);
  EXPECT_EQ(source.DataSet(), &clients);
  visits.SetMasterSource(nullptr);
}

TEST(DataLink, HearsStateChangesMovesAndFieldChanges) {
  TMemDataSet ds(nullptr, {{"id", ftInteger}, {"name", ftString, 10}});
  ds.AddRow({1, "a"});
  ds.AddRow({2, "b"});
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  TRecordingLink link;
  link.SetDataSource(&source);
  struct Step {
    std::function<void()> act;
    std::vector<std::string> heard;
  } steps[] = {
      {[&] { ds.Open(); }, {"active"}},
      {[&] { ds.Next(); }, {"check", "scrolled 1"}},
      {[&] { ds.Edit(); }, {"check", "editing", "record"}},
      {[&] { ds.FieldByName("name").SetAsString("x"); }, {"field name"}},
      {[&] { ds.Post(); }, {"update", "check", "not editing", "changed"}},
      {[&] { source.Edit(); }, {"check", "editing", "record"}},  // AutoEdit
      {[&] { ds.Cancel(); }, {"check", "not editing", "changed"}},
      {[&] { ds.Close(); }, {"inactive"}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    link.heard.clear();
    steps[i].act();
    EXPECT_EQ(link.heard, steps[i].heard);
  }
  // A read-only link never edits; a disabled source is inactive.
  ds.Open();
  link.SetReadOnly(true);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds.State(), dsBrowse);
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(source.State(), dsInactive);
  source.SetEnabled(true);
  EXPECT_TRUE(link.Active());
}

TEST(DataLink, SourcesAndLinksLetGoOfWhatIsDestroyed) {
  TDataSource source(nullptr);
  TRecordingLink link;
  {
    TMemDataSet ds(nullptr, {{"id", ftInteger}});
    ds.AddRow({1});
    source.SetDataSet(&ds);
    link.SetDataSource(&source);
    ds.Open();
    EXPECT_TRUE(link.Active());
    ds.Close();
  }
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  {
    TDataSource shortLived(nullptr);
    link.SetDataSource(&shortLived);
  }
  EXPECT_EQ(link.DataSource(), nullptr);
}

}  // namespace
}  // namespace kiri::test
