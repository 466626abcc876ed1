#pragma once
// The data version-up: after the tables exist (standalone or server PC, every
// start), brings the database of DataModule9 to the current build. A failing
// statement raises the engine's error; the steps before it stay done.

namespace kiri {

void DataVerUp();

}  // namespace kiri
