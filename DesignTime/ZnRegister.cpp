/*
 * Fills the protocol part of the component palette: Register makes one RegisterComponents call for
 * each page, with the page title from the resource strings and a braced list of ZnComponentClass
 * entries. An entry ties a class type to the name it is registered under. Nothing is kept here
 * between calls, so the result lives entirely in the registry the caller passes in. ZnRegisterCore
 * hands its own classes to the same page constants, apart from the SASL page, which is filled here
 * alone. Pending stands beside this as the list of names that have no maker yet.
 */
#include <Zarn/DesignTime/ZnRegister.h>

#include <Zarn/Protocols/FileTransfer/ZnFSP.h>
#include <Zarn/Protocols/FileTransfer/ZnFTP.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>
#include <Zarn/Protocols/FileTransfer/ZnTrivialFTP.h>
#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPServer.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnCoderQuotedPrintable.h>
#include <Zarn/Protocols/Foundation/ZnCoderUUE.h>
#include <Zarn/Protocols/Foundation/ZnCoderXXE.h>
#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/Foundation/ZnDateTimeStamp.h>
#include <Zarn/Protocols/Foundation/ZnSASLAnonymous.h>
#include <Zarn/Protocols/Foundation/ZnSASLCRAMMD5.h>
#include <Zarn/Protocols/Foundation/ZnSASLExternal.h>
#include <Zarn/Protocols/Foundation/ZnSASLLogin.h>
#include <Zarn/Protocols/Foundation/ZnSASLOTP.h>
#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Foundation/ZnSASLSKey.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Foundation/ZnServerInterceptLogEvent.h>
#include <Zarn/Protocols/Foundation/ZnServerInterceptLogFile.h>
#include <Zarn/Protocols/Foundation/ZnUserAccounts.h>
#include <Zarn/Protocols/Foundation/ZnUserPassProvider.h>
#include <Zarn/Protocols/HTTP/ZnConnectThroughHttpProxy.h>
#include <Zarn/Protocols/HTTP/ZnCookieManager.h>
#include <Zarn/Protocols/HTTP/ZnHTTP.h>
#include <Zarn/Protocols/HTTP/ZnHTTPProxyServer.h>
#include <Zarn/Protocols/HTTP/ZnHTTPServer.h>
#include <Zarn/Protocols/LineServices/ZnChargenServer.h>
#include <Zarn/Protocols/LineServices/ZnChargenUDPServer.h>
#include <Zarn/Protocols/LineServices/ZnDICT.h>
#include <Zarn/Protocols/LineServices/ZnDICTServer.h>
#include <Zarn/Protocols/LineServices/ZnDiscardServer.h>
#include <Zarn/Protocols/LineServices/ZnDiscardUDPServer.h>
#include <Zarn/Protocols/LineServices/ZnEcho.h>
#include <Zarn/Protocols/LineServices/ZnEchoServer.h>
#include <Zarn/Protocols/LineServices/ZnEchoUDP.h>
#include <Zarn/Protocols/LineServices/ZnEchoUDPServer.h>
#include <Zarn/Protocols/LineServices/ZnGopher.h>
#include <Zarn/Protocols/LineServices/ZnGopherServer.h>
#include <Zarn/Protocols/LineServices/ZnIRC.h>
#include <Zarn/Protocols/LineServices/ZnIRCServer.h>
#include <Zarn/Protocols/LineServices/ZnLPR.h>
#include <Zarn/Protocols/LineServices/ZnMappedFTP.h>
#include <Zarn/Protocols/LineServices/ZnMappedPortTCP.h>
#include <Zarn/Protocols/LineServices/ZnMappedPortUDP.h>
#include <Zarn/Protocols/LineServices/ZnMappedTelnet.h>
#include <Zarn/Protocols/LineServices/ZnQOTD.h>
#include <Zarn/Protocols/LineServices/ZnQOTDServer.h>
#include <Zarn/Protocols/LineServices/ZnQOTDUDP.h>
#include <Zarn/Protocols/LineServices/ZnQotdUDPServer.h>
#include <Zarn/Protocols/LineServices/ZnRemoteCMD.h>
#include <Zarn/Protocols/LineServices/ZnSNPP.h>
#include <Zarn/Protocols/LineServices/ZnSocksServer.h>
#include <Zarn/Protocols/LineServices/ZnSysLog.h>
#include <Zarn/Protocols/LineServices/ZnSysLogMessage.h>
#include <Zarn/Protocols/LineServices/ZnSysLogServer.h>
#include <Zarn/Protocols/LineServices/ZnSystat.h>
#include <Zarn/Protocols/LineServices/ZnSystatServer.h>
#include <Zarn/Protocols/LineServices/ZnSystatUDP.h>
#include <Zarn/Protocols/LineServices/ZnSystatUDPServer.h>
#include <Zarn/Protocols/LineServices/ZnTelnet.h>
#include <Zarn/Protocols/LineServices/ZnTelnetServer.h>
#include <Zarn/Protocols/Mail/ZnIMAP4.h>
#include <Zarn/Protocols/Mail/ZnIMAP4Server.h>
#include <Zarn/Protocols/Mail/ZnMailBox.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderYenc.h>
#include <Zarn/Protocols/Mail/ZnNNTP.h>
#include <Zarn/Protocols/Mail/ZnNNTPServer.h>
#include <Zarn/Protocols/Mail/ZnPOP3.h>
#include <Zarn/Protocols/Mail/ZnPOP3Server.h>
#include <Zarn/Protocols/Mail/ZnSMTP.h>
#include <Zarn/Protocols/Mail/ZnSMTPRelay.h>
#include <Zarn/Protocols/Mail/ZnSMTPServer.h>
#include <Zarn/Protocols/Mail/ZnVCard.h>
#include <Zarn/Protocols/Names/ZnDNSResolver.h>
#include <Zarn/Protocols/Names/ZnDNSServer.h>
#include <Zarn/Protocols/Names/ZnDayTime.h>
#include <Zarn/Protocols/Names/ZnDayTimeServer.h>
#include <Zarn/Protocols/Names/ZnDayTimeUDP.h>
#include <Zarn/Protocols/Names/ZnDayTimeUDPServer.h>
#include <Zarn/Protocols/Names/ZnFinger.h>
#include <Zarn/Protocols/Names/ZnFingerServer.h>
#include <Zarn/Protocols/Names/ZnIPAddrMon.h>
#include <Zarn/Protocols/Names/ZnIPWatch.h>
#include <Zarn/Protocols/Names/ZnIdent.h>
#include <Zarn/Protocols/Names/ZnIdentServer.h>
#include <Zarn/Protocols/Names/ZnNetworkCalculator.h>
#include <Zarn/Protocols/Names/ZnSNMP.h>
#include <Zarn/Protocols/Names/ZnSNTP.h>
#include <Zarn/Protocols/Names/ZnTime.h>
#include <Zarn/Protocols/Names/ZnTimeServer.h>
#include <Zarn/Protocols/Names/ZnTimeUDP.h>
#include <Zarn/Protocols/Names/ZnTimeUDPServer.h>
#include <Zarn/Protocols/Names/ZnUnixTime.h>
#include <Zarn/Protocols/Names/ZnUnixTimeServer.h>
#include <Zarn/Protocols/Names/ZnUnixTimeUDP.h>
#include <Zarn/Protocols/Names/ZnUnixTimeUDPServer.h>
#include <Zarn/Protocols/Names/ZnWhoIsServer.h>
#include <Zarn/Protocols/Names/ZnWhois.h>
#include <Zarn/DesignTime/ZnDsnCoreResourceStrings.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn::ZnRegister {

// The reference stays good until the program ends, because it points at a static inside the
// function and not at a temporary. A caller may therefore keep it or loop over it directly, but
// has to cope with an empty list, which is what it gets at present.
const std::vector<std::string>& Pending() {
  // Empty means that no registered name is waiting for its class: each entry in the tables below
  // names a real type as its template argument. The vector is const and is built once, on the
  // first call, so a name is added or taken away by editing this initialiser and not while the
  // program runs.
  static const std::vector<std::string> LPending{};
  return LPending;
}

// The pages are passed one after another and no exception is caught, so if a call throws, the
// pages before it have already been handed over and the later ones have not. There is no guard
// against a second call either: running this twice on one registry passes it the full lists twice.
// A new component needs its header among the includes above and one entry on exactly one page.
void Register(TZnDesignRegistry& ARegistry) {
  // The quoted name is a plain string that the compiler does not compare with the type beside it,
  // so a misspelling would build and register the class under the wrong name; change both
  // together. Entries in braces are evaluated left to right and reach the registry in the order
  // written. TZnRexec and TZnRSH have no include of their own name: they come in with one of the
  // other headers.
  ARegistry.RegisterComponents(RSRegZarnClients, {
      ZnComponentClass<TZnDayTime>("TZnDayTime"),
      ZnComponentClass<TZnDayTimeUDP>("TZnDayTimeUDP"),
      ZnComponentClass<TZnDICT>("TZnDICT"),
      ZnComponentClass<TZnDNSResolver>("TZnDNSResolver"),
      ZnComponentClass<TZnEcho>("TZnEcho"),
      ZnComponentClass<TZnEchoUDP>("TZnEchoUDP"),
      ZnComponentClass<TZnFinger>("TZnFinger"),
      ZnComponentClass<TZnFSP>("TZnFSP"),
      ZnComponentClass<TZnFTP>("TZnFTP"),
      ZnComponentClass<TZnGopher>("TZnGopher"),
      ZnComponentClass<TZnHTTP>("TZnHTTP"),
      ZnComponentClass<TZnIdent>("TZnIdent"),
      ZnComponentClass<TZnIMAP4>("TZnIMAP4"),
      ZnComponentClass<TZnIRC>("TZnIRC"),
      ZnComponentClass<TZnLPR>("TZnLPR"),
      ZnComponentClass<TZnNNTP>("TZnNNTP"),
      ZnComponentClass<TZnPOP3>("TZnPOP3"),
      ZnComponentClass<TZnQOTD>("TZnQOTD"),
      ZnComponentClass<TZnQOTDUDP>("TZnQOTDUDP"),
      ZnComponentClass<TZnRexec>("TZnRexec"),
      ZnComponentClass<TZnRSH>("TZnRSH"),
      ZnComponentClass<TZnSMTP>("TZnSMTP"),
      ZnComponentClass<TZnSMTPRelay>("TZnSMTPRelay"),
      ZnComponentClass<TZnSNMP>("TZnSNMP"),
      ZnComponentClass<TZnSNPP>("TZnSNPP"),
      ZnComponentClass<TZnSNTP>("TZnSNTP"),
      ZnComponentClass<TZnSysLog>("TZnSysLog"),
      ZnComponentClass<TZnSystat>("TZnSystat"),
      ZnComponentClass<TZnSystatUDP>("TZnSystatUDP"),
      ZnComponentClass<TZnTelnet>("TZnTelnet"),
      ZnComponentClass<TZnTime>("TZnTime"),
      ZnComponentClass<TZnTimeUDP>("TZnTimeUDP"),
      ZnComponentClass<TZnTrivialFTP>("TZnTrivialFTP"),
      ZnComponentClass<TZnUnixTime>("TZnUnixTime"),
      ZnComponentClass<TZnUnixTimeUDP>("TZnUnixTimeUDP"),
      ZnComponentClass<TZnWhois>("TZnWhois")});
  // Spelling matters here, since some class names differ in case from their headers and from each
  // other: TZnDISCARDServer beside TZnDiscardUDPServer, TZnECHOServer beside TZnEchoUDPServer,
  // TZnQOTDServer beside TZnQotdUDPServer, and TZnSyslogServer although the client page has
  // TZnSysLog. The mapped port classes are listed on this page and not with the clients,
  // TZnMappedPOP3 among them, which has no include of its own name.
  ARegistry.RegisterComponents(RSRegZarnServers, {
      ZnComponentClass<TZnChargenServer>("TZnChargenServer"),
      ZnComponentClass<TZnChargenUDPServer>("TZnChargenUDPServer"),
      ZnComponentClass<TZnDayTimeServer>("TZnDayTimeServer"),
      ZnComponentClass<TZnDayTimeUDPServer>("TZnDayTimeUDPServer"),
      ZnComponentClass<TZnDICTServer>("TZnDICTServer"),
      ZnComponentClass<TZnDISCARDServer>("TZnDISCARDServer"),
      ZnComponentClass<TZnDiscardUDPServer>("TZnDiscardUDPServer"),
      ZnComponentClass<TZnDNSServer>("TZnDNSServer"),
      ZnComponentClass<TZnECHOServer>("TZnECHOServer"),
      ZnComponentClass<TZnEchoUDPServer>("TZnEchoUDPServer"),
      ZnComponentClass<TZnFingerServer>("TZnFingerServer"),
      ZnComponentClass<TZnFTPServer>("TZnFTPServer"),
      ZnComponentClass<TZnGopherServer>("TZnGopherServer"),
      ZnComponentClass<TZnHTTPProxyServer>("TZnHTTPProxyServer"),
      ZnComponentClass<TZnHTTPServer>("TZnHTTPServer"),
      ZnComponentClass<TZnIdentServer>("TZnIdentServer"),
      ZnComponentClass<TZnIMAP4Server>("TZnIMAP4Server"),
      ZnComponentClass<TZnIRCServer>("TZnIRCServer"),
      ZnComponentClass<TZnMappedFTP>("TZnMappedFTP"),
      ZnComponentClass<TZnMappedPOP3>("TZnMappedPOP3"),
      ZnComponentClass<TZnMappedPortTCP>("TZnMappedPortTCP"),
      ZnComponentClass<TZnMappedPortUDP>("TZnMappedPortUDP"),
      ZnComponentClass<TZnMappedTelnet>("TZnMappedTelnet"),
      ZnComponentClass<TZnNNTPServer>("TZnNNTPServer"),
      ZnComponentClass<TZnPOP3Server>("TZnPOP3Server"),
      ZnComponentClass<TZnQOTDServer>("TZnQOTDServer"),
      ZnComponentClass<TZnQotdUDPServer>("TZnQotdUDPServer"),
      ZnComponentClass<TZnRexecServer>("TZnRexecServer"),
      ZnComponentClass<TZnRSHServer>("TZnRSHServer"),
      ZnComponentClass<TZnSMTPServer>("TZnSMTPServer"),
      ZnComponentClass<TZnSocksServer>("TZnSocksServer"),
      ZnComponentClass<TZnSyslogServer>("TZnSyslogServer"),
      ZnComponentClass<TZnSystatServer>("TZnSystatServer"),
      ZnComponentClass<TZnSystatUDPServer>("TZnSystatUDPServer"),
      ZnComponentClass<TZnTelnetServer>("TZnTelnetServer"),
      ZnComponentClass<TZnTimeServer>("TZnTimeServer"),
      ZnComponentClass<TZnTimeUDPServer>("TZnTimeUDPServer"),
      ZnComponentClass<TZnTrivialFTPServer>("TZnTrivialFTPServer"),
      ZnComponentClass<TZnUnixTimeServer>("TZnUnixTimeServer"),
      ZnComponentClass<TZnUnixTimeUDPServer>("TZnUnixTimeUDPServer"),
      ZnComponentClass<TZnWhoIsServer>("TZnWhoIsServer")});
  // Just the two server intercepts are added here. The connection intercept, the throttler and the
  // log classes for the same page constant come from ZnRegisterCore, where TZnLogEvent and
  // TZnLogFile are different classes from the two named here in spite of the similar endings.
  ARegistry.RegisterComponents(RSRegZarnIntercepts, {
      ZnComponentClass<TZnServerInterceptLogEvent>("TZnServerInterceptLogEvent"),
      ZnComponentClass<TZnServerInterceptLogFile>("TZnServerInterceptLogFile")});
  // Both OpenSSL handlers, the one for servers and the socket one, depend on the single
  // ZnSSLIOHandlerOpenSSL header. The handlers that do not need OpenSSL are registered for this
  // page by ZnRegisterCore, so the core registration can be built without that header.
  ARegistry.RegisterComponents(RSRegZarnIOHandlers, {
      ZnComponentClass<TZnServerIOHandlerSSLOpenSSL>("TZnServerIOHandlerSSLOpenSSL"),
      ZnComponentClass<TZnSSLIOHandlerSocketOpenSSL>("TZnSSLIOHandlerSocketOpenSSL")});
  // A new mechanism belongs in this list and nowhere else, because no other call passes RSRegSASL.
  // TZnUserPassProvider shares the page although its name and header do not follow the TZnSASL
  // pattern of the other entries.
  ARegistry.RegisterComponents(RSRegSASL, {
      ZnComponentClass<TZnSASLAnonymous>("TZnSASLAnonymous"),
      ZnComponentClass<TZnSASLCRAMMD5>("TZnSASLCRAMMD5"),
      ZnComponentClass<TZnSASLExternal>("TZnSASLExternal"),
      ZnComponentClass<TZnSASLLogin>("TZnSASLLogin"),
      ZnComponentClass<TZnSASLOTP>("TZnSASLOTP"),
      ZnComponentClass<TZnSASLPlain>("TZnSASLPlain"),
      ZnComponentClass<TZnSASLSKey>("TZnSASLSKey"),
      ZnComponentClass<TZnUserPassProvider>("TZnUserPassProvider")});
  // Encoders and decoders are separate classes, so a coding that works both ways takes two
  // entries, as with TZnEncoderUUE and TZnDecoderUUE. Two MIME pairs are listed and are easy to
  // mix up: TZnEncoderMIME and TZnDecoderMIME come from the Foundation coder header, while
  // TZnMessageEncoderMIME and TZnMessageDecoderMIME come from the Mail one. Yenc has the message
  // pair only. TZnUserManager has no include of its own name.
  ARegistry.RegisterComponents(RSRegZarnMisc, {
      ZnComponentClass<TZnConnectThroughHttpProxy>("TZnConnectThroughHttpProxy"),
      ZnComponentClass<TZnCompressorZLibEx>("TZnCompressorZLibEx"),
      ZnComponentClass<TZnCookieManager>("TZnCookieManager"),
      ZnComponentClass<TZnEncoderMIME>("TZnEncoderMIME"),
      ZnComponentClass<TZnEncoderUUE>("TZnEncoderUUE"),
      ZnComponentClass<TZnEncoderXXE>("TZnEncoderXXE"),
      ZnComponentClass<TZnEncoderQuotedPrintable>("TZnEncoderQuotedPrintable"),
      ZnComponentClass<TZnDateTimeStamp>("TZnDateTimeStamp"),
      ZnComponentClass<TZnDecoderMIME>("TZnDecoderMIME"),
      ZnComponentClass<TZnDecoderUUE>("TZnDecoderUUE"),
      ZnComponentClass<TZnDecoderXXE>("TZnDecoderXXE"),
      ZnComponentClass<TZnDecoderQuotedPrintable>("TZnDecoderQuotedPrintable"),
      ZnComponentClass<TZnIPWatch>("TZnIPWatch"),
      ZnComponentClass<TZnIPAddrMon>("TZnIPAddrMon"),
      ZnComponentClass<TZnMailBox>("TZnMailBox"),
      ZnComponentClass<TZnMessage>("TZnMessage"),
      ZnComponentClass<TZnMessageDecoderMIME>("TZnMessageDecoderMIME"),
      ZnComponentClass<TZnMessageEncoderMIME>("TZnMessageEncoderMIME"),
      ZnComponentClass<TZnMessageDecoderYenc>("TZnMessageDecoderYenc"),
      ZnComponentClass<TZnMessageEncoderYenc>("TZnMessageEncoderYenc"),
      ZnComponentClass<TZnNetworkCalculator>("TZnNetworkCalculator"),
      ZnComponentClass<TZnSysLogMessage>("TZnSysLogMessage"),
      ZnComponentClass<TZnUserManager>("TZnUserManager"),
      ZnComponentClass<TZnVCard>("TZnVCard")});
}

}  // namespace Zarn::ZnRegister
