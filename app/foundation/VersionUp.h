#pragma once
// The data version-up: after the tables exist (standalone or server PC, every
// start), brings the database of DataModule9 to the current build. A failing
// statement raises the engine's error; the steps before it stay done.
//
// The data version is the syubetu of KihonTable's row "バージョン" (0 without
// one). Every run adds the columns later builds brought (PASSWORDCHK,
// TyusyutuChk, namae0) where missing and makes sure the settings row of
// userTable exists; data older than 1056 gets the default print layouts again
// (BaseFolder + "\印刷初期規定.ini", an empty KihonTable gets them at any
// version) and loses the treatments whose chart is gone; data older than the
// build gets ver.ini in DataFolder; the version row then records the build.

namespace kiri {

void DataVerUp();

}  // namespace kiri
