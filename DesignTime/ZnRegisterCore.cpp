/*
 * Puts the core components on the palette by passing five lists, one for each page, to the
 * registry given by the caller. The page constants are ones that ZnRegister uses too, so a page's
 * full content is the sum of both registrations.
 */
#include <Zarn/DesignTime/ZnRegisterCore.h>

#include <Zarn/Core/ZnCmdTCPClient.h>
#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnIPMCastClient.h>
#include <Zarn/Core/ZnIPMCastServer.h>
#include <Zarn/Core/ZnIcmpClient.h>
#include <Zarn/Core/ZnIntercept.h>
#include <Zarn/Core/ZnInterceptSimLog.h>
#include <Zarn/Core/ZnInterceptThrottler.h>
#include <Zarn/Core/ZnLogDebug.h>
#include <Zarn/Core/ZnLogEvent.h>
#include <Zarn/Core/ZnLogFile.h>
#include <Zarn/Core/ZnLogStream.h>
#include <Zarn/Core/ZnSchedulerOfThreadDefault.h>
#include <Zarn/Core/ZnSchedulerOfThreadPool.h>
#include <Zarn/Core/ZnServerIOHandlerStack.h>
#include <Zarn/Core/ZnSimpleServer.h>
#include <Zarn/Core/ZnSocks.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/Core/ZnThreadComponent.h>
#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Core/ZnUDPServer.h>
#include <Zarn/DesignTime/ZnAntiFreeze.h>
#include <Zarn/DesignTime/ZnDsnCoreResourceStrings.h>

namespace Zarn::ZnRegisterCore {

// Keeps no state and catches nothing: a second call passes the same lists again, and an exception
// leaves the later pages out.
void Register(TZnDesignRegistry& ARegistry) {
  // These are the general clients; the ones for a single protocol are passed for this page by
  // ZnRegister.
  ARegistry.RegisterComponents(RSRegZarnClients, {
      ZnComponentClass<TZnTCPClient>("TZnTCPClient"),
      ZnComponentClass<TZnUDPClient>("TZnUDPClient"),
      ZnComponentClass<TZnCmdTCPClient>("TZnCmdTCPClient"),
      ZnComponentClass<TZnIPMCastClient>("TZnIPMCastClient"),
      ZnComponentClass<TZnIcmpClient>("TZnIcmpClient")});
  // Each name is written twice, as a type and as text, and only the type is checked by the
  // compiler.
  ARegistry.RegisterComponents(RSRegZarnServers, {
      ZnComponentClass<TZnUDPServer>("TZnUDPServer"),
      ZnComponentClass<TZnCmdTCPServer>("TZnCmdTCPServer"),
      ZnComponentClass<TZnSimpleServer>("TZnSimpleServer"),
      ZnComponentClass<TZnTCPServer>("TZnTCPServer"),
      ZnComponentClass<TZnIPMCastServer>("TZnIPMCastServer")});
  // This page goes before the intercepts here, while ZnRegister passes the two the other way
  // round.
  ARegistry.RegisterComponents(RSRegZarnIOHandlers, {
      ZnComponentClass<TZnIOHandlerStack>("TZnIOHandlerStack"),
      ZnComponentClass<TZnIOHandlerStream>("TZnIOHandlerStream"),
      ZnComponentClass<TZnServerIOHandlerStack>("TZnServerIOHandlerStack")});
  // The log classes stand on the intercept page, next to TZnConnectionIntercept, and not under
  // miscellaneous.
  ARegistry.RegisterComponents(RSRegZarnIntercepts, {
      ZnComponentClass<TZnConnectionIntercept>("TZnConnectionIntercept"),
      ZnComponentClass<TZnInterceptSimLog>("TZnInterceptSimLog"),
      ZnComponentClass<TZnInterceptThrottler>("TZnInterceptThrottler"),
      ZnComponentClass<TZnLogDebug>("TZnLogDebug"),
      ZnComponentClass<TZnLogEvent>("TZnLogEvent"),
      ZnComponentClass<TZnLogFile>("TZnLogFile"),
      ZnComponentClass<TZnLogStream>("TZnLogStream")});
  // TZnAntiFreeze is the one class here whose header lies in the DesignTime folder and not in
  // Core.
  ARegistry.RegisterComponents(RSRegZarnMisc, {
      ZnComponentClass<TZnSocksInfo>("TZnSocksInfo"),
      ZnComponentClass<TZnAntiFreeze>("TZnAntiFreeze"),
      ZnComponentClass<TZnSchedulerOfThreadDefault>("TZnSchedulerOfThreadDefault"),
      ZnComponentClass<TZnSchedulerOfThreadPool>("TZnSchedulerOfThreadPool"),
      ZnComponentClass<TZnThreadComponent>("TZnThreadComponent")});
}

}  // namespace Zarn::ZnRegisterCore
