// A second PC for the tests of the multi-PC state: a client data module of its
// own, connected to the database server named by the base folder's settings,
// driven by commands on standard input, one per line, each answered by one
// line: "ok" (with a value for some) or "error <message>" (code page 932, as
// the texts of the system are). It ends at the end of its input or on "quit".
//
//   kiri_pc_state <base folder, a real path> <PC id>
//
//   state <word>              SetTableJyotaiSet (an empty word: back at the menu)
//   beat <word> <stamp>       SetTableLockKousin
//   post <notice>             SetTableHenkoTuuti
//   read                      ok <this PC's notices>
//   clear                     SetTableDataClear of the list read last
//   busy                      ok <HensyuChuChk>
//   poll                      read, parse and clear as the windows do:
//                             ok <records: per kind id:op, kinds by ",", records by " ">

#include <iostream>
#include <memory>
#include <string>

#include "app/foundation/DataModule.h"
#include "app/foundation/MultiPcState.h"
#include "app/foundation/ProgramState.h"
#include "db/engine/ComponentSetup.h"
#include "platform/text/Cp932.h"
#include "tests/helpers/PcStateRecords.h"

namespace {

using namespace kiri;

void Say(const std::string& line) {
  std::cout << line << '\n';
  std::cout.flush();
}

std::string Run(const std::string& command, const std::string& argument) {
  if (command == "state") {
    SetTableJyotaiSet(argument, SetiRec.PcId);
    return "ok";
  }
  if (command == "beat") {
    const std::size_t space = argument.find(' ');
    SetTableLockKousin(argument.substr(0, space), std::stoi(argument.substr(space + 1)));
    return "ok";
  }
  if (command == "post") {
    SetTableHenkoTuuti(argument);
    return "ok";
  }
  if (command == "read") return "ok " + SetTableDataRead();
  if (command == "clear") {
    SetTableDataClear();
    return "ok";
  }
  if (command == "busy") return "ok " + std::to_string(HensyuChuChk());
  if (command == "poll") {
    const std::string list = SetTableDataRead();
    if (list.empty()) return "ok ";
    HenkoListSet(list);
    SetTableDataClear();
    return "ok " + test::HenkoRecordsText();
  }
  return "error unknown command";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    Say("error usage: kiri_pc_state <base folder> <PC id>");
    return 2;
  }
  std::string base = Utf8ToCp932(argv[1]);
  for (char& c : base)
    if (c == '/') c = '\\';
  ProgramStateReset();
  ProgramConstantsSet(base);
  SetiRec.ClientMode = true;
  SetiRec.ServerIp = "127.0.0.1";
  SetiRec.PcId = argv[2];
  TComponentUnit unit;
  auto dm = std::make_unique<TDataModule9>(nullptr);
  if (!dm->DBConnect()) {
    Say("error not connected");
    return 1;
  }
  Say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    const std::size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    try {
      Say(Run(command, argument));
    } catch (const std::exception& e) {
      Say(std::string("error ") + e.what());
    }
  }
  dm.reset();
  ProgramStateReset();
  return 0;
}
