/*
 * Supplies the default wall clock as a day count and turns a table file's failure into an engine
 * error that names the owner's database and table.
 */
#include "db/engine/TableOwner.h"

#include <chrono>
#include <ctime>

namespace kiri {

double TTableOwner::GetLocalDateTime() const {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // Days from 1899-12-30 to 1970-01-01, then the local wall-clock time.
  const double unixDays = static_cast<double>(seconds + local.tm_gmtoff) / 86400.0;
  // Local noon on 1970-01-01 gives 25569.5; milliseconds are added separately because time_t
  // carries whole seconds here.
  return 25569.0 + unixDays + static_cast<double>(millis) / 86400000.0;
}

void RaiseTableFileError(const TTableOwner& owner, TEngineErrorCode code, std::string_view fileName,
                         std::int64_t offset) {
  std::string extra;
  // Without a file name the offset is dropped too; offset 0 is a real position and is reported.
  if (!fileName.empty()) {
    extra.assign(fileName);
    if (offset >= 0) extra += " offset " + std::to_string(offset);
  }
  RaiseEngineError(code, {}, {}, owner.GetDatabaseName(), owner.GetTableName(), {}, {}, extra);
}

}  // namespace kiri
