// A second process for the cursor tests: one cursor on a table of the model
// kind (tests/db/engine/CursorTables.h: ID, NAME, AGE, CODE), driven by
// commands on standard input, one per line, each answered by one line: "ok"
// with the values asked for, "error <code>" for an engine error, or "bad" for
// an unknown command. It ends at the end of its input or on "quit".
//
//   kiri_cursor_user <database folder> [<lock retries> <lock wait ms>]
//
//   open <table>                      the cursor, shared
//   optimistic | pessimistic          the session's lock protocol
//   index <n>                         the current index by number (255: natural order)
//   walk | back                       ok <count> <ID>...: every record forwards / backwards
//   count                             ok <record count>
//   recno <n>                         ok <reached 0/1> <ID or -> <recno>
//   moveby <recno> <delta>            ok <recno> <bof 0/1> <eof 0/1>, from record <recno>
//   find <fields> <partial> <nearest 0/1> <NAME> <AGE> <CODE>
//                                     ok <found 0/1> <ID or ->; "-" leaves a field blank
//   range <fields> <NAME> <AGE> <CODE> <NAME> <AGE> <CODE>
//                                     ok <count> <ID>...: the range from the first to the
//                                     second values, each with that field count
//   reset                             the range off
//   lock <ID>                         the edit of that record starts (its record lock)
//   cancel                            the edit ends
//   setage <ID> <age>                 the record's AGE changed and posted
//   age <ID>                          ok <AGE> as the files hold it now (the cursor
//                                     refreshes itself first)
//   append <NAME> <AGE> <CODE>        ok <ID>: a new record
//
// Paths are in the system's form.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "tests/db/engine/CursorTables.h"

namespace {

using namespace kiri;
using namespace kiri::cursortest;

void Say(const std::string& line) {
  std::cout << line << '\n';
  std::cout.flush();
}

std::string IdOrDash(TDataCursor& c, TCursorResult result, const std::uint8_t* record) {
  return result == 0 ? std::to_string(IntOf(c, record, kId)) : "-";
}

class TUser {
 public:
  explicit TUser(const std::string& folder) {
    Session = std::make_unique<TDataSession>(false);
    Db = &static_cast<TDataDirectory&>(Session->OpenDatabase("db", folder, false));
  }
  ~TUser() {
    Cursor.reset();
    Session.reset();
  }

  TDataSession& GetSession() { return *Session; }

  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "open") {
      std::string table;
      in >> table;
      Cursor = std::make_unique<TDataCursor>(*Db);
      Cursor->SetTableName(table);
      Cursor->Open();
      return "ok";
    }
    if (command == "optimistic" || command == "pessimistic") {
      Session->SetLockProtocol(command == "optimistic" ? lpOptimistic : lpPessimistic);
      return "ok";
    }
    if (!Cursor) return "bad";
    TDataCursor& c = *Cursor;
    std::vector<std::uint8_t> record(c.GetRecordSize());
    if (command == "index") {
      int n = 0;
      in >> n;
      c.SwitchToIndex(static_cast<std::uint8_t>(n));
      return "ok";
    }
    if (command == "walk" || command == "back") {
      const std::vector<std::int32_t> ids = command == "walk" ? WalkIds(c) : WalkIdsBackward(c);
      std::string out = "ok " + std::to_string(ids.size());
      for (const std::int32_t id : ids) out += " " + std::to_string(id);
      return out;
    }
    if (command == "count") return "ok " + std::to_string(c.GetRecordCount());
    if (command == "recno") {
      std::int32_t n = 0;
      in >> n;
      const bool reached = c.SetToRecNo(n);
      const TCursorResult result = c.GetCurrentRecord(record.data());
      return "ok " + std::to_string(reached ? 1 : 0) + " " + IdOrDash(c, result, record.data()) + " " +
             std::to_string(c.GetRecNo());
    }
    if (command == "moveby") {
      std::int32_t from = 0;
      std::int32_t delta = 0;
      in >> from >> delta;
      c.SetToRecNo(from);
      c.MoveBy(delta);
      return "ok " + std::to_string(c.GetRecNo()) + " " + (c.AtBeginning() ? "1" : "0") + " " +
             (c.AtEnd() ? "1" : "0");
    }
    if (command == "find") {
      int fields = 0;
      int partial = 0;
      int nearest = 0;
      in >> fields >> partial >> nearest;
      std::vector<std::uint8_t> key = Values(c, in);
      const bool found = c.FindKey(false, key.data(), record.data(), static_cast<std::uint8_t>(partial), nearest != 0,
                                   static_cast<std::uint16_t>(fields));
      const bool none = c.GetRecordCount() == 0;
      return "ok " + std::to_string(found ? 1 : 0) + " " + (none ? "-" : std::to_string(IntOf(c, record.data(), kId)));
    }
    if (command == "range") {
      int fields = 0;
      in >> fields;
      std::vector<std::uint8_t> low = Values(c, in);
      std::vector<std::uint8_t> high = Values(c, in);
      const auto count = static_cast<std::uint16_t>(fields);
      c.SetRange(false, low.data(), count, high.data(), count);
      const std::vector<std::int32_t> ids = WalkIds(c);
      std::string out = "ok " + std::to_string(c.GetRecordCount());
      for (const std::int32_t id : ids) out += " " + std::to_string(id);
      return out;
    }
    if (command == "reset") return c.ResetRange(), "ok";
    if (command == "append") {
      c.InitRecordDefaults(record.data());
      std::vector<std::uint8_t> values = Values(c, in);
      for (const std::uint16_t field : {kName, kAge, kCode}) {
        bool blank = true;
        std::uint8_t value[kFieldValueRoom] = {};
        c.GetField(field, values.data(), blank, value);
        c.PutField(field, record.data(), blank ? nullptr : value);
      }
      c.AppendRecord(record.data());
      return "ok " + std::to_string(IntOf(c, c.GetCurrentRecordBuffer(), kId));
    }
    if (command == "cancel") return c.CancelRecord(), "ok";
    std::int32_t id = 0;
    in >> id;
    if (!GoTo(c, id)) return "error " + std::to_string(KIRI_RECNOTFOUND);
    if (command == "lock") {
      c.GetCurrentRecord(record.data());
      c.GetCurrentRecord(record.data(), true);
      return "ok";
    }
    if (command == "age") {
      c.Refresh();
      c.GetCurrentRecord(record.data());
      return "ok " + std::to_string(IntOf(c, record.data(), kAge));
    }
    if (command == "setage") {
      std::int32_t age = 0;
      in >> age;
      c.GetCurrentRecord(record.data());
      c.GetCurrentRecord(record.data(), true);
      PutInt(c, record.data(), kAge, age);
      c.ModifyRecord(record.data());
      return "ok";
    }
    return "bad";
  }

 private:
  // NAME, AGE and CODE from the words of a command; "-" leaves the field blank.
  static std::vector<std::uint8_t> Values(TDataCursor& c, std::istringstream& in) {
    std::vector<std::uint8_t> record(c.GetRecordSize());
    std::string name;
    std::string age;
    std::string code;
    in >> name >> age >> code;
    if (name != "-") PutText(c, record.data(), kName, name);
    if (age != "-") PutInt(c, record.data(), kAge, std::atoi(age.c_str()));
    if (code != "-") PutText(c, record.data(), kCode, code);
    return record;
  }
  static bool GoTo(TDataCursor& c, std::int32_t id) {
    const std::uint8_t index = c.GetCurrentIndex();
    c.SwitchToIndex(kPrimaryIndex);
    std::vector<std::uint8_t> key(c.GetRecordSize());
    PutInt(c, key.data(), kId, id);
    const bool found = c.FindKey(false, key.data(), nullptr, 0, false, 0);
    if (index != kPrimaryIndex && !found) c.SwitchToIndex(index);
    return found;
  }

  std::unique_ptr<TDataSession> Session;
  TDataDirectory* Db = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 64;
  kiri::StartEngine();
  {
    TUser user(argv[1]);
    if (argc == 4) {
      user.GetSession().SetLockRetryCount(static_cast<std::uint8_t>(std::atoi(argv[2])));
      user.GetSession().SetLockWaitTime(static_cast<std::uint16_t>(std::atoi(argv[3])));
    }
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit") break;
      try {
        Say(user.Run(line));
      } catch (const kiri::EKiriEngineError& e) {
        Say("error " + std::to_string(static_cast<unsigned>(e.ErrorCode)));
      }
    }
  }
  kiri::StopEngine();
  return 0;
}
