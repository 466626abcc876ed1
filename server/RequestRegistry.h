#pragma once
// The requests the server serves: one handler per request code, found in a
// registry. The connection (Connection.h) reads and frames a request, checks
// that the session is logged in, and calls the handler of its code with the
// request's items; the handler reads its items through TRequestItems (bounded)
// and writes its reply items. An engine error the handler raises becomes the
// reply's code with its context texts; EProtocolError becomes 11299; a code
// without a handler is answered with 11299 as well.
//
// The session requests register themselves with RegisterSessionRequests; the
// cursor and statement requests add their own the same way.
//
// The connection-level requests (CONNECTPARAMS, RECONNECT, LOGIN, LOGOUT) are
// the connection's own and have no handler here.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "server/RequestItems.h"
#include "server/ServerConfig.h"
#include "server/ServerSession.h"

namespace kiri::server {

// What a handler works with. The session's Work mutex is held and its engine
// session is the thread's current one.
class TRequestContext {
 public:
  // Sends a callback (reply code 11284) with the given items, the callback's
  // kind first; with an answer wanted, waits for the client's CALLBACKRESPONSE
  // (75) and returns its body (inflated). EProtocolError when the client answers
  // with anything else or goes away.
  using TCallback = std::function<std::string(const TReplyItems& items, bool answer)>;

  TRequestContext(TServerSession& session, const TServerConfig& config, TCallback callback)
      : Session(session), Config(config), CallbackFunction(std::move(callback)) {}

  TDataSession& Engine() KIRI_NO_THREAD_SAFETY_ANALYSIS { return *Session.Engine; }
  std::string Callback(const TReplyItems& items, bool answer) { return CallbackFunction(items, answer); }

  TServerSession& Session;
  const TServerConfig& Config;

 private:
  TCallback CallbackFunction;
};

using TRequestHandler = std::function<void(TRequestContext& context, TRequestItems& request, TReplyItems& reply)>;

class TRequestRegistry {
 public:
  // One handler per code; a second registration of a code replaces the first.
  void Register(std::uint16_t code, TRequestHandler handler) { Handlers[code] = std::move(handler); }
  const TRequestHandler* Find(std::uint16_t code) const {
    auto it = Handlers.find(code);
    return it == Handlers.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::uint16_t, TRequestHandler> Handlers;
};

// SESSIONPARAMS, OPENDATADIR, CLOSEDATADIR, ADDPASSWORD, DELPASSWORD,
// DELALLPASSWORDS, STARTTXN, COMMITTXN, ROLLBACKTXN and TABLEEXISTS.
void RegisterSessionRequests(TRequestRegistry& registry);

// The cursor requests (CursorRequests.cpp): creating, opening, moving and
// freeing cursors, record reads and changes, ranges, BLOBs, index maintenance
// and the whole-table operations, each on a cursor of the session's own table.
void RegisterCursorRequests(TRequestRegistry& registry);
// The parts of a cursor's open reply, for the results of statements: the
// table's state and the position items.
void PutCursorTableState(TReplyItems& out, const TDataTable& table);
void PutCursorPosition(TReplyItems& out, TDataCursor& cursor);

// The SQL statement requests (StatementRequests.cpp): CREATESTMT,
// PREPARESTMT, SETSTMTPARAMS, EXECUTESTMT and FREESTMT.
void RegisterStatementRequests(TRequestRegistry& registry);

}  // namespace kiri::server
