// The transparent proxy base: chaining and its loop check, the operations a proxy class
// does not supply, and the settings copied by Assign.

#include <Zarn/Core/ZnCustomTransparentProxy.h>

#include <gtest/gtest.h>

#include <functional>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {
namespace {

// Exercises the proxy base class through a minimal subclass that is always enabled and whose
// connection step does nothing, so what the tests observe comes from the base. No socket is
// opened: the tests only link, call and copy proxy objects. Refusals are checked by exception
// type, and mostly by exact message text too, so rewording a message breaks them.
class TPlainProxy : public TZnCustomTransparentProxy {
public:
  using TZnCustomTransparentProxy::TZnCustomTransparentProxy;
  TZnCustomTransparentProxyClass ClassType() const override {
    return TZnCustomTransparentProxyClass::Of<TPlainProxy>("TPlainProxy");
  }
  bool GetEnabled() const override { return true; }

protected:
  void MakeConnection(TZnIOHandler*, const std::string&, int32_t, TZnIPVersion) override {}
};

TEST(CustomTransparentProxy, ChainsRefuseLoops) {
  TComponent LForm;
  auto LA = new TPlainProxy(&LForm);
  auto LB = new TPlainProxy(&LForm);
  auto LC = new TPlainProxy(&LForm);
  LA->SetChainedProxy(LB);
  LB->SetChainedProxy(LC);
  // The chain is now LA -> LB -> LC. Linking LC to LB would close a loop of two and linking it to
  // LA a loop of three, so comparing only direct neighbours would miss the second.
  for (TZnCustomTransparentProxy* LLoop : {LA, LB}) {
    try {
      LC->SetChainedProxy(LLoop);
      ADD_FAILURE() << "a loop was accepted";
    } catch (const EZnTransparentProxyCircularLink& E) {
      EXPECT_EQ(E.Message(), "TPlainProxy: Circular links are not allowed");
    }
  }
  EXPECT_THROW(LA->SetChainedProxy(LA), EZnTransparentProxyCircularLink);
  // The refused links must leave the chain as it was: LA still leads to LB, and LC still ends it.
  EXPECT_EQ(LA->ChainedProxy(), LB);
  EXPECT_EQ(LC->ChainedProxy(), nullptr);

  delete LB;  // a destroyed link leaves the chain
  EXPECT_EQ(LA->ChainedProxy(), nullptr);
}

TEST(CustomTransparentProxy, OperationsAProxyClassLacks) {
  TPlainProxy LProxy;
  TZnBytes LBuffer;
  std::string LIP;
  int32_t LPort = 0;
  // Each call has its own lambda, so one that throws cannot keep the next from being checked.
  const std::function<void()> LUDP[] = {
      [&] { LProxy.OpenUDP(nullptr, "h", 1); },
      [&] { LProxy.CloseUDP(nullptr); },
      [&] { LProxy.RecvFromUDP(nullptr, LBuffer, LIP, LPort, Zn_IPv4, 10); },
      [&] { LProxy.SendToUDP(nullptr, "h", 1, Zn_IPv4, LBuffer); },
  };
  for (const auto& LCall : LUDP) {
    try {
      LCall();
      ADD_FAILURE() << "UDP through a proxy without it";
    } catch (const EZnTransparentProxyUDPNotSupported& E) {
      EXPECT_EQ(E.Message(), "UDP Not supported by this proxy.");
    }
  }
  const std::function<void()> LBinds[] = {
      [&] { LProxy.Bind(nullptr, 21); },
      [&] { LProxy.Listen(nullptr, 10); },
  };
  for (const auto& LCall : LBinds) {
    try {
      LCall();
      ADD_FAILURE() << "bind through a proxy without it";
    } catch (const EZnTransparentProxyCantBind& E) {
      EXPECT_EQ(E.Message(), "Transparent proxy cannot bind.");
    }
  }
}

TEST(CustomTransparentProxy, AssignCopiesTheSettingsNotTheChain) {
  // Locals are destroyed in reverse order, so LNext goes while LSource still links to it; this
  // relies on the unlinking that ChainsRefuseLoops checks.
  TPlainProxy LSource, LNext, LDest;
  LSource.SetHost("proxy");
  LSource.SetPort(1080);
  LSource.SetIPVersion(Zn_IPv6);
  LSource.SetUsername("user");
  LSource.SetPassword("secret");
  LSource.SetChainedProxy(&LNext);
  LDest.Assign(&LSource);
  EXPECT_EQ(LDest.Host(), "proxy");
  EXPECT_EQ(LDest.Port(), 1080);
  EXPECT_EQ(LDest.IPVersion(), Zn_IPv6);
  EXPECT_EQ(LDest.Username(), "user");
  EXPECT_EQ(LDest.Password(), "secret");
  EXPECT_EQ(LDest.ChainedProxy(), nullptr);
}

}  // namespace
}  // namespace Zarn
