// A client PC for the server's load test: one remote session on a loopback
// kirisrvr doing a fixed number of mixed operations on two shared tables of
// the database kartedb, then one line "done <appends> <increments>" (or
// "error <code> <text>" and exit status 1).
//
//   kiri_remote_user <port> <client number> <operations> <seed>
//
// Entries (ID auto-increment, OWNER, SEQ): an append writes OWNER = the client
// number and SEQ = 1, 2, 3 ... in the client's order, so that every append can
// be found exactly once afterwards. Counters (ID auto-increment, VAL): an
// increment locks a record (pessimistic protocol), adds one to VAL and posts
// it, so that the sum of VAL is the sum of every client's increments when no
// change is lost. Reads go to a record by number or walk the counters.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "tests/db/engine/CursorTables.h"

namespace {

using namespace kiri;
using namespace kiri::cursortest;

constexpr std::uint16_t kOwner = 2;
constexpr std::uint16_t kSeq = 3;
constexpr std::uint16_t kValue = 2;
// A record another client holds is tried again this often, a little later each time.
constexpr int kLockTries = 2000;

bool LockedElsewhere(std::uint16_t code) {
  return code == KIRI_RECLOCKFAILED || code == KIRI_LOCKED || code == KIRI_LOCKTIMEOUT;
}

// The record changed between the read and the lock: read it again.
bool ChangedMeanwhile(std::uint16_t code) { return code == KIRI_KEYORRECDELETED;
}

class TClient {
 public:
  TClient(int port, std::int32_t number, unsigned seed) : Number(number), Random(seed) {
    Session.SetRemote(true);
    Session.SetNoCompression(number % 2 == 0);
    Session.SetRemotePort(port);
    Session.SetRemoteUser("karte");
    Session.SetRemotePassword("kud72ew");
    Session.SetStreamTimeout(60);
    Session.SetLockProtocol(lpPessimistic);
    Session.Connect();
    Session.Login();
    Session.SendSessionParams();
    auto& db = dynamic_cast<TDataDirectory&>(Session.OpenDatabase("kartedb", "", false));
    Entries = std::make_unique<TDataCursor>(db);
    Entries->SetTableName("Entries");
    Entries->Open();
    Counters = std::make_unique<TDataCursor>(db);
    Counters->SetTableName("Counters");
    Counters->Open();
  }

  void Run(int operations) {
    for (int i = 0; i < operations; ++i) {
      const unsigned what = Random() % 10;
      if (what < 4) {
        Append();
      } else if (what < 7) {
        Increment();
      } else {
        Read();
      }
    }
  }
  int Appends = 0;
  int Increments = 0;

 private:
  void Append() {
    std::vector<std::uint8_t> r(Entries->GetRecordSize());
    Entries->InitRecordDefaults(r.data());
    PutInt(*Entries, r.data(), kOwner, Number);
    PutInt(*Entries, r.data(), kSeq, Appends + 1);
    Entries->AppendRecord(r.data());
    ++Appends;
  }

  void Increment() {
    const auto count = Counters->GetRecordCount();
    const std::int32_t n = 1 + static_cast<std::int32_t>(Random() % static_cast<unsigned>(count));
    std::vector<std::uint8_t> r(Counters->GetRecordSize());
    for (int attempt = 0;; ++attempt) {
      try {
        Counters->SetToRecNo(n);
        Counters->GetCurrentRecord(r.data());
        if (Counters->GetCurrentRecord(r.data(), true) != 0) throw EKiriEngineError(KIRI_RECLOCKFAILED);
        break;
      } catch (const EKiriEngineError& e) {
        const bool again = LockedElsewhere(e.ErrorCode) || ChangedMeanwhile(e.ErrorCode);
        if (!again || attempt >= kLockTries) throw;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200 + 50 * (attempt % 20)));
    }
    PutInt(*Counters, r.data(), kValue, IntOf(*Counters, r.data(), kValue) + 1);
    Counters->ModifyRecord(r.data());
    ++Increments;
  }

  void Read() {
    std::vector<std::uint8_t> r(Entries->GetRecordSize());
    Entries->Refresh();
    const auto count = Entries->GetRecordCount();
    if (count > 0 && Random() % 2 == 0) {
      Entries->SetToRecNo(1 + static_cast<std::int32_t>(Random() % static_cast<unsigned>(count)));
      Entries->GetCurrentRecord(r.data());
      return;
    }
    std::vector<std::uint8_t> c(Counters->GetRecordSize());
    Counters->SetToBegin();
    while (Counters->GetNextRecord(c.data()) == 0) {
    }
  }

  TDataSession Session{false};
  std::int32_t Number;
  std::minstd_rand Random;
  std::unique_ptr<TDataCursor> Entries;
  std::unique_ptr<TDataCursor> Counters;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: kiri_remote_user <port> <client number> <operations> <seed>\n";
    return 2;
  }
  kiri::StartEngine();
  int status = 0;
  try {
    TClient client(std::stoi(argv[1]), std::stoi(argv[2]), static_cast<unsigned>(std::stoul(argv[4])));
    client.Run(std::stoi(argv[3]));
    std::cout << "done " << client.Appends << ' ' << client.Increments << std::endl;
  } catch (const kiri::EKiriEngineError& e) {
    std::cout << "error " << e.ErrorCode << ' ' << e.what() << std::endl;
    status = 1;
  } catch (const std::exception& e) {
    std::cout << "error 0 " << e.what() << std::endl;
    status = 1;
  }
  kiri::StopEngine();
  return status;
}
