/*
 * Checks how windows deal with keys, menus, announcements, closing and modal runs, and covers menu
 * items, dialogs and font mapping besides. Small window classes override the form's handlers to
 * log or answer what reaches them, while the harness plays the user. A key is offered to the menu
 * shortcuts, then to the form's handler, then to the focused control, and the form stops it by
 * setting it to 0. A modal script has to be registered before ShowModal, which returns only once
 * the window is done.
 */
#include "platform/ui/Form.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <vector>

#include "platform/text/Cp932.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

using test::U8;
using test::WindowHarness;

// A window that logs what reaches its key handler and what its edit sees after it.
class KeyLogF : public TForm {
 public:
  KeyLogF() {
    edit = new TEdit(this);
    edit->SetBounds(10, 10, 100, 24);
    edit->OnKeyDown = [this](int& key, TShiftState) { log.push_back("edit down " + std::to_string(key)); };
    edit->OnKeyUp = [this](int& key, TShiftState) { log.push_back("edit up " + std::to_string(key)); };
    // The shortcut item hangs under File, so a test can put it out of reach by disabling its
    // parent alone.
    auto* file = Menu().Add("File(&F)");
    quick = file->Add("Quick", [this](TMenuItem&) { log.push_back("menu F5"); });
    quick->SetShortCut(vk::F5);
  }
  std::vector<std::string> log;
  TEdit* edit;
  TMenuItem* quick;
  // Key code that the form's handler sets to 0; the default of 0 swallows nothing.
  int swallow = 0;
  int activations = 0;
  bool closed = false;

 protected:
  void FormKeyDown(int& key, TShiftState) override {
    log.push_back("form down " + std::to_string(key));
    if (key == swallow) key = 0;
  }
  void FormKeyUp(int& key, TShiftState) override { log.push_back("form up " + std::to_string(key)); }
  void FormActivate() override { ++activations; }
  void FormClose() override { closed = true; }
};

TEST(Form, EveryKeyOfAControlReachesTheWindowFirst) {
  WindowHarness h;
  auto* f = h.Show(new KeyLogF());
  f->edit->SetFocus();
  h.ProcessEvents();
  h.Type(u8"a");
  // 65 is the code of the A key, whatever the case typed; the edit's text still receives the
  // lower-case a.
  EXPECT_EQ(f->log, (std::vector<std::string>{"form down 65", "edit down 65", "form up 65", "edit up 65"}));
  EXPECT_EQ(f->edit->Text(), "a");
  // A key the window swallows never reaches the edit.
  f->log.clear();
  f->swallow = 'B';
  h.Type(u8"b");
  // Only the key down was swallowed, so the key up still reaches both the form and the edit.
  EXPECT_EQ(f->log, (std::vector<std::string>{"form down 66", "form up 66", "edit up 66"}));
  EXPECT_EQ(f->edit->Text(), "a");
  EXPECT_GE(f->activations, 1);
}

TEST(Form, KeysTheControlLetGoAreSeenOnce) {
  WindowHarness h;
  auto* f = h.Show(new KeyLogF());
  f->edit->SetFocus();
  h.ProcessEvents();
  h.KeyDown(vk::Escape);  // the edit ignores Esc, which passes on to its parents
  // The form saw Esc before the edit did, so its handler must not run again when the ignored key
  // climbs back up to it.
  EXPECT_EQ(f->log, (std::vector<std::string>{"form down 27", "edit down 27"}));
  EXPECT_TRUE(f->isVisible());  // Esc does not close a window by itself
}

TEST(Form, MenuShortcutsComeFirstAndOnlyWhileReachable) {
  WindowHarness h;
  auto* f = h.Show(new KeyLogF());
  f->edit->SetFocus();
  h.ProcessEvents();
  h.KeyDown(vk::F5);
  EXPECT_EQ(f->log, (std::vector<std::string>{"menu F5"}));
  f->log.clear();
  f->quick->Parent()->SetEnabled(false);  // the whole menu off
  h.KeyDown(vk::F5);
  // 116 is the code of F5. With its shortcut out of reach, the key takes the ordinary path through
  // form and edit.
  EXPECT_EQ(f->log, (std::vector<std::string>{"form down 116", "edit down 116"}));
}

TEST(Form, AnnouncementIsSpokenByItsTimerAndOnlyTheLastOfABurst) {
  WindowHarness h;
  auto* f = h.Show(new TForm());
  f->Announce("一つ目"_sj);
  // This replaces the text still waiting for the timer, so the first one is never spoken.
  f->Announce("二つ目"_sj);
  EXPECT_TRUE(f->AnnounceTimer().Enabled());
  EXPECT_EQ(f->AnnounceTimer().Interval(), 50);
  EXPECT_TRUE(h.Speech().empty());
  h.RunTimers();
  EXPECT_EQ(h.Transcript(), U8(u8"二つ目"));
  EXPECT_FALSE(f->AnnounceTimer().Enabled());
  // The timer switched itself off after speaking, so another run adds nothing to the single
  // utterance.
  h.RunTimers();
  EXPECT_EQ(h.Speech().size(), 1u);
}

TEST(Form, FreedWhenClosed) {
  WindowHarness h;
  auto* f = h.Show(new KeyLogF());
  // A QPointer turns null when its object is destroyed, so the test can ask about the window after
  // closing it without touching freed memory.
  QPointer<TForm> p(f);
  bool* closed = &f->closed;
  (void)closed;
  f->Close();
  h.ProcessEvents();
  EXPECT_TRUE(p.isNull());
}

// A window that closes with a result on Enter and asks before closing on Esc.
class AskF : public TForm {
 public:
  int answer = 0;
 protected:
  void FormKeyDown(int& key, TShiftState) override {
    if (key == vk::Return) SetModalResult(mrOk);
    if (key == vk::Escape) {
      answer = MessageBox("閉じますか"_sj, CaptionKakunin(), TMsgButtons::YesNo);
      // This closes without setting a result, which ShowModal reports as mrCancel.
      if (answer == IDYES) Close();
    }
  }
};

TEST(Form, ShowModalRunsTheHarnessScriptAndFreesTheWindow) {
  WindowHarness h;
  QPointer<TForm> seen;
  h.WhenModal([&](TForm& f) {
    seen = &f;
    // The answer is queued before the key is sent, because the message box opens and has to be
    // answered while Esc is still being handled.
    h.AnswerNext(IDNO);
    h.Key(vk::Escape);
    EXPECT_TRUE(f.isVisible());  // No keeps it open
    h.Key(vk::Return);
  });
  auto* f = new AskF();
  EXPECT_EQ(f->ShowModal(), mrOk);
  h.ProcessEvents();
  EXPECT_TRUE(seen.isNull());
  ASSERT_EQ(h.Messages().size(), 1u);
  EXPECT_EQ(h.Messages()[0].text, "閉じますか"_sj);
  EXPECT_EQ(h.Messages()[0].caption, "確認"_sj);
  EXPECT_EQ(h.Messages()[0].buttons, TMsgButtons::YesNo);
}

TEST(Form, ClosingWithoutAResultGivesCancel) {
  WindowHarness h;
  h.WhenModal([&](TForm&) {
    h.AnswerNext(IDYES);
    h.Key(vk::Escape);
  });
  EXPECT_EQ((new AskF())->ShowModal(), mrCancel);
}

TEST(Form, ThemeAndZoomDefaultsApplyToNewWindows) {
  WindowHarness h;
  // Colours carry red in the lowest byte, so 0x00FFFF is full red plus full green, which makes
  // yellow and not cyan.
  SetFormDefaults({0x000000, 0x00FFFF, 18});  // black background, yellow text
  auto* f = h.Show(new TForm());
  // The defaults are shared by all later windows, so they are reset before the next test. The form
  // made above keeps the colours and font it started with.
  SetFormDefaults({});
  EXPECT_EQ(f->palette().color(QPalette::Window), QColor(0, 0, 0));
  EXPECT_EQ(f->palette().color(QPalette::WindowText), QColor(255, 255, 0));
  EXPECT_EQ(f->font().pointSize(), 18);
  auto* label = new TLabel(f, "x");
  EXPECT_EQ(label->font().pointSize(), 18);
}

TEST(Menus, RadioItemsOfAGroupExcludeEachOther) {
  test::EnsureApplication();
  TMenuItem root(nullptr, "");
  std::vector<TMenuItem*> items;
  for (int i = 1; i <= 3; ++i) {
    // The third argument ends up in Tag, which the lookup of kakudai2 reads back as 2.
    TMenuItem* m = root.Add("z" + std::to_string(i), {}, i);
    m->RadioItem = true;
    m->SetName("kakudai" + std::to_string(i));
    items.push_back(m);
  }
  TMenuItem* other = root.Add("other");
  other->RadioItem = true;
  // This puts the item in a group of its own, so checking the loop's items must leave its mark
  // alone.
  other->GroupIndex = 1;
  other->SetChecked(true);
  items[0]->SetChecked(true);
  items[2]->SetChecked(true);
  EXPECT_FALSE(items[0]->Checked());
  EXPECT_TRUE(items[2]->Checked());
  EXPECT_TRUE(other->Checked());
  EXPECT_EQ(root.Find("kakudai2"), items[1]);
  EXPECT_EQ(root.Find("kakudai2")->Tag, 2);
  // Delete takes a position. Position 0 holds kakudai1, so its entry in items must not be used
  // from here on.
  root.Delete(0);
  EXPECT_EQ(root.Count(), 3);
  EXPECT_EQ(root.Find("kakudai1"), nullptr);
  EXPECT_EQ(ShortCutText('A', ssCtrl), "Ctrl+A");
  EXPECT_EQ(ShortCutText(vk::F5, 0), "F5");
}

TEST(Dialogs, FileDialogsAnswerInTheSystemPathForm) {
  WindowHarness h;
  h.AnswerFileDialog("c:\\data\\結果.csv"_sj);
  TSaveDialog d;
  d.Filter = "csv";
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(d.FileName, "c:\\data\\結果.csv"_sj);
  ASSERT_EQ(h.FileRequests().size(), 1u);
  EXPECT_EQ(h.FileRequests()[0].kind, TFileDialogKind::Save);
  // An empty answer counts as a cancelled dialog: the call returns false and the folder variable
  // keeps its old value.
  h.AnswerFileDialog("");
  std::string folder = "x";
  EXPECT_FALSE(SelectDirectory("f", folder));
  EXPECT_EQ(folder, "x");
  // The real path is UTF-8 with forward slashes; the system form is code page 932 with
  // backslashes, and no drive letter is added.
  EXPECT_EQ(SystemPathFromReal(U8(u8"/home/ユーザー/a")), "\\home\\ユーザー\\a"_sj);
}

TEST(Dialogs, ClipboardRoundTripsCodePage932) {
  test::EnsureApplication();
  ClipboardSetText("貼り付け①"_sj);
  EXPECT_EQ(ClipboardText(), "貼り付け①"_sj);
}

}  // namespace
}  // namespace kiri

namespace kiri {
namespace {

// A dialog that fills its list when activated, as the choice dialogs do.
class FillOnActivateF : public TForm {
 public:
  FillOnActivateF() { list = new TListBox(this); }
  TListBox* list;
  int activations = 0;
 protected:
  void FormActivate() override {
    ++activations;
    // Clearing first keeps a repeated activation from adding the items twice.
    list->ClearItems();
    list->AddItem("a");
    list->AddItem("b");
    list->SetItemIndex(0);
    list->SetFocus();
  }
  void FormKeyDown(int& key, TShiftState) override {
    // The result carries the selected row: Down moves from row 0 to row 1, so ShowModal returns
    // 101.
    if (key == vk::Return) SetModalResult(100 + list->ItemIndex());
  }
};

TEST(Form, AModalWindowIsActivatedBeforeTheScriptSendsKeys) {
  WindowHarness h;
  h.WhenModal([&](TForm& f) {
    // The cast holds because this test opens no other modal window.
    auto& d = static_cast<FillOnActivateF&>(f);
    // Without the activation the list would still be empty, and Down would have no row to move
    // from.
    EXPECT_EQ(d.activations, 1);
    EXPECT_EQ(d.list->Count(), 2);
    h.Key(vk::Down);
    h.Key(vk::Return);
  });
  EXPECT_EQ((new FillOnActivateF())->ShowModal(), 101);
}

TEST(Controls, FontFacesOfTheWindowsMapToTheIpaFonts) {
  EXPECT_EQ(MapFontFace("ＭＳ ゴシック"_sj), "IPAGothic");
  EXPECT_EQ(MapFontFace("ＭＳ Ｐゴシック"_sj), "IPAPGothic");
  EXPECT_EQ(MapFontFace("ＭＳ 明朝"_sj), "IPAMincho");
  // This name shares the proportional face with ＭＳ Ｐゴシック, while a name without a mapping, such as
  // Arial, comes back unchanged.
  EXPECT_EQ(MapFontFace("MS UI Gothic"), "IPAPGothic");
  EXPECT_EQ(MapFontFace("Arial"), "Arial");
}

}  // namespace
}  // namespace kiri
