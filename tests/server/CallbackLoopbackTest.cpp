// What the server asks the client while a request runs, on loopback.
//
// Restructuring: each change (a field dropped,
// a field made required over a blank value, a unique index over duplicates, a
// field renamed) runs with no data-loss handler, with one that stops and with
// one that goes on, on a local session and on a remote one: the outcome (the
// result or the error with its field and index, the questions asked, the
// fields, the records and the backup files) must be the same.
//
// Table passwords: a session that lacks an encrypted table's password is asked
// for it through the cursor's password callback, which adds it to the session
// while the server waits; a wrong one is asked about again, a refusal ends the
// open with 10498.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "support/EngineCodes.h"
#include "server/Server.h"
#include "support/Files.h"
#include "tests/db/engine/CursorTables.h"
#include "tests/server/ServerTestSupport.h"

namespace kiri::server {
namespace {

using namespace test;
using namespace kiri::cursortest;

constexpr const char* kTable = "Visits";
constexpr std::uint16_t kAgeField = 3;

std::vector<TFieldDesc> BaseFields() {
  return MakeFields({{"ID", eftInteger, estAutoInc}, {"NAME", eftString, estNone, 12}, {"AGE", eftInteger}});
}

TTableDefinition Definition(std::vector<TFieldDesc> fields) {
  TTableDefinition def;
  def.Fields = std::move(fields);
  def.Indexes[0] = MakeIndex({"", {kId}, true}, def.Fields);
  def.LastAutoInc = -1;
  return def;
}

enum class TChange { DropAge, RequireAge, UniqueName, RenameName };
enum class THandler { None, Stops, GoesOn };

TTableDefinition Changed(TChange change) {
  std::vector<TFieldDesc> fields = BaseFields();
  switch (change) {
    case TChange::DropAge:
      fields.pop_back();
      return Definition(fields);
    case TChange::RequireAge:
      fields[2].SetRequired(true);
      return Definition(fields);
    case TChange::UniqueName: {
      TTableDefinition def = Definition(fields);
      def.Indexes[1] = MakeIndex({"ByName", {kName}, true}, fields);
      def.SecondaryCount = 1;
      return def;
    }
    case TChange::RenameName:
      fields[1].SetName("FULLNAME");
      return Definition(fields);
  }
  return Definition(fields);
}

// Three visits, the last two of one name and the last without an age; then
// the change, and what came of it.
std::string Outcome(TDataDirectory& db, const std::filesystem::path& folder, TChange change, THandler handler) {
  {
    TDataCursor creator(db);
    creator.SetTableName(kTable);
    creator.SetExclusive(true);
    TTableDefinition def = Definition(BaseFields());
    def.Overwrite = true;
    creator.CreateTable(def);
    TDataCursor c(db);
    c.SetTableName(kTable);
    c.Open();
    for (int i = 0; i < 3; ++i) {
      std::vector<std::uint8_t> r(c.GetRecordSize());
      c.InitRecordDefaults(r.data());
      PutText(c, r.data(), kName, i == 0 ? "Abe" : "Baba");
      if (i < 2) PutInt(c, r.data(), kAgeField, 40 + i);
      c.AppendRecord(r.data());
    }
  }
  std::string out;
  int asked = 0;
  TDataCursor c(db);
  c.SetTableName(kTable);
  c.SetExclusive(true);
  if (handler != THandler::None) {
    c.SetOnDataLost([&](TDataCursor&, TDataLossCause cause, std::string_view text, bool& goOn, bool&) {
      out += "asked " + std::to_string(cause) + " " + std::string(text) + "; ";
      ++asked;
      goOn = handler == THandler::GoesOn;
    });
  }
  try {
    TTableDefinition def = Changed(change);
    out += c.RestructureTable(def, false) ? "completed; " : "stopped; ";
  } catch (const EKiriEngineError& e) {
    // The table context is left out: a local copy's failed write names the
    // work table it wrote to, the remote one the table itself.
    out += "error " + std::to_string(e.ErrorCode) + " field " + e.ContextField + " index " + e.ContextIndex + "; ";
  }
  TDataCursor reader(db);
  reader.SetTableName(kTable);
  reader.Open();
  for (std::uint16_t i = 1; i <= reader.GetFieldCount(); ++i) out += reader.GetFieldDescs()[i - 1u].Name() + " ";
  std::vector<std::uint8_t> r(reader.GetRecordSize());
  reader.SetToBegin();
  while (reader.GetNextRecord(r.data()) == 0) {
    out += "[" + std::to_string(IntOf(reader, r.data(), kId)) + " " + TextOf(reader, r.data(), kName) + "]";
  }
  reader.Close();
  for (const char* ext : {".DBK", ".IBK"}) {
    if (std::filesystem::exists(folder / (std::string(kTable) + ext))) out += std::string(" ") + ext;
  }
  // The next case starts without backups.
  for (const char* ext : {".DBK", ".IBK", ".BBK"}) std::filesystem::remove(folder / (std::string(kTable) + ext));
  return out;
}

class CallbackLoopbackTest : public LoopbackServerTest {
 protected:
  kiri::test::TempDir LocalDir;
};

TEST_F(CallbackLoopbackTest, ARemoteRestructureEndsAsALocalOneDoesWithAndWithoutAHandler) {
  TDataSession local(false);
  auto& localDb =
      dynamic_cast<TDataDirectory&>(local.OpenDatabase("kartedb", kiri::test::SystemPath(LocalDir.path()), false));
  std::unique_ptr<TDataSession> remoteClient = LoggedInClient();
  TDataSession& remote = *remoteClient;
  auto& remoteDb = dynamic_cast<TDataDirectory&>(remote.OpenDatabase("kartedb", "", false));
  const std::filesystem::path serverFolder = Dir.path() / "data" / "kartedb";

  struct Case {
    TChange Change;
    THandler Handler;
    const char* Expected;  // of the local run, so that a wrong local result shows too
  };
  const std::vector<Case> cases = {
      {TChange::DropAge, THandler::None, "error 10000 field AGE index ; ID NAME AGE [1 Abe][2 Baba][3 Baba]"},
      {TChange::DropAge, THandler::Stops, "asked 3 AGE; stopped; ID NAME AGE [1 Abe][2 Baba][3 Baba]"},
      {TChange::DropAge, THandler::GoesOn,
       "asked 3 AGE; asked 3 AGE; completed; ID NAME [1 Abe][2 Baba][3 Baba] .DBK .IBK"},
      {TChange::RequireAge, THandler::None, "error 9732 field AGE index ; ID NAME AGE [1 Abe][2 Baba][3 Baba]"},
      {TChange::RequireAge, THandler::GoesOn, "asked 2 AGE; completed; ID NAME AGE [1 Abe][2 Baba] .DBK .IBK"},
      {TChange::UniqueName, THandler::None,
       "error 9729 field  index ByName; ID NAME AGE [1 Abe][2 Baba][3 Baba]"},
      {TChange::UniqueName, THandler::Stops, "asked 1 ByName; stopped; ID NAME AGE [1 Abe][2 Baba][3 Baba]"},
      {TChange::UniqueName, THandler::GoesOn, "asked 1 ByName; completed; ID NAME AGE [1 Abe][2 Baba] .IBK"},
      {TChange::RenameName, THandler::None, "completed; ID FULLNAME AGE [1 Abe][2 Baba][3 Baba]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Expected);
    const std::string here = Outcome(localDb, LocalDir.path(), k.Change, k.Handler);
    EXPECT_EQ(here, k.Expected);
    EXPECT_EQ(Outcome(remoteDb, serverFolder, k.Change, k.Handler), here);
  }
}


struct TPasswordTries {
  TDataSession* Session = nullptr;
  std::vector<std::string> Tries;  // handed to the session one per question
  int Asked = 0;
};

bool SupplyPassword(void* userData, TDataCursor&) {
  auto* tries = static_cast<TPasswordTries*>(userData);
  if (tries->Asked++ >= static_cast<int>(tries->Tries.size())) return false;
  tries->Session->AddPassword(tries->Tries[static_cast<std::size_t>(tries->Asked - 1)]);
  return true;
}

TEST_F(CallbackLoopbackTest, AMissingTablePasswordIsAskedOfTheClientUntilItIsThereOrRefused) {
  auto client = [this] { return LoggedInClient(0, false); };
  {
    std::unique_ptr<TDataSession> owner = client();
    owner->AddPassword("kagi7");
    auto& db = dynamic_cast<TDataDirectory&>(owner->OpenDatabase("kartedb", "", false));
    TDataCursor creator(db);
    creator.SetTableName(kTable);
    creator.SetExclusive(true);
    TTableDefinition def = Definition(BaseFields());
    def.Encrypted = true;
    def.Password = "kagi7";
    creator.CreateTable(def);
  }
  struct Case {
    std::vector<std::string> Tries;
    int Asked;
    std::uint16_t Code;
  };
  const std::vector<Case> cases = {
      {{"kagi7"}, 1, 0},
      {{"wrong", "kagi7"}, 2, 0},
      {{}, 1, KIRI_NOTSUFFTABLERIGHTS},
      {{"wrong"}, 2, KIRI_NOTSUFFTABLERIGHTS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Tries.size());
    std::unique_ptr<TDataSession> s = client();
    auto& db = dynamic_cast<TDataDirectory&>(s->OpenDatabase("kartedb", "", false));
    TPasswordTries tries{s.get(), k.Tries};
    TDataCursor c(db);
    c.SetTableName(kTable);
    c.SetPasswordCallback(&tries, SupplyPassword);
    EXPECT_EQ(kiri::test::CodeOf([&] { c.Open(); }), k.Code);
    EXPECT_EQ(tries.Asked, k.Asked);
    EXPECT_EQ(c.IsOpen(), k.Code == 0);
    if (k.Code == 0) {
      // The session goes on: the request after the callbacks is answered in turn.
      std::vector<std::uint8_t> r(c.GetRecordSize());
      c.InitRecordDefaults(r.data());
      PutText(c, r.data(), kName, "Ito");
      c.AppendRecord(r.data());
      EXPECT_EQ(c.GetRecordCount(), static_cast<std::int32_t>(&k - cases.data()) + 1);
    }
  }
}
}  // namespace
}  // namespace kiri::server
