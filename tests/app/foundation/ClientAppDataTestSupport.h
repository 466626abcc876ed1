#pragma once
// The application's database in client mode: a database server on loopback
// over a folder of its own, which knows the program's remote user, and the
// settings that point the data module at it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/DataModule.h"
#include "app/foundation/Settings.h"
#include "server/Server.h"
#include "server/UserList.h"
#include "support/TempDir.h"

namespace kiri::test {

class ClientAppDataFixture : public AppDataFixture {
 protected:
  void SetUp() override {
    AppDataFixture::SetUp();
    server::TServerConfig config;
    config.Address = "127.0.0.1";
    config.Port = 0;
    config.DataFolder = serverDir.path() / "data";
    std::filesystem::create_directories(ServerDatabase());
    config.Users.Set(SettingRead(Setting::RemoteUser), server::HashPassword(SecretRead(Secret::RemotePassword), 1));
    srv = std::make_unique<server::TServer>(std::move(config), [](std::string_view) {});
    ASSERT_TRUE(srv->Start());
    SettingWriteInt(Setting::ServerPort, srv->Port());
    SetiRec.ClientMode = true;
    SetiRec.ServerIp = "127.0.0.1";
  }
  void TearDown() override {
    dm.reset();
    if (srv) srv->Stop();
    srv.reset();
    AppDataFixture::TearDown();
  }
  // The server's copy of the program's database.
  std::filesystem::path ServerDatabase() const {
    return serverDir.path() / "data" / std::string(kRemoteDatabaseName);
  }

  TempDir serverDir;
  std::unique_ptr<server::TServer> srv;
};

}  // namespace kiri::test
