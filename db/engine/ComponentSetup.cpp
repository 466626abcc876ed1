/*
 * Publishes one session list through the engine context and withdraws it again. The constructor
 * registers the list before it makes the first session, and the free functions read it back from
 * the context on every call.
 */
#include "db/engine/ComponentSetup.h"

#include <string>

#include "db/engine/ComponentMessages.h"
#include "db/engine/EngineContext.h"
#include "platform/data/DatabaseError.h"

namespace kiri {

TComponentUnit::TComponentUnit() {
  if (EngineContext().ComponentSessions() != nullptr) DatabaseError("The component unit is set up already.");
  List = std::make_unique<TKiriSessionList>();
  EngineContext().SetComponentSessions(List.get());
  try {
    auto* session = new TKiriSession(nullptr);
    session->SetSessionName("Default");
  } catch (...) {
    // The destructor does not run when a constructor throws, so the teardown is repeated here;
    // otherwise the context would keep a pointer to the freed list.
    List->CloseAll();
    EngineContext().SetComponentSessions(nullptr);
    throw;
  }
}

TComponentUnit::~TComponentUnit() {
  // The sessions leave the list as they go, so the list stays reachable until then.
  List->CloseAll();
  EngineContext().SetComponentSessions(nullptr);
}

TKiriSessionList& Sessions() {
  TKiriSessionList* list = EngineContext().ComponentSessions();
  if (list == nullptr) DatabaseError(std::string(kmsg::ComponentUnitMissing));
  return *list;
}

TKiriSession& DefaultSession() {
  TKiriSession* session = Sessions().DefaultSession();
  if (session == nullptr) DatabaseError(std::string(kmsg::ComponentUnitMissing));
  return *session;
}

bool ComponentUnitExists() { return EngineContext().ComponentSessions() != nullptr; }

void HandleComponentException() {
  TKiriSessionList* list = EngineContext().ComponentSessions();
  if (list == nullptr) return;
  // Outside a catch block, current_exception() would give the handler a null pointer.
  if (const TKiriSessionList::TExceptionHandler handler = list->ExceptionHandler()) handler(std::current_exception());
}

}  // namespace kiri
