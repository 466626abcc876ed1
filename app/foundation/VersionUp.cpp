#include "app/foundation/VersionUp.h"

#include <utility>
#include <vector>

#include "app/foundation/DataModule.h"
#include "app/foundation/MultiPcState.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/RecordDefinitions.h"
#include "app/foundation/Schema.h"
#include "app/foundation/SqlHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "db/sql/KiriQuery.h"
#include "platform/data/Field.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// Data older than this gets the default print layouts again and loses orphan treatments.
constexpr int kLayoutVersion = 1056;

// The pairs of client and chart that treatments refer to.
std::vector<std::pair<std::int64_t, std::int64_t>> TreatmentOwners(TDataModule9& dm) {
  TKiriQuery& q = *dm.KiriQuery1;
  q.Close();
  q.SQL().Clear();
  q.SQL().Add("SELECT kkid, karteid FROM SejyutuTable GROUP BY kkid, karteid ORDER BY kkid, karteid");
  std::vector<std::pair<std::int64_t, std::int64_t>> owners;
  try {
    q.Open();
    for (; !q.Eof(); q.Next()) owners.emplace_back(q.Fields()[0].AsInteger(), q.Fields()[1].AsInteger());
  } catch (...) {
    q.Close();
    throw;
  }
  q.Close();
  return owners;
}

// Treatments whose chart no longer exists are removed.
void OrphanTreatmentsDelete(TDataModule9& dm) {
  for (const auto& [kkid, karteid] : TreatmentOwners(dm)) {
    const std::string pair = "kkid=" + SqlInt(kkid) + " and karteid=" + SqlInt(karteid);
    if (dm.SQLCount("SELECT kkid, karteid FROM KarteTable WHERE " + pair) == 0)
      dm.SQLExec("DELETE FROM SejyutuTable WHERE " + pair);
  }
}

}  // namespace

void DataVerUp() {
  TDataModule9& dm = *DataModule9;
  const std::string versionRow = "syu=" + SqlStr("バージョン"_sj);
  const int version = dm.MaxNoWhereGet("KihonTable", "syubetu", versionRow);

  // A column added to an older table gets the definition a new table has, so
  // that clients written without the flag are clients.
  dm.FieldAddChk("userTable", "PASSWORDCHK", "Boolean NOT NULL DEFAULT FALSE");
  if (dm.SQLCount("SELECT * FROM userTable WHERE " + std::string(kSettingsRowPredicate)) == 0)
    dm.SQLExec("INSERT INTO UserTable (PASSWORDCHK) VALUES (true)");
  for (int kind = 1; kind <= kKindCount; ++kind) dm.FieldAddChk(KindTableName(kind), "TyusyutuChk", "Boolean");
  dm.FieldAddChk("userTable", "namae0", "CHARACTER(64)");
  dm.FieldAddChk("TelViewTable", "namae0", "CHARACTER(64)");

  if (version < kLayoutVersion) {
    dm.SQLExec("DELETE FROM kihonTable");
    InsatuKiteiSet(dm);
  } else if (dm.SQLCount("SELECT * FROM KihonTable") == 0) {
    InsatuKiteiSet(dm);
  }
  if (version < kBuildNo) {
    SetTableJyotaiSet("verup", SetiRec.PcId);
    IniWrite(SetiRec.DataFolder + "\\ver.ini", "データバージョン"_sj, "ver", std::to_string(kBuildNo));
    SetTableJyotaiSet("", SetiRec.PcId);
  }
  if (version < kLayoutVersion) OrphanTreatmentsDelete(dm);
  dm.SQLExec("UPDATE UserTable SET PASSWORDCHK=false WHERE PASSWORDCHK is null");

  if (dm.SQLCount("SELECT syu FROM KihonTable WHERE " + versionRow) > 0)
    dm.SQLExec("UPDATE KihonTable SET syubetu=" + SqlInt(kBuildNo) + " WHERE " + versionRow);
  else
    dm.SQLExec("INSERT INTO KihonTable (syubetu,syu) VALUES (" + SqlInt(kBuildNo) + "," + SqlStr("バージョン"_sj) + ")");
}

}  // namespace kiri
