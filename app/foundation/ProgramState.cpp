/*
 * Holds the shared state and gives it its starting and empty values. ProgramConstantsSet settles
 * the base folder first, since the data folder is built from it, and takes the site address from
 * the settings. ProgramStateReset undoes this and also clears the period and the record
 * definitions, which other units declare.
 */
#include "app/foundation/ProgramState.h"

#include "app/foundation/Settings.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri {

Seti_r SetiRec;
std::string HikisuStr;
std::string HikisuStr2;
OneBasedArray<passSyosai, 6> PassList;
Strtype SentakuData;
std::string KenmeiList;

namespace {

std::string BelowHome(std::string_view name) {
  // Trailing backslashes go before the join, so a home of "C:\" gives "C:\kiriwano_karte" with one
  // separator.
  std::string home = os::HomeDirectory();
  while (!home.empty() && home.back() == '\\') home.pop_back();
  return home + "\\" + std::string(name);
}

}  // namespace

std::string DefaultBaseFolder() { return BelowHome("kiriwano_karte"); }
std::string DefaultServerFolder() { return BelowHome("kiriwano_server"); }

void ProgramConstantsSet(std::string_view baseFolder) {
  SetiRec.PollInterval = kPollInterval;
  SetiRec.BuildNo = kBuildNo;
  SetiRec.AppTitle = "きりわのカルテ"_sj;
  SetiRec.ExeName = "Kiriwanokarte.exe";
  SetiRec.CabName = "kartearc.cab";
  // "D:\karte\" is cut to "D:\karte", making DataFolder "D:\karte\kartedat"; a lone "\" stays.
  SetiRec.BaseFolder = baseFolder.empty() ? DefaultBaseFolder() : std::string(baseFolder);
  while (SetiRec.BaseFolder.size() > 1 && SetiRec.BaseFolder.back() == '\\') SetiRec.BaseFolder.pop_back();
  SetiRec.DataFolder = SetiRec.BaseFolder + "\\kartedat";
  SetiRec.ServerFolder = DefaultServerFolder();
  SetiRec.HelpName = "kartehelp";
  SetiRec.BaseUrl = SettingRead(Setting::BaseUrl);
}

void ProgramStateReset() {
  SetiRec = Seti_r{};
  HikisuStr.clear();
  HikisuStr2.clear();
  PassList = OneBasedArray<passSyosai, 6>{};
  SentakuData = Strtype{};
  KenmeiList.clear();
  KikanStart = 0;
  KikanEnd = 0;
  TeigiListClear();
}

}  // namespace kiri
