// A second process for the crash test: opens the workload table (tests/db/
// engine/TableWorkload.h) and appends and deletes records in a loop, each
// change written out as a cursor writes it, with a short random pause between
// two changes, until it is killed. It prints
// "ready" once the table is open and its live records are known.
//
//   kiri_table_crasher <database folder> <table> <seed>
//
// An engine error prints "error <code>" and ends it with 2.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "tests/db/engine/TableWorkload.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int Run(const std::string& folder, const std::string& name, unsigned seed) {
  using namespace kiri;
  TDataSession session(false);
  auto& db = static_cast<TDataDirectory&>(session.OpenDatabase("db", folder, false));
  TDataTable* table = nullptr;
  if (const std::int32_t r = db.OpenSharedTable(name, {}, table); r != 0) RaiseEngineError(static_cast<TEngineErrorCode>(-r));
  std::vector<std::int32_t> live;
  table->ReadLock();
  for (std::int32_t n = 1; n <= table->GetLastRecordNumber(); ++n) {
    TRecord* record = table->GetRecord(n, TMissCheck::NoCheck);
    if (record->GetState() == 0) live.push_back(n);
    table->ReleaseRecord(record);
  }
  table->ReadUnlock();
  workload::TTableWriter writer(*table);
  std::mt19937 rng(seed);
  Say("ready");
  for (;;) {
    // A short pause between two changes, as between two users' posts, lets a
    // reader's slot in.
    ::usleep(static_cast<useconds_t>(rng() % 300));
    if (live.empty() || rng() % 100 < 60) {
      live.push_back(writer.Append());
    } else {
      const std::size_t at = rng() % live.size();
      writer.Delete(live[at]);
      live[at] = live.back();
      live.pop_back();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  kiri::StartEngine();
  try {
    Run(argv[1], argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
  } catch (const kiri::EKiriEngineError& e) {
    Say("error " + std::to_string(static_cast<unsigned>(e.ErrorCode)));
    return 2;
  }
  return 0;
}
