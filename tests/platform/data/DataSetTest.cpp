// The dataset's state machine, navigation, buffer window and bookmarks, driven
// through the in-memory test dataset the way the engine's components drive it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MemDataSet.h"
#include "platform/data/DataMessages.h"
#include "platform/data/DataSource.h"

namespace kiri::test {
namespace {

// Both fixtures use these columns, and their AddRow calls give values in this order, with an empty
// variant for memo.
std::vector<MemColumn> PeopleColumns() {
  return {{"id", ftInteger}, {"name", ftString, 20, /*required=*/false}, {"memo", ftMemo}};
}

// Three people, open.
class PeopleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.AddRow({1, "Aoki", TVariant()});
    ds.AddRow({2, "Baba", TVariant()});
    ds.AddRow({3, "Chiba", TVariant()});
    ds.Open();
  }
  std::string Name() { return ds.FieldByName("name").AsString(); }
  // Reads the rows behind the dataset by index, so the current record stays where it is and a
  // pending edit does not show.
  std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    for (int i = 0; i < ds.RowCount(); ++i) names.push_back(ds.Stored(i, "name").AsString());
    return names;
  }
  // The names from first to last, read as the program's loops read them.
  std::vector<std::string> ScannedNames() {
    std::vector<std::string> names;
    // This moves the dataset: afterwards it stands on the last record with Eof set. Landing on the
    // last record does not set Eof yet, only the Next after it does, otherwise the last name would
    // be missed.
    for (ds.First(); !ds.Eof(); ds.Next()) names.push_back(Name());
    return names;
  }
  TMemDataSet ds{nullptr, PeopleColumns()};
};

// The steps share one dataset, so each starts where the one before ended and their order matters.
// A record being inserted has RecNo -1 and is not counted until posted: inserting at Baba (2 of 3)
// keeps the count at 3, and posting Bando makes it record 2 of 4, with Baba moved to 3.
TEST_F(PeopleTest, StateTransitionsThroughEditingAndScrolling) {
  struct Step {
    const char* what;
    std::function<void(TMemDataSet&)> act;
    TDataSetState state;
    int recNo;
    int recordCount;
    const char* name;
  } steps[] = {
      {"edit", [](TMemDataSet& d) { d.Edit(); }, dsEdit, 1, 3, "Aoki"},
      {"write", [](TMemDataSet& d) { d.FieldByName("name").SetAsString("Abe"); }, dsEdit, 1, 3, "Abe"},
      {"post", [](TMemDataSet& d) { d.Post(); }, dsBrowse, 1, 3, "Abe"},
      {"next", [](TMemDataSet& d) { d.Next(); }, dsBrowse, 2, 3, "Baba"},
      {"insert", [](TMemDataSet& d) { d.Insert(); }, dsInsert, -1, 3, ""},
      {"cancel insert", [](TMemDataSet& d) { d.Cancel(); }, dsBrowse, 2, 3, "Baba"},
      {"insert and write", [](TMemDataSet& d) { d.Insert(); d.FieldByName("name").SetAsString("Bando"); },
       dsInsert, -1, 3, "Bando"},
      {"post insert", [](TMemDataSet& d) { d.Post(); }, dsBrowse, 2, 4, "Bando"},
      {"append", [](TMemDataSet& d) { d.Append(); }, dsInsert, -1, 4, ""},
      {"write and post", [](TMemDataSet& d) { d.FieldByName("name").SetAsString("Zen"); d.Post(); },
       dsBrowse, 5, 5, "Zen"},
      {"delete the last", [](TMemDataSet& d) { d.Delete(); }, dsBrowse, 4, 4, "Chiba"},
      {"edit unmodified, scroll", [](TMemDataSet& d) { d.Edit(); d.Prior(); }, dsBrowse, 3, 4, "Baba"},
      {"edit, write, cancel", [](TMemDataSet& d) { d.Edit(); d.FieldByName("name").SetAsString("X"); d.Cancel(); },
       dsBrowse, 3, 4, "Baba"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act(ds);
    EXPECT_EQ(ds.State(), s.state);
    EXPECT_EQ(ds.RecNo(), s.recNo);
    EXPECT_EQ(ds.RecordCount(), s.recordCount);
    EXPECT_EQ(Name(), s.name);
  }
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Abe", "Bando", "Baba", "Chiba"}));
  // Abe, Bando and Zen. The edit left unmodified by Prior is cancelled, not posted.
  EXPECT_EQ(ds.postCount, 3);
  EXPECT_EQ(ds.cancelCount, 3);  // the insert, the unmodified edit left by scrolling, the edit
}

TEST_F(PeopleTest, ScrollingInEditPostsAModifiedRecord) {
  ds.Edit();
  ds.FieldByName("name").SetAsString("Abe");
  EXPECT_TRUE(ds.Modified());
  // Moving away posts by itself because the record was modified. The check below reads row 0 of
  // the store, since the current record is now the second.
  ds.Next();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.Stored(0, "name").AsString(), "Abe");
  EXPECT_EQ(ds.postCount, 1);
}

TEST_F(PeopleTest, DeletingEveryRecordLeavesAnEmptyDataset) {
  // Starting at the end makes each Delete fall back to the record before, so the loop covers the
  // case with no next record to show.
  ds.Last();
  while (!ds.IsEmpty()) ds.Delete();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.RecordCount(), 0);
  // An empty dataset reports 0, unlike the -1 of a record being inserted.
  EXPECT_EQ(ds.RecNo(), 0);
  // Fields can still be looked up with no record present; they read as null, and as an empty
  // string through AsString.
  EXPECT_TRUE(ds.FieldByName("name").IsNull());
  EXPECT_EQ(Name(), "");
  EXPECT_TRUE(ds.GetBookmark().empty());
  try {
    ds.Delete();
    FAIL() << "deleted from an empty dataset";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), msg::DataSetEmpty());
  }
  // Editing an empty dataset starts a new record.
  ds.Edit();
  EXPECT_EQ(ds.State(), dsInsert);
  ds.FieldByName("name").SetAsString("Only");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ScannedNames(), std::vector<std::string>{"Only"});
}

TEST_F(PeopleTest, DeletingInTheMiddleShowsTheNextRecord) {
  ds.Next();
  ds.Delete();
  EXPECT_EQ(Name(), "Chiba");
  // Chiba was number 3 and takes over the number of the deleted Baba.
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(ScannedNames(), (std::vector<std::string>{"Aoki", "Chiba"}));
}

TEST_F(PeopleTest, DeleteOfANewRecordCancelsIt) {
  ds.Append();
  ds.FieldByName("name").SetAsString("Never");
  ds.Delete();
  EXPECT_EQ(ds.State(), dsBrowse);
  // Nothing had been stored yet, so the pending record is dropped without a delete reaching the
  // rows.
  EXPECT_EQ(ds.deleteCount, 0);
  EXPECT_EQ(ds.RowCount(), 3);
}

TEST_F(PeopleTest, ScrollingPastEitherEnd) {
  struct Case {
    bool fromLast;
    int distance;
    // The signed number of records really passed, which MoveBy returns. From the first of three, a
    // distance of 10 passes 2, lands on record 3 and sets Eof; a distance of 0 passes none and
    // leaves the Bof set by First.
    int moved;
    int recNo;
    bool bof, eof;
  } cases[] = {
      {false, -1, 0, 1, true, false},  {false, 1, 1, 2, false, false},  {false, 10, 2, 3, false, true},
      {true, 1, 0, 3, false, true},    {true, -1, -1, 2, false, false}, {true, -10, -2, 1, true, false},
      {false, 0, 0, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fromLast ? "from last, " : "from first, ") << c.distance);
    if (c.fromLast)
      ds.Last();
    else
      ds.First();
    EXPECT_EQ(ds.MoveBy(c.distance), c.moved);
    EXPECT_EQ(ds.RecNo(), c.recNo);
    EXPECT_EQ(ds.Bof(), c.bof);
    EXPECT_EQ(ds.Eof(), c.eof);
  }
  // Next at the end stays on the last record and raises nothing.
  ds.Last();
  ds.Next();
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Name(), "Chiba");
  EXPECT_EQ(ScannedNames(), (std::vector<std::string>{"Aoki", "Baba", "Chiba"}));
}

TEST_F(PeopleTest, RecNoMovesToTheNumberedRecord) {
  // Record numbers start at 1, unlike the row index that Stored takes.
  ds.SetRecNo(3);
  EXPECT_EQ(Name(), "Chiba");
  ds.SetRecNo(1);
  EXPECT_EQ(Name(), "Aoki");
}

TEST_F(PeopleTest, HooksRunInOrder) {
  std::vector<std::string> log;
  // Builds a handler that appends its own name to the shared log. Only the pointer is kept, so the
  // name has to be a string literal or live as long as the handler.
  auto hook = [&log](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
  ds.BeforeEdit = hook("before edit");
  ds.AfterEdit = hook("after edit");
  ds.BeforePost = hook("before post");
  ds.AfterPost = hook("after post");
  ds.BeforeInsert = hook("before insert");
  ds.AfterInsert = hook("after insert");
  ds.OnNewRecord = hook("new record");
  ds.BeforeCancel = hook("before cancel");
  ds.AfterCancel = hook("after cancel");
  ds.BeforeDelete = hook("before delete");
  ds.AfterDelete = hook("after delete");
  ds.BeforeScroll = hook("before scroll");
  ds.AfterScroll = hook("after scroll");
  ds.BeforeClose = hook("before close");
  ds.AfterClose = hook("after close");
  ds.BeforeOpen = hook("before open");
  ds.AfterOpen = hook("after open");
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> log;
  } cases[] = {
      {"edit and post",
       [&] { ds.Edit(); ds.FieldByName("name").SetAsString("A"); ds.Post(); },
       {"before edit", "after edit", "before post", "after post"}},
      {"insert and cancel",
       [&] { ds.Insert(); ds.Cancel(); },
       {"before insert", "new record", "after insert", "before cancel", "before scroll", "after cancel",
        "after scroll"}},
      {"delete", [&] { ds.Delete(); }, {"before delete", "before scroll", "after delete", "after scroll"}},
      {"next", [&] { ds.Next(); }, {"before scroll", "after scroll"}},
      {"close and open", [&] { ds.Close(); ds.Open(); },
       {"before close", "after close", "before open", "after open", "after scroll"}},
  };
  // The actions run in turn on the same dataset. Cancelling an insert and deleting both change the
  // current record, so their scroll hooks interleave with their own: before scroll comes ahead of
  // after cancel or after delete, and after scroll comes last. Opening gives only after scroll, as
  // there was no record to leave.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    c.act();
    EXPECT_EQ(log, c.log);
  }
}

TEST_F(PeopleTest, PostErrorEventChoosesRetryAbortOrFail) {
  int calls = 0;
  // The handler captures this by reference, so assigning it later changes the answer without
  // installing a new handler.
  TDataAction choice = TDataAction::daRetry;
  ds.OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction& action) {
    ++calls;
    EXPECT_EQ(e.Message(), "locked");
    action = choice;
  };
  ds.Edit();
  ds.FieldByName("name").SetAsString("Retried");
  ds.failNextPost = "locked";
  ds.Post();  // fails once, the event retries
  // The injected failure happens once, so the retry succeeds inside the same Post and the event is
  // called a single time.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.Stored(0, "name").AsString(), "Retried");

  choice = TDataAction::daAbort;
  ds.Edit();
  ds.FieldByName("name").SetAsString("Aborted");
  ds.failNextPost = "locked";
  // daAbort raises EAbort in place of the database error. The dataset stays in dsEdit with the
  // written value, which the daFail part below relies on, as it posts without editing again.
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), dsEdit);

  choice = TDataAction::daFail;
  ds.failNextPost = "locked";
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Post();  // the failure was once only
  EXPECT_EQ(ds.Stored(0, "name").AsString(), "Aborted");
}

TEST(DataSetChecks, RequiredFieldsReadOnlyAndClosedDatasetsRefuse) {
  TMemDataSet ds(nullptr, {{"id", ftInteger}, {"name", ftString, 10, /*required=*/true}});
  ds.AddRow({1, "A"});
  // Runs an operation and returns the message of the database error it raises. The fallback text
  // makes a missing error show up as a mismatch, and is spelled as std::string because both
  // returns must deduce the same type. Other exception types pass through.
  auto message = [](const std::function<void()>& op) {
    try {
      op();
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return std::string("(nothing raised)");
  };
  EXPECT_EQ(message([&] { ds.First(); }), msg::DataSetClosed());
  EXPECT_EQ(message([&] { ds.Edit(); }), msg::DataSetClosed());
  ds.Open();
  EXPECT_EQ(message([&] { ds.Post(); }), msg::NotEditing());
  ds.Append();
  ds.FieldByName("id").SetAsInteger(2);
  EXPECT_EQ(message([&] { ds.Post(); }), FormatMessage(msg::FieldRequired(), {"name"}));
  // The refused post keeps the new record pending, so it has to be cancelled before the read-only
  // checks, which start from browsing.
  EXPECT_EQ(ds.State(), dsInsert);
  ds.Cancel();
  ds.SetReadOnly(true);
  EXPECT_EQ(message([&] { ds.Edit(); }), msg::DataSetReadOnly());
  EXPECT_EQ(message([&] { ds.Insert(); }), msg::DataSetReadOnly());
  EXPECT_EQ(message([&] { ds.Delete(); }), msg::DataSetReadOnly());
  EXPECT_EQ(message([&] { ds.FieldByName("nope"); }), FormatMessage(msg::FieldNotFound(), {"nope"}));
  EXPECT_EQ(ds.State(), dsBrowse);
  // None of the refused operations changed the rows; the appended record was never stored.
  EXPECT_EQ(ds.RowCount(), 1);
}

TEST_F(PeopleTest, BookmarksFindTheirRecordsAgain) {
  ds.Next();
  const TBookmark baba = ds.GetBookmark();
  ds.Next();
  const TBookmark chiba = ds.GetBookmark();
  // Bookmarks of this dataset are four characters long, which is why the two-character text
  // further down is refused.
  ASSERT_EQ(baba.size(), 4u);

  // Inserting before and editing others leaves bookmarks valid.
  ds.First();
  ds.Insert();
  ds.FieldByName("name").SetAsString("Ando");
  ds.Post();
  ds.GotoBookmark(baba);
  EXPECT_EQ(Name(), "Baba");
  // Baba was record 2 when the bookmark was taken and is 3 after Ando went in at the front, so a
  // bookmark follows its record and not its position.
  EXPECT_EQ(ds.RecNo(), 3);

  struct Case {
    TBookmark a, b;
    int expected;
  } cases[] = {{{}, {}, 0}, {{}, baba, 1}, {baba, {}, -1}, {baba, chiba, -1}, {chiba, baba, 1}, {baba, baba, 0}};
  // An empty bookmark sorts after a real one, and two empty ones are equal; real ones compare by
  // the order of their records.
  for (const Case& c : cases) EXPECT_EQ(ds.CompareBookmarks(c.a, c.b), c.expected);

  // A new record has no bookmark yet.
  ds.Append();
  EXPECT_TRUE(ds.GetBookmark().empty());
  ds.Cancel();

  // A deleted record's bookmark is no longer valid; going there raises.
  ds.GotoBookmark(chiba);
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(chiba));
  // Deleting one record must not spoil the bookmarks of the others.
  EXPECT_TRUE(ds.BookmarkValid(baba));
  try {
    ds.GotoBookmark(chiba);
    FAIL() << "went to a deleted record";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), msg::RecordNotFound());
  }
  EXPECT_THROW(ds.GotoBookmark("xy"), EDatabaseError);  // not a bookmark of this dataset
  ds.GotoBookmark({});                                  // none: stays
  EXPECT_EQ(ds.State(), dsBrowse);
}

// A data link that shows three rows at once, as a grid does.
class WindowTest : public ::testing::Test {
 protected:
  // Six records against a window of three, so the window can slide both ways. The log is cleared
  // last to drop what the link heard during opening.
  void SetUp() override {
    for (int i = 1; i <= 6; ++i) ds.AddRow({i, "n" + std::to_string(i), TVariant()});
    source.SetDataSet(&ds);
    grid.SetBufferCount(3);
    grid.SetDataSource(&source);
    ds.Open();
    grid.heard.clear();
  }
  std::string Name() { return ds.FieldByName("name").AsString(); }
  // The rows the grid shows, read as a grid reads them.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    // Field reads follow the link's active row, so each row is selected in turn without moving the
    // dataset. The old row must be put back, or later reads would come from the last row shown.
    const int active = grid.ActiveRecord();
    for (int i = 0; i < grid.RecordCount(); ++i) {
      grid.SetActiveRecord(i);
      rows.push_back(Name());
    }
    grid.SetActiveRecord(active);
    return rows;
  }
  // Members are destroyed in reverse order, so the link goes before its source and the source
  // before the dataset.
  TMemDataSet ds{nullptr, PeopleColumns()};
  TDataSource source{nullptr};
  TRecordingLink grid;
};

TEST_F(WindowTest, TheWindowSlidesWithTheCurrentRecord) {
  EXPECT_EQ(Rows(), (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(grid.ActiveRecord(), 0);
  struct Step {
    std::function<void()> act;
    std::vector<std::string> rows;
    int activeRow;
    std::string name;
    std::string heard;
  } steps[] = {
      {[&] { ds.MoveBy(2); }, {"n1", "n2", "n3"}, 2, "n3", "scrolled 0"},
      {[&] { ds.MoveBy(2); }, {"n3", "n4", "n5"}, 2, "n5", "scrolled 2"},
      {[&] { ds.Prior(); }, {"n3", "n4", "n5"}, 1, "n4", "scrolled 0"},
      {[&] { ds.Last(); }, {"n4", "n5", "n6"}, 2, "n6", "changed"},
      {[&] { ds.MoveBy(-5); }, {"n1", "n2", "n3"}, 0, "n1", "scrolled -3"},
      {[&] { ds.SetRecNo(5); }, {"n4", "n5", "n6"}, 1, "n5", "changed"},
  };
  // The number after "scrolled" is how far the window slid, not how far the record moved. Going
  // from n3 to n5 slides n1-n3 to n3-n5, hence 2; going from n6 back five records slides n4-n6 to
  // n1-n3, hence -3. A move inside the window gives 0, while Last and SetRecNo report a general
  // change.
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    grid.heard.clear();
    steps[i].act();
    EXPECT_EQ(Rows(), steps[i].rows);
    EXPECT_EQ(grid.ActiveRecord(), steps[i].activeRow);
    EXPECT_EQ(Name(), steps[i].name);
    // Stops the test here when nothing was heard, because back() on an empty vector is undefined.
    ASSERT_FALSE(grid.heard.empty());
    EXPECT_EQ(grid.heard.back(), steps[i].heard);
  }
}

TEST_F(WindowTest, InsertAndDeleteKeepTheWindowInOrder) {
  ds.Next();  // n2
  ds.Insert();
  // The new row opens before n2 and pushes n3 out of the three-row window, though the dataset
  // still has it.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"n1", "", "n2"}));
  ds.FieldByName("name").SetAsString("new");
  ds.Post();
  EXPECT_EQ(Name(), "new");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"n1", "new", "n2"}));
  ds.Delete();
  EXPECT_EQ(Name(), "n2");
  // n2 moves up into the deleted row, and n3 is read again to fill the window.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"n1", "n2", "n3"}));
  ds.Last();
  ds.Append();
  // The blank row goes after n6, so the window drops n4 to make room; cancelling has to bring n4
  // back at the top.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"n5", "n6", ""}));
  ds.Cancel();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"n4", "n5", "n6"}));
  EXPECT_EQ(Name(), "n6");
}

TEST_F(WindowTest, ShrinkingTheWindowKeepsTheCurrentRecord) {
  ds.MoveBy(2);  // n3, the last row of the window
  // The current record sits in row 2, so keeping just the first row would show n1; the window has
  // to shift to n3 as it shrinks.
  grid.SetBufferCount(1);
  EXPECT_EQ(Name(), "n3");
  EXPECT_EQ(Rows(), std::vector<std::string>{"n3"});
  ds.Next();
  EXPECT_EQ(Name(), "n4");
  grid.SetBufferCount(4);
  EXPECT_EQ(Name(), "n4");
  // Only n4, n5 and n6 remain from the current record on, so the fourth row has to come from
  // before it.
  EXPECT_EQ(grid.RecordCount(), 4);
}

TEST_F(WindowTest, DisabledControlsHearOnlyTheOutcome) {
  ds.DisableControls();
  ds.Next();
  ds.Edit();
  ds.FieldByName("name").SetAsString("quiet");
  ds.Post();
  EXPECT_TRUE(grid.heard.empty());
  ds.EnableControls();
  // The move, the edit and the post fold into one notification when controls come back.
  EXPECT_EQ(grid.heard, std::vector<std::string>{"changed"});
  EXPECT_EQ(ds.Stored(1, "name").AsString(), "quiet");
}

TEST_F(WindowTest, BlockReadingTellsNoControlUntilItEnds) {
  ds.SetBlockReadSize(100);
  EXPECT_EQ(ds.State(), dsBlockRead);
  EXPECT_EQ(source.State(), dsBrowse);  // controls were not told of the state either
  grid.heard.clear();
  std::vector<std::string> names;
  // There is no First here, since the dataset still stands on n1 from opening.
  for (; !ds.Eof(); ds.Next()) names.push_back(Name());
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5", "n6"}));
  EXPECT_TRUE(grid.heard.empty());
  ds.SetBlockReadSize(0);
  EXPECT_EQ(ds.State(), dsBrowse);
  // Ending the block read stays on the last record reached instead of returning to the start, and
  // the link is told once.
  EXPECT_EQ(Name(), "n6");
  EXPECT_EQ(grid.heard, std::vector<std::string>{"changed"});
  // The dataset is browsing again, and writing a field without Edit or Insert is refused.
  EXPECT_THROW(ds.FieldByName("name").SetAsString("x"), EDatabaseError);
}

}  // namespace
}  // namespace kiri::test
