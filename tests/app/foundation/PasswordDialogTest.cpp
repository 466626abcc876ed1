/*
 * Drives the password dialog by keyboard and checks its layout, its speech, its answer and the
 * passwords it leaves in the engine's session. The script for a dialog is registered with
 * WhenModal before the dialog is shown, because the showing call returns only after the script has
 * closed it. The results are then read from the engine session, which keeps its passwords from one
 * showing to the next within a test. The last test comes from the other side: opening an encrypted
 * table makes the engine ask through the installed dialog.
 */
#include "app/foundation/KiriPasswordDialog.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/ComponentSetup.h"
#include "db/engine/DataCursor.h"
#include "db/engine/KiriDatabase.h"
#include "db/engine/KiriSession.h"
#include "db/engine/KiriTable.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "platform/ui/KeyCodes.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

using test::U8;
using test::WindowHarness;

// Holds one active session per test. The component unit is made before the session is used, and
// the owner with its databases and tables is freed before that unit.
class PasswordDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    unit = std::make_unique<TComponentUnit>();
    session().SetActive(true);
  }
  void TearDown() override {
    // Runs after each test, so whatever a script typed as "secret" or "other" must never have been
    // spoken, neither while typing nor in a later message.
    EXPECT_FALSE(SpeechHas("secret")) << h.Transcript();
    EXPECT_FALSE(SpeechHas("other")) << h.Transcript();
    owner.reset();
    unit.reset();
  }

  static TKiriSession& session() { return DefaultSession(); }
  // The pointer is dereferenced without a check; SetUp activates the session before a test comes
  // here.
  static TDataSession& engine() { return *session().EngineSession(); }

  // Shows the dialog with the script and returns ShowPasswordDialog's result.
  bool Run(std::function<void(TKiriPasswordDialog&)> script) {
    h.WhenModal([&](TForm& f) {
      // Lets the opening announcement come out first, so a script can read LastSpeech at once.
      h.RunTimers();
      // The cast is to a reference, so a modal form of another type throws std::bad_cast instead
      // of running the script on it.
      script(dynamic_cast<TKiriPasswordDialog&>(f));
    });
    return ShowPasswordDialog(session());
  }

  // Looks for the text anywhere within a spoken line, so a password inside a longer sentence is
  // found too.
  bool SpeechHas(const std::string& text) const {
    for (const std::string& line : h.Speech())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  WindowHarness h;
  test::TempDir dir;
  std::unique_ptr<TComponentUnit> unit;
  std::unique_ptr<TComponent> owner = std::make_unique<TComponent>(nullptr);
};

TEST_F(PasswordDialog, LayoutAndFirstState) {
  Run([&](TKiriPasswordDialog& d) {
    EXPECT_EQ(d.Caption(), "Enter password");
    EXPECT_EQ(d.Client()->size(), QSize(273, 132));
    EXPECT_EQ(d.GroupBox1->geometry(), QRect(8, 8, 257, 81));
    EXPECT_EQ(d.GroupBox1->title(), QString("Password"));
    // Bounds are relative to the parent in the same row. Cancel, for example, ends at 190 + 75 =
    // 265, flush with the group box at 8 + 257, which leaves a margin of 8 in the client width of
    // 273.
    struct Case {
      QWidget* control;
      QWidget* parent;
      QRect bounds;
      const char* caption;
      bool enabled;
    } cases[] = {
        {d.Edit, d.GroupBox1, QRect(16, 18, 225, 21), "", true},
        {d.AddButton, d.GroupBox1, QRect(16, 46, 65, 25), "&Add", false},
        {d.RemoveButton, d.GroupBox1, QRect(88, 46, 65, 25), "&Remove", false},
        {d.RemoveAllButton, d.GroupBox1, QRect(160, 46, 81, 25), "Re&move all", true},
        {d.OKButton, d.Client(), QRect(109, 98, 75, 25), "&OK", false},
        {d.CancelButton, d.Client(), QRect(190, 98, 75, 25), "Cancel", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.control->objectName().toStdString());
      EXPECT_EQ(c.control->parentWidget(), c.parent);
      EXPECT_EQ(c.control->geometry(), c.bounds);
      EXPECT_EQ(c.control->isEnabled(), c.enabled);
      // The edit is no TButton, so the cast gives null and its empty caption is not compared.
      if (auto* b = dynamic_cast<TButton*>(c.control)) {
        EXPECT_EQ(b->Caption(), c.caption);
      }
    }
    EXPECT_TRUE(d.Edit->IsPassword());
    EXPECT_TRUE(d.OKButton->isDefault());
    EXPECT_TRUE(d.Edit->Focused());
    EXPECT_EQ(h.LastSpeech(), "Enter password Password" + U8(u8"の　文字入力 "));

    // Tab order: edit, Add, Remove, Remove all, OK, Cancel (disabled buttons are passed over).
    h.Type(u8"x");
    EXPECT_TRUE(d.AddButton->isEnabled());
    EXPECT_TRUE(d.RemoveButton->isEnabled());
    EXPECT_TRUE(d.OKButton->isEnabled());
    std::vector<QWidget*> order;
    // Focus starts in the edit, and the typed "x" has enabled all the buttons, so six Tabs visit
    // the five buttons and come back to the edit.
    for (int i = 0; i < 6; ++i) {
      h.Key(vk::Tab);
      order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{d.AddButton, d.RemoveButton, d.RemoveAllButton, d.OKButton,
                                            d.CancelButton, d.Edit}));
    h.Key(vk::Tab);
    h.RunTimers();
    EXPECT_EQ(h.LastSpeech(), "Add" + U8(u8"の　確認"));
    // Emptied, the edit disables Add, Remove and OK again.
    d.Edit->SetText("");
    EXPECT_FALSE(d.AddButton->isEnabled());
    EXPECT_FALSE(d.RemoveButton->isEnabled());
    EXPECT_FALSE(d.OKButton->isEnabled());
    h.Key(vk::Escape);
  });
  // The "x" was typed but never confirmed, and Escape must not add it.
  EXPECT_EQ(engine().PasswordCount(), 0u);
}

// Enter in the edit reaches the default OK button, which adds the pending text itself, with no
// press of Add.
TEST_F(PasswordDialog, TypingAPasswordAndPressingEnterAddsItAndAnswersOk) {
  EXPECT_TRUE(Run([&](TKiriPasswordDialog&) {
    h.Type(u8"secret");
    h.Key(vk::Return);
  }));
  EXPECT_TRUE(engine().PasswordExists("secret"));
  EXPECT_EQ(engine().PasswordCount(), 1u);
}

TEST_F(PasswordDialog, TwoAddedWithAddThenOkWithAnEmptyEditAddsNothingMore) {
  EXPECT_TRUE(Run([&](TKiriPasswordDialog& d) {
    for (const char8_t* password : {u8"secret", u8"other"}) {
      h.Type(password);
      h.Key(vk::Tab);  // to Add
      // With the focus on Add, Enter presses Add and not the default OK. Add then clears the edit
      // and takes the focus back to it, which the next round of the loop relies on.
      h.Key(vk::Return);
      EXPECT_TRUE(d.Edit->Text().empty());
      EXPECT_TRUE(d.Edit->Focused());
      h.RunTimers();
      EXPECT_EQ(h.LastSpeech(), "Password added");
    }
    EXPECT_TRUE(d.PasswordAdded());
    EXPECT_FALSE(d.AddButton->isEnabled());
    EXPECT_TRUE(d.OKButton->isEnabled());  // the passwords added before can be confirmed
    h.Key(vk::Return);
  }));
  EXPECT_TRUE(engine().PasswordExists("secret"));
  EXPECT_TRUE(engine().PasswordExists("other"));
  // Still two: confirming with an empty edit must not add an empty password.
  EXPECT_EQ(engine().PasswordCount(), 2u);
}

// Cancel drops only the text still in the edit. What Add has put into the session stays there, as
// nothing is rolled back.
TEST_F(PasswordDialog, CancelAnswersNoAndKeepsWhatAddAdded) {
  EXPECT_FALSE(Run([&](TKiriPasswordDialog&) {
    h.Type(u8"secret");
    h.Key(vk::Tab);
    h.Key(vk::Return);  // Add
    h.Type(u8"other");
    h.Key(vk::Escape);
  }));
  EXPECT_TRUE(engine().PasswordExists("secret"));
  EXPECT_FALSE(engine().PasswordExists("other"));
  // The Cancel button answers no as Esc does.
  EXPECT_FALSE(Run([&](TKiriPasswordDialog& d) {
    d.CancelButton->setFocus();
    h.Key(vk::Return);
  }));
  // The one password is "secret" from the first showing; the second showing added and removed
  // nothing.
  EXPECT_EQ(engine().PasswordCount(), 1u);
}

// Remove acts on the password typed in the edit and clears it, while Remove all ignores the edit
// and leaves its text. Three passwords thus go to two and then to none.
TEST_F(PasswordDialog, RemoveTakesOnePasswordAndRemoveAllEveryOneButKeepsTheEdit) {
  session().AddPassword("secret");
  session().AddPassword("other");
  session().AddPassword("third");
  EXPECT_FALSE(Run([&](TKiriPasswordDialog& d) {
    h.Type(u8"other");
    d.RemoveButton->setFocus();
    h.Key(vk::Return);
    EXPECT_TRUE(d.Edit->Text().empty());
    EXPECT_TRUE(d.Edit->Focused());
    h.RunTimers();
    EXPECT_EQ(h.LastSpeech(), "Password removed");
    EXPECT_FALSE(engine().PasswordExists("other"));
    EXPECT_EQ(engine().PasswordCount(), 2u);
    // Two passwords are still in the session, but OK depends on the edit and on what this showing
    // has added, and here both are empty.
    EXPECT_FALSE(d.OKButton->isEnabled());  // Remove adds nothing to confirm

    h.Type(u8"secret");
    d.RemoveAllButton->setFocus();
    h.Key(vk::Return);
    EXPECT_EQ(engine().PasswordCount(), 0u);
    EXPECT_EQ(d.Edit->Text(), "secret");
    EXPECT_TRUE(d.Edit->Focused());
    h.RunTimers();
    EXPECT_EQ(h.LastSpeech(), "All passwords removed");
    h.Key(vk::Escape);
  }));
  // "secret" was still in the edit when Escape closed the dialog, and it must not have come back.
  EXPECT_EQ(engine().PasswordCount(), 0u);
}

// An encrypted table of one text field, made through a cursor.
void CreateEncrypted(TKiriDatabase& db, const std::string& name, const std::string& password) {
  TDataCursor cursor(*db.Handle());
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  TTableDefinition def;
  TFieldDesc field;
  field.SetFieldNumber(1);
  field.SetName("txt");
  field.SetType(eftString, estNone, 10);
  def.Fields.push_back(field);
  // The definition has a text field and a text index but no primary key, which has to be allowed
  // explicitly.
  def.NoPrimaryKeyAllowed = true;
  def.Indexes[kTextIndex].SetName("Sys Text");
  def.Encrypted = true;
  // The password goes into the table definition only. The session does not learn it here, so a
  // later open has to ask.
  def.Password = password;
  cursor.CreateTable(def);
}

TEST_F(PasswordDialog, InstalledItIsAskedWhenATableWantsAPassword) {
  auto* db = MakeComponent<TKiriDatabase>(owner.get());
  db->SetDatabaseName("Own");
  db->SetDirectory(test::SystemPath(dir.path()));
  db->Open();
  CreateEncrypted(*db, "Locked", "secret");
  auto* t = MakeComponent<TKiriTable>(owner.get());
  t->SetDatabaseName("Own");
  t->SetTableName("Locked");

  InstallPasswordDialog();
  // A wrong password first: the engine asks again; then the right one opens the table.
  int shown = 0;
  for (const char8_t* typed : {u8"other", u8"secret"}) {
    // The handlers run inside Open, after this loop has ended, so the typed text is captured by
    // value and the counter by reference.
    h.WhenModal([&h = h, &shown, typed](TForm&) {
      ++shown;
      h.Type(typed);
      h.Key(vk::Return);
    });
  }
  t->Open();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(shown, 2);
  // Cancelled, the open fails with the engine's missing-rights error.
  t->Close();
  // The dialog has put the right password into the session; left there, it would open the table
  // without asking.
  session().RemoveAllPasswords();
  h.WhenModal([&](TForm&) { h.Key(vk::Escape); });
  EXPECT_THROW(t->Open(), EKiriEngineError);
  EXPECT_FALSE(t->Active());
  // Puts an empty callback back, so that the dialog installed above is no longer the one asked.
  Sessions().SetPasswordDialog({});
}

}  // namespace
}  // namespace kiri
