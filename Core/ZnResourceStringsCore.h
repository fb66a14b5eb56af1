/*
 * Supplies the fixed English message texts, thread names and log marks of the core as compile-time
 * string pointers. The inline constexpr form lets many sources include the header without
 * duplicate definitions. Texts holding %s or %d are patterns: the caller passes the values in the
 * order the specifiers stand, so a changed specifier has to be matched at each use. The other
 * texts are used as they stand, and a trailing space in one is deliberate content, as the
 * duplicate-code message shows.
 */
#pragma once
// Message texts of the core. Texts with specifiers are used through Format.
// Each area keeps its texts in its own section.

namespace Zarn {

// -- buffer, intercepts, logs and the I/O handler --
// Byte buffer
inline constexpr const char* RSTooMuchDataInBuffer = "Too much data in buffer.";
inline constexpr const char* RSNotEnoughDataInBuffer = "Not enough data in buffer.";
inline constexpr const char* RSBufferMissingTerminator = "Buffer terminator must be specified.";
inline constexpr const char* RSBufferInvalidStartPos = "Buffer start position is invalid.";
inline constexpr const char* RSBufferNoBytes = "No bytes in buffer.";
inline constexpr const char* RSBufferCapacityBelowSize = "Capacity cannot be smaller than Size";
// Intercepts and logs
inline constexpr const char* RSInterceptCircularLink = "%s: Circular links are not allowed";
inline constexpr const char* RSLogConnected = "Connected.";
inline constexpr const char* RSLogDisconnected = "Disconnected.";
// This prefix and the next two end in a space, so text joined directly after them stands apart:
// "Recv " followed by "abc" reads "Recv abc".
inline constexpr const char* RSLogRecv = "Recv ";
inline constexpr const char* RSLogSent = "Sent ";
inline constexpr const char* RSLogStat = "Stat ";
// The three marks are spelled in printable characters; none holds a real CR or LF, so writing one
// does not itself break the line.
inline constexpr const char* RSLogEOL = "<EOL>";
inline constexpr const char* RSLogCR = "<CR>";
inline constexpr const char* RSLogLF = "<LF>";
inline constexpr const char* RSLogFileAlreadyOpen = "Unable to set Filename while log file is open.";
// I/O handler
inline constexpr const char* RSReadLnMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr const char* RSObjectTypeNotSupported = "Object type not supported.";
inline constexpr const char* RSMaximumNumberOfCaptureLineExceeded = "Maximum number of line allowed exceeded";
inline constexpr const char* RSNoDataToRead = "No data to read.";
// The escaped quotes are part of the message: a.txt gives File "a.txt" not found.
inline constexpr const char* RSFileNotFound = "File \"%s\" not found";
inline constexpr const char* RSIOHandlerTypeNotInstalled = "No IOHandler of type %s is installed.";
inline constexpr const char* RSIOHandlerInvalidByteCount = "Invalid byte count %d received.";

// -- socket bindings, transparent proxies and the socket, stack and stream I/O handlers --
// Transparent proxies
inline constexpr const char* RSTransparentProxyCannotBind = "Transparent proxy cannot bind.";
inline constexpr const char* RSTransparentProxyCanNotSupportUDP = "UDP Not supported by this proxy.";
// Socket and stack I/O handlers
inline constexpr const char* RSConnectTimeout = "Connect timed out.";
// Differs from RSConnectionNotConnected ("Not connected.") in capitals and full stop, so code that
// compares message texts cannot treat the two as one.
inline constexpr const char* RSNotConnected = "Not Connected";
inline constexpr const char* RSReadTimeout = "Read Timeout";

// -- replies, TCP connection and client, simple server, SOCKS --
// Replies
inline constexpr const char* RSReplyInvalidCode = "Reply Code is not valid: %s";
// SetCode appends the code to this text instead of using Format: the trailing space separates
// them, as in "Reply already exists for 250". A %s added here would appear literally.
inline constexpr const char* RSReplyCodeAlreadyExists = "Reply already exists for ";
// This text and the next four fill the table in TZnRepliesRFC::UpdateText, indexed by the code's
// hundreds digit less one: 250 / 100 is 2, so index 1 gives "Ok". They are the last resort, used
// when the collection has lent no text; a code of 600 or more gets none of them.
inline constexpr const char* RSReplyRFCInformation = "Information";
inline constexpr const char* RSReplyRFCOk = "Ok";
inline constexpr const char* RSReplyRFCTemporaryError = "Temporary Error";
inline constexpr const char* RSReplyRFCPermanentError = "Permanent Error";
inline constexpr const char* RSReplyRFCUnknownInternalError = "Unknown Internal Error";
// TCP connection and client
inline constexpr const char* RSAlreadyConnected = "Already connected.";
inline constexpr const char* RSConnectionNotConnected = "Not connected.";
inline constexpr const char* RSCannotChangeConnectedIOHandler = "Cannot change a connected IOHandler.";
inline constexpr const char* RSCannotUseNonSocketIOHandler = "Cannot use a non-socket IOHandler.";
// The %d is the limit on lines. The text also states that the connection was closed, so it fits
// only where the caller closes it.
inline constexpr const char* RSReplyTooManyLines =
    "The reply ran past %d lines without its last line; the connection was closed.";
inline constexpr const char* RSUDPDatagramTooBig =
    "A datagram larger than the receive buffer of %d bytes arrived and was dropped.";
// SOCKS
inline constexpr const char* RSSocksUDPNotSupported = "UDP is not support in this SOCKS version.";
inline constexpr const char* RSSocksRequestFailed = "Request rejected or failed.";
inline constexpr const char* RSSocksRequestServerFailed = "Request rejected because SOCKS server cannot connect.";
inline constexpr const char* RSSocksRequestIdentFailed =
    "Request rejected because the client program and identd report different user-ids.";
inline constexpr const char* RSSocksUnknownError = "Unknown socks error.";
inline constexpr const char* RSSocksServerRespondError = "Socks server did not respond.";
inline constexpr const char* RSSocksAuthMethodError = "Invalid socks authentication method.";
inline constexpr const char* RSSocksAuthError = "Authentication error to socks server.";
inline constexpr const char* RSSocksServerGeneralError = "General SOCKS server failure.";
inline constexpr const char* RSSocksServerPermissionError = "Connection not allowed by ruleset.";
inline constexpr const char* RSSocksServerNetUnreachableError = "Network unreachable.";
inline constexpr const char* RSSocksServerHostUnreachableError = "Host unreachable.";
inline constexpr const char* RSSocksServerConnectionRefusedError = "Connection refused.";
inline constexpr const char* RSSocksServerTTLExpiredError = "TTL expired.";
inline constexpr const char* RSSocksServerCommandError = "Command not supported.";
inline constexpr const char* RSSocksServerAddressError = "Address type not supported.";
inline constexpr const char* RSSocksInvalidField = "The SOCKS %s is too long or holds a NUL character.";
// The two %d stand in a fixed order, the version received and then the one expected. Both are
// integers, so swapped arguments would still fit and reverse the meaning: 4 then 5 reads "version
// 4 where 5 was expected".
inline constexpr const char* RSSocksReplyVersionError =
    "The SOCKS server replied with version %d where %d was expected: it does not speak this SOCKS version.";

// -- threads, thread-safe values, notification, tasks, contexts, yarns, schedulers --
// Threads
inline constexpr const char* RSThreadTerminateAndWaitFor = "Cannot call TerminateAndWaitFor on FreeAndTerminate threads";
inline constexpr const char* RSUnassignedThreadName = "ZnThread (unknown)";
inline constexpr const char* RSMainThreadName = "Main";
inline constexpr const char* RSNotifyThreadName = "ZnNotify";
// Schedulers
inline constexpr const char* RSSchedulerThreadName = "%s User";
inline constexpr const char* RSSchedMaxThreadEx = "The maximum number of threads for this scheduler is exceeded.";
inline constexpr const char* RSThreadSchedulerThreadRequired = "Thread must be specified for the scheduler.";

// -- TCP server, listener threads, command handlers, command server and client --
// TCP server
inline constexpr const char* RSTCPServerSchedulerAlreadyActive = "Cannot change the scheduler while the server is Active.";
inline constexpr const char* RSTCPServerCannotPerformTaskWhileActive = "Cannot perform task while server is active.";
inline constexpr const char* RSTCPServerNoOnExecute = "You must have an OnExecute event.";
inline constexpr const char* RSTCPServerNoExecuteSpecified = "No execute handler found.";
inline constexpr const char* RSTCPServerTerminateThreadTimeout = "Terminate Thread Timeout";
inline constexpr const char* RSTCPServerUnknownException = "Unknown exception";
// Takes a string and then an integer: "Web" and 2 give "Web Listener #2".
inline constexpr const char* RSTCPServerListenerThreadName = "%s Listener #%d";
// There is no space after %s, so the name runs straight on: "Web" gives "WebScheduler".
inline constexpr const char* RSTCPServerSchedulerName = "%sScheduler";
// Command handlers and the command server
inline constexpr const char* RSCmdTCPServerGreeting = "Welcome";
inline constexpr const char* RSCmdTCPServerHelpFollows = "Help follows";
inline constexpr const char* RSCmdTCPServerUnknownCommand = "Unknown Command";
inline constexpr const char* RSCmdTCPServerMaxConnections = "Too many connections. Try again later.";
// Has the same words as RSReplyRFCUnknownInternalError but is a separate constant, so rewording
// one leaves the other as it was.
inline constexpr const char* RSCmdTCPServerUnknownInternalError = "Unknown Internal Error";
inline constexpr const char* RSCmdTCPServerHelpCommand = "Help";
inline constexpr const char* RSCmdTCPServerHelpDescription = "Displays commands that the servers supports.";

// -- UDP, multicast, thread component --
// UDP
inline constexpr const char* RSUseProxyError = "You must use proxyOpen";
// Multicast
inline constexpr const char* RSIPMCastReceiveError0 = "IP Broadcast Receive Error = 0.";
inline constexpr const char* RSIPMCastInvalidMulticastAddress =
    "The supplied IP address is not a valid multicast address [224.0.0.0 to 239.255.255.255].";
inline constexpr const char* RSIPMCastNoBindings = "No bindings specified.";
// Thread component
inline constexpr const char* RSThreadComponentLoopAlreadyRunning =
    "Cannot set Loop property when the Thread is already running.";
// The property name is plain text here, as Loop is in the message above, so renaming either
// property does not update its message.
inline constexpr const char* RSThreadComponentThreadNameAlreadyRunning =
    "Cannot set ThreadName when the Thread is already running.";

}  // namespace Zarn
