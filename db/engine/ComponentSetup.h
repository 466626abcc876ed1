#pragma once
// The set-up of the dataset components' unit: while a TComponentUnit exists,
// the process has its list of session components (Sessions) and the session
// component named "Default" (DefaultSession), which datasets and databases
// that name no session use. The program makes one unit at start, before any
// component is used, and lets it go at the end, after its own components; the
// unit's end frees every session component still in the list, the last made
// first, so that the default session, which stops the engine, goes last.
//
// One unit at a time per process; the engine context (EngineContext.h) holds
// the list while the unit exists.

#include <exception>
#include <memory>

#include "db/engine/KiriSession.h"

namespace kiri {

class TComponentUnit {
 public:
  // EDatabaseError when another unit exists.
  TComponentUnit();
  ~TComponentUnit();
  TComponentUnit(const TComponentUnit&) = delete;
  TComponentUnit& operator=(const TComponentUnit&) = delete;

 private:
  std::unique_ptr<TKiriSessionList> List;
};

// The unit's session list; EDatabaseError "The component unit is not set up."
// while there is none.
TKiriSessionList& Sessions();
// The unit's default session (the first of the list).
TKiriSession& DefaultSession();
bool ComponentUnitExists();

// An exception that a component shows rather than raises (a handler of
// OnFilterRecord, a data event after a BLOB was written, a design-time
// loading step): the program's handler installed on the session list, if any.
// Call it inside a catch block.
void HandleComponentException();

}  // namespace kiri
