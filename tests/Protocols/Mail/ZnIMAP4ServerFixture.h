// The IMAP4 server tests' fixture: a server on loopback over the sample store, whose APPENDs
// are staged in a temporary directory of the test's own (removed with it).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <Zarn/Protocols/Mail/ZnIMAP4Server.h>

#include "Core/ZnServerFixture.h"
#include "Protocols/Mail/ZnIMAP4SampleStore.h"
#include "Support/ZnPeerProcess.h"

namespace ZnTest {

/// The sample user alice's password in the store the fixture serves.
inline const char* const kIMAP4SamplePassword = "sec ret\"1";

/// Made and removed with the fixture (not in SetUp and TearDown, which the TLS fixture
/// replaces).
class TIMAP4StoreServerFixture : public ::testing::Test {
protected:
  TIMAP4StoreServerFixture() : FStore(std::make_unique<TIMAP4SampleStore>(FDir.Path())) {}
  ~TIMAP4StoreServerFixture() override { FServer.SetActive(false); }
  void Start() {
    AddLoopbackBinding(FServer);
    FServer.SetDefaultPassword(kIMAP4SamplePassword);
    FStore->Serve(FServer);
    FServer.SetActive(true);
  }
  int Port() const { return PortOf(FServer); }

  TZnTempDir FDir;
  std::unique_ptr<TIMAP4SampleStore> FStore;
  Zarn::TZnIMAP4Server FServer;
};

}  // namespace ZnTest
