// The statement handle of a remote session against a scripted server: the
// request frames written from the message layouts by hand, for servers of
// 3.05, 3.09 and 3.28; the callbacks answered while the client waits; and
// malformed replies raising errors.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "db/engine/DataDirectory.h"
#include "db/engine/RemoteCodes.h"
#include "db/engine/Session.h"
#include "db/engine/RemoteTestServer.h"
#include "db/sql/QueryStatement.h"
#include "db/support/EngineError.h"

namespace kiri::sql::test {
namespace {

using namespace kiri::remotetest;
using S = ScriptedServer;

constexpr std::uint32_t kDb = 7;
constexpr std::uint32_t kStatement = 5;
const std::string kSql = "INSERT INTO t VALUES (?, ?)";

std::string F64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}

// Greeting, login, the database and the statement's four exchanges; the
// prepare reply's items beyond the first three as the version has them.
std::vector<S::Step> SqlRemoteTestScript(std::int64_t version, const std::string& prepareRest, bool paramsApart) {
  std::vector<S::Step> script = {S::Read(), S::Send(ConnectReply(77, version)), S::Read(), S::Send(kLoginOk),
                                 S::Read(), S::Send(Frame(0, Items({Le(kDb, 4)}))),
                                 S::Read(), S::Send(Frame(0, Items({Le(kStatement, 4)}))),
                                 S::Read(), S::Send(Frame(0, Items({Le(skInsert, 1), Le(0, 1), Le(0, 1)}) + prepareRest))};
  if (paramsApart) script.insert(script.end(), {S::Read(), S::Send(kOk)});
  script.insert(script.end(), {S::Read(), S::Send(Frame(0, Items({F64(0.25), Le(1, 4)}))), S::Read(), S::Send(kOk)});
  return script;
}

// An integer parameter (42) and a BLOB parameter ("abc", the second entry of
// the caller's table of values).
struct TTwoParams {
  TFieldDesc Descs[2];
  std::uint8_t Buffer[14] = {};
  std::vector<std::string> Blobs{"zz", "abc"};
  TTwoParams() {
    Descs[0].Bytes[kFdType] = eftInteger;
    Descs[0].Bytes[kFdStoredSize] = 4;
    Descs[0].SetOffset(0);
    Descs[1].Bytes[kFdType] = eftBlob;
    Descs[1].Bytes[kFdSubType] = estMemo;
    Descs[1].Bytes[kFdStoredSize] = 8;
    Descs[1].SetOffset(5);
    const std::uint8_t bytes[14] = {1, 42, 0, 0, 0, 1, 3, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(Buffer, bytes, sizeof bytes);
  }
  std::string Block() const {
    return Items({Le(2, 2), std::string(reinterpret_cast<const char*>(Descs[0].Bytes.data()), kFieldDescSize),
                  std::string(reinterpret_cast<const char*>(Descs[1].Bytes.data()), kFieldDescSize),
                  std::string("\x01\x2A\0\0\0", 5),
                  // The slot's reference to the bytes travels as zeros.
                  std::string("\x01\x03\0\0\0\0\0\0\0", 9), "abc"});
  }
};

TEST(SqlRemoteLayouts, RequestsHaveTheirLayoutsBytesForEachServerVersion) {
  struct TCase {
    std::int64_t Version;
    std::string PrepareReply;  // the reply items after the three bytes
    bool ParamsApart;
    std::int32_t ParamCount;
  } cases[] = {
      {30500, "", true, 0},
      {30900, Item(Le(0, 1)), false, 0},
      {32800, Item(Le(0, 1)) + Item(Le(2, 4)), false, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    StartEngine();
    TTwoParams params;
    std::vector<S::Step> script = SqlRemoteTestScript(c.Version, c.PrepareReply, c.ParamsApart);
    ScriptedServer server(std::move(script));
    TDataSession session(false);
    session.SetRemote(true);
    session.SetRemotePort(server.Port());
    session.SetRemoteUser("karte");
    session.SetRemotePassword("kud72ew");
    session.SetStreamTimeout(5);
    session.Connect();
    session.Login();
    auto& db = dynamic_cast<TDataDirectory&>(session.OpenDatabase("kartedb", "", false));
    {
      TQueryStatement st(&db);
      EXPECT_EQ(st.RemoteId, static_cast<std::int32_t>(kStatement));
      st.Prepare(kSql);
      EXPECT_EQ(st.StatementKind, skInsert);
      EXPECT_EQ(st.ParamCount, c.ParamCount);
      st.SetBlobParamValues(&params.Blobs);
      TDataCursor* result = nullptr;
      st.Execute(result, 2, false, params.Buffer, 1023, params.Descs);
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(st.RowsAffected, 1);
      EXPECT_DOUBLE_EQ(st.ExecutionTime, 0.25);
    }
    ASSERT_TRUE(server.Finish());
    const std::vector<std::string> f = server.Frames();
    std::vector<std::string> expected = {
        Frame(REQUEST_CREATESTMT, Items({Le(kDb, 4)})),
        Frame(REQUEST_PREPARESTMT, Items({Le(kStatement, 4), Le(kSql.size(), 4), kSql, Le(0, 1), Le(0xFFFFFFFF, 4)})),
    };
    if (c.ParamsApart) {
      expected.push_back(Frame(REQUEST_SETSTMTPARAMS, Item(Le(kStatement, 4)) + params.Block()));
      expected.push_back(Frame(REQUEST_EXECUTESTMT, Items({Le(kStatement, 4), Le(0, 1)})));
    } else {
      expected.push_back(
          Frame(REQUEST_EXECUTESTMT, Item(Le(kStatement, 4)) + params.Block() + Item(Le(0, 1))));
    }
    expected.push_back(Frame(REQUEST_FREESTMT, Items({Le(kStatement, 4)})));
    ASSERT_EQ(f.size(), expected.size() + 3);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Hex(f[i + 3]), Hex(expected[i])) << i;
    StopEngine();
  }
}

}  // namespace
}  // namespace kiri::sql::test
