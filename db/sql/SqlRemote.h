#pragma once
// The messages of a remote SQL statement, shared by the client (SqlRemote.cpp)
// and the database server (server/StatementRequests.cpp). Every item is one
// length-prefixed item of the remote protocol's frame, integers little-endian.
//
//   76 CREATESTMT   database handle (4)                 -> statement handle (4)
//   77 PREPARESTMT  handle (4), text length (4), text, RequestLive (1),
//                   MaxRowCount (4)                     -> kind (1), live (1),
//                   source cursor (1), from 3.06 select-all (1), from 3.28 the
//                   parameter count (4); from 3.09 a SELECT's result follows
//   78 SETSTMTPARAMS handle (4), parameter block        -> nothing
//   79 EXECUTESTMT  handle (4), from 3.09 the parameter block, progress
//                   wanted (1)                          -> time (8, float),
//                   rows (4); from 3.09 a SELECT's result position follows
//   80 FREESTMT     handle (4)                          -> nothing
//
// Parameter block: count (2); each parameter's 768-byte descriptor; each
// parameter's slot (its null byte and data size bytes); a BLOB slot is followed
// by one item with the BLOB's bytes. A BLOB slot holds the 32-bit length and
// then four zero bytes: the sender's own reference to the bytes means nothing
// to the receiver and never travels.
//
// A result (OpenRemoteResult): for a live result first the name of the
// database of its source table (text); then the server's cursor handle (4),
// the result's table name (text) and its in-memory flag (1); then what a cursor
// open replies (the table's state, the position items, the current index); for
// a live result that does not select "*" the result's field descriptors last:
// their count (2) and one 768-byte descriptor each.
//
// Callbacks during a statement request (reply code 11284), the kind first (2):
//   11 a table needs a password          answer: 1 byte, 1 = one was given
//   12 progress: percent (4), abort (1)   answer: the abort flag as left
//   13 a statement of a script is about to run: kind (1), live (1), source
//      cursor (1), select-all (1), and for a SELECT its result as above
//   14 notice: a 16-bit value

#include <cstdint>
#include <string_view>

namespace kiri::sql {

// Server versions (times 10000) from which the layouts above grow.
constexpr std::int64_t kSelectAllServerVersion = 30600;
constexpr std::int64_t kParamsInExecuteServerVersion = 30900;
constexpr std::int64_t kParamCountServerVersion = 32800;

// Callback kinds of statements.
constexpr std::uint16_t kStatementPasswordCallback = 11;
constexpr std::uint16_t kStatementProgressCallback = 12;
constexpr std::uint16_t kStatementStepCallback = 13;
constexpr std::uint16_t kStatementNoticeCallback = 14;

// The database under which a result that is not live is opened.
constexpr std::string_view kRemoteQueryDatabase = "Remote_Query";

}  // namespace kiri::sql
