#include "app/foundation/MultiPcState.h"

#include <array>
#include <cstdlib>

#include "app/foundation/DataModule.h"
#include "app/foundation/DateHelpers.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/SqlHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "db/engine/KiriTable.h"
#include "db/sql/KiriQuery.h"
#include "platform/data/Field.h"
#include "platform/text/Cp932.h"

namespace kiri {

std::vector<HenkoType> HenkoList;

namespace {

// The list SetTableDataRead returned last: what SetTableDataClear may remove.
std::string LastReadList;

struct BusyState {
  std::string_view Word;
  int Code;
};
constexpr std::array<BusyState, 4> kBusyStates = {{{"input", 1}, {"set", 2}, {"back", 3}, {"verup", 4}}};

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
constexpr std::int64_t kHalfDaySeconds = kDaySeconds / 2;

bool Client() { return SetiRec.ClientMode && DataModule9 != nullptr; }

std::string OwnRow() { return "syu=" + SqlStr(SetiRec.PcId); }

// The circled kind numbers that open the five parts of a notice.
const std::array<std::string, 5>& KindMarks() {
  static const std::array<std::string, 5> marks = {"①"_sj, "②"_sj, "③"_sj, "④"_sj, "⑤"_sj};
  return marks;
}

// Seconds since the start of day 0 of the stamp's month.
std::int64_t StampSeconds(std::int32_t stamp) {
  const std::int64_t s = stamp % 100, n = stamp / 100 % 100, h = stamp / 10000 % 100, d = stamp / 1000000;
  return ((d * 24 + h) * 60 + n) * 60 + s;
}

// The leading digits of a text as an id; 0 when there are none or they do not fit.
std::int32_t LeadingId(std::string_view text) {
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t SousaCode(std::string_view word) {
  if (word == "削除"_sj) return kHenkoSakujyo;
  if (word == "追加"_sj) return kHenkoTuika;
  if (word == "訂正"_sj) return kHenkoTeisei;
  return 0;
}

// One comma field of a notice list: its parts separated by ":", each a kind mark,
// an id, "=" and the operation word (its first two characters count).
HenkoType HenkoParse(std::string_view notice) {
  HenkoType record;
  const int parts = SepItemCount(notice, ":");
  for (int p = 1; p <= parts; ++p) {
    const std::string part = SepItemStr(notice, ":", p);
    for (int kind = 1; kind <= 5; ++kind) {
      const std::string& mark = KindMarks()[static_cast<std::size_t>(kind - 1)];
      if (part.compare(0, mark.size(), mark) != 0) continue;
      const std::string_view rest = std::string_view(part).substr(mark.size());
      const std::size_t eq = rest.find('=');
      record.Id[kind] = LeadingId(rest.substr(0, eq));
      if (eq != std::string_view::npos) record.Sousa[kind] = SousaCode(MbCopy(rest.substr(eq + 1), 1, 2));
      break;
    }
  }
  return record;
}

// Runs the steps on KiriTable1 opened on SetTable, leaving it closed whatever happens.
template <typename Steps>
void OnStateTable(TDataModule9& dm, Steps steps) {
  TKiriTable& t = *dm.KiriTable1;
  t.Close();
  t.SetTableName("SetTable");
  try {
    t.Open();
    steps(t);
  } catch (...) {
    if (t.Active() && t.State() != dsBrowse) t.Cancel();
    t.Close();
    throw;
  }
  t.Close();
}

}  // namespace

std::string ZenHenkoNotice() { return "①0=:②0=:③0=:④0=:⑤0=訂正"_sj; }

std::string HenkoListAppend(std::string_view list, std::string_view state, std::string_view notice) {
  if (state.empty()) return {};
  std::string joined = list.empty() ? std::string(notice) : std::string(list) + "," + std::string(notice);
  if (joined.size() > kHenkoListRoom) return ZenHenkoNotice();
  return joined;
}

std::int64_t HeartbeatAge(std::int32_t stamp, std::int32_t now, int year, int month) {
  // The stamp is placed in this month, the month before (the month turned
  // since it was written) or the next (the writer's clock runs a little ahead
  // of ours past the turn), whichever puts it nearest to now; a place more than
  // half a day ahead of now is no clock difference and counts only when no
  // other place is left.
  const std::int64_t plain = StampSeconds(now) - StampSeconds(stamp);
  const int previousMonth = month == 1 ? 12 : month - 1;
  const int previousYear = month == 1 ? year - 1 : year;
  const std::int64_t places[] = {plain, plain + DaysInMonth(previousYear, previousMonth) * kDaySeconds,
                                 plain - DaysInMonth(year, month) * kDaySeconds};
  std::int64_t nearest = plain;
  bool found = false;
  for (std::int64_t place : places) {
    if (place < -kHalfDaySeconds) continue;
    if (!found || std::llabs(place) < std::llabs(nearest)) nearest = place;
    found = true;
  }
  if (!found)
    for (std::int64_t place : places)
      if (std::llabs(place) < std::llabs(nearest)) nearest = place;
  return nearest;
}

std::int32_t HeartbeatStampOf(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  return ((local.tm_mday * 100 + local.tm_hour) * 100 + local.tm_min) * 100 + local.tm_sec;
}

std::int32_t HeartbeatStamp() { return HeartbeatStampOf(std::time(nullptr)); }

int SetTableJyotaiSet(std::string_view state, std::string_view pcId) {
  if (!Client()) return 0;
  TDataModule9& dm = *DataModule9;
  const std::string pc = SqlStr(pcId);
  const std::string stamp = SqlInt(HeartbeatStamp());
  dm.Transaction([&] {
    if (dm.SQLCount("SELECT * FROM SetTable WHERE syu=" + pc) == 0)
      dm.SQLExec("INSERT INTO SetTable (syubetu,syu,ip,str,datastr,hensyutime) VALUES (1," + pc + "," +
                 SqlStr(SetiRec.ServerIp) + "," + SqlStr(state) + ",''," + stamp + ")");
    else if (!state.empty())
      dm.SQLExec("UPDATE SetTable SET str=" + SqlStr(state) + ",hensyutime=" + stamp + " WHERE syu=" + pc);
    else
      dm.SQLExec("UPDATE SetTable SET str='',datastr='',hensyutime=" + stamp + " WHERE syu=" + pc);
  });
  return 1;
}

void SetTableLockKousin(std::string_view state, std::int32_t stamp) {
  if (!Client()) return;
  TDataModule9& dm = *DataModule9;
  dm.Transaction([&] {
    dm.SQLExec("UPDATE SetTable SET str=" + SqlStr(state) + " , hensyutime=" + SqlInt(stamp) + " WHERE " + OwnRow());
  });
}

int SetTableHenkoTuuti(std::string_view notice) {
  if (!Client()) return 1;
  TDataModule9& dm = *DataModule9;
  // The other PCs' rows are walked inside the transaction and each list is
  // extended from what its row holds at the edit, so that two PCs posting at
  // once never lose a notice to a list read earlier.
  dm.Transaction([&] {
    OnStateTable(dm, [&](TKiriTable& t) {
      for (t.First(); !t.Eof(); t.Next()) {
        if (t.FieldByName("syubetu").AsInteger() != 1 || t.FieldByName("syu").AsString() == SetiRec.PcId) continue;
        t.Edit();
        TField& list = t.FieldByName("datastr");
        list.SetAsString(HenkoListAppend(list.AsString(), t.FieldByName("str").AsString(), notice));
        t.Post();
      }
    });
  });
  return 1;
}

std::string SetTableDataRead() {
  if (!Client()) return {};
  TKiriQuery& q = *DataModule9->KiriQuery1;
  q.Close();
  q.SQL().Clear();
  q.SQL().Add("SELECT datastr FROM SetTable WHERE " + OwnRow());
  q.Open();
  std::string list = q.Eof() ? std::string() : q.Fields()[0].AsString();
  q.Close();
  LastReadList = list;
  return list;
}

void HenkoListSet(std::string_view list) {
  const int count = CommaItemCount(list);
  if (count == 0) return;
  HenkoList.clear();
  for (int n = 1; n <= count; ++n) HenkoList.push_back(HenkoParse(CommaItemStr(list, n)));
}

void SetTableDataClear() { SetTableDataClear(LastReadList); }

void SetTableDataClear(std::string_view readList) {
  if (!Client() || readList.empty()) return;
  TDataModule9& dm = *DataModule9;
  const std::string read(readList);
  dm.Transaction([&] {
    OnStateTable(dm, [&](TKiriTable& t) {
      for (t.First(); !t.Eof(); t.Next()) {
        if (t.FieldByName("syu").AsString() != SetiRec.PcId) continue;
        TField& list = t.FieldByName("datastr");
        const std::string now = list.AsString();
        // Notices only ever join the end of a list, so what arrived since the
        // read follows it after a comma; a list replaced meanwhile (the
        // everything-changed notice, or emptied at the menu) is kept as it is.
        std::string rest;
        if (now == read)
          rest.clear();
        else if (now.size() > read.size() && now.compare(0, read.size(), read) == 0 && now[read.size()] == ',')
          rest = now.substr(read.size() + 1);
        else
          continue;
        t.Edit();
        list.SetAsString(rest);
        t.Post();
      }
    });
  });
  if (LastReadList == read) LastReadList.clear();
}

int HensyuChuChk() {
  if (!Client()) return 0;
  TKiriQuery& q = *DataModule9->KiriQuery1;
  q.Close();
  q.SQL().Clear();
  q.SQL().Add(
      "SELECT str, hensyutime FROM SetTable WHERE (str='input' or str='set' or str='back' or str='verup') and "
      "(syubetu=1) and (syu<>" +
      SqlStr(SetiRec.PcId) + ")");
  const std::time_t moment = std::time(nullptr);
  std::tm local{};
  localtime_r(&moment, &local);
  const std::int32_t now = HeartbeatStampOf(moment);
  int code = 0;
  try {
    q.Open();
    for (; !q.Eof() && code == 0; q.Next()) {
      TField& stamp = q.FieldByName("hensyutime");
      if (stamp.IsNull()) continue;
      const std::int64_t age =
          HeartbeatAge(static_cast<std::int32_t>(stamp.AsInteger()), now, local.tm_year + 1900, local.tm_mon + 1);
      if (age < -kHeartbeatLifeSeconds || age > kHeartbeatLifeSeconds) continue;
      const std::string word = q.FieldByName("str").AsString();
      for (const BusyState& b : kBusyStates)
        if (word == b.Word) code = b.Code;
    }
  } catch (...) {
    q.Close();
    throw;
  }
  q.Close();
  return code;
}

std::string JyotaiMsgStr(int code) {
  switch (code) {
    case 1: return "別のパソコンが編集中です"_sj;
    case 2: return "別のパソコンが設定中です"_sj;
    case 3: return "別のパソコンがバックアップ中です"_sj;
    case 4: return "バージョンアップ中です"_sj;
    default: return {};
  }
}

}  // namespace kiri
