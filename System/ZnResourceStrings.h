/*
 * Holds the fixed message texts of the system layer as pointers to string literals. They are
 * constant-initialised and live for the whole run, so code that executes during start-up or
 * process exit can still use them. Some go straight to a raiser, as in TZnStack::Make; others are
 * templates whose %s and %d are filled first. The number, type and order of those specifiers form
 * a contract with the callers, so changing them means changing each call that fills the text.
 */
#pragma once
// Message texts of the system layer. Texts with specifiers are used through Format.

namespace Zarn {

// Exceptions
inline constexpr const char* RSNoEncodingSpecified = "No encoding specified.";
inline constexpr const char* RSToDoItemUndone = "To do item undone.";
inline constexpr const char* RSInvalidCharPosInCharIsInSet = "Invalid ACharPos in CharIsInSet.";
inline constexpr const char* RSInvalidCharPosInCharIsInEOF = "Invalid ACharPos in CharIsInEOF.";
// TZnStack::Make tests this condition first, so with no class set this text appears even when a
// stack already exists.
inline constexpr const char* RSStackClassUndefined = "Stack Class is undefined.";
// Raised by an explicit Make while GStack is set. IncUsage does not run into it, because it calls
// Make only when GStack is null and otherwise adopts the existing stack.
inline constexpr const char* RSStackAlreadyCreated = "Stack already created.";
inline constexpr const char* RSOnlyOneAntiFreeze = "Only one TZnAntiFreeze can exist per application.";
inline constexpr const char* RSConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* RSIndexOutOfBounds = "Index out of bounds.";
inline constexpr const char* RSPackageSizeTooBig = "Package Size Too Big.";
// Concerns datagrams: the rest of a short send cannot follow in a second call, since that would
// arrive as a separate datagram.
inline constexpr const char* RSNotAllBytesSent = "Not all bytes sent.";
inline constexpr const char* RSCouldNotBindSocket = "Could not bind socket. Address and port are already in use.";
// Takes two integers; 8000 and 8010 give "Can not bind in port range (8000 - 8010)".
inline constexpr const char* RSCannotBindRange = "Can not bind in port range (%d - %d)";
inline constexpr const char* RSInvalidPortRange = "Invalid Port Range (%d - %d)";
inline constexpr const char* RSCannotSetIPVersionWhenConnected = "Cannot change IPVersion when connected";
inline constexpr const char* RSCorruptServicesFile = "%s is corrupt.";
// The class name comes first and the integer second; swapping the arguments would mismatch both
// specifiers.
inline constexpr const char* RSEndOfStream = "End of stream: Class %s at %d";
inline constexpr const char* RSInvalidIPv6Address = "%s is not a valid IPv6 address";
inline constexpr const char* RSFailedTimeZoneInfo = "Failed attempting to retrieve time zone information.";

// Socket stack and component base (texts of the stack, its back end and the status events)
// -- stack texts below this line --
// Status texts of the components
inline constexpr const char* RSStatusResolving = "Resolving hostname %s.";
inline constexpr const char* RSStatusConnecting = "Connecting to %s.";
inline constexpr const char* RSStatusConnected = "Connected.";
inline constexpr const char* RSStatusDisconnecting = "Disconnecting.";
inline constexpr const char* RSStatusDisconnected = "Disconnected.";
// Passes a ready-made text through as an argument, so a percent sign inside it is not read as a
// specifier.
inline constexpr const char* RSStatusText = "%s";
// Socket stack
inline constexpr const char* RSStackError = "Socket Error # %d\r\n%s";
// Belongs to EZnStackSetSizeExceeded. In a list of 3 handles the valid indexes are 0 to 2, so
// index 3 leads here.
inline constexpr const char* RSStackSetSizeExceeded = "Set Size Exceeded.";
// Its exception class descends from EZnStackError, not EZnSocketError, so it carries no LastError
// and a handler for socket errors does not catch it.
inline constexpr const char* RSStackIPVersionUnsupported = "The requested IPVersion / Address family is not supported.";
inline constexpr const char* RSInvalidServiceName = "%s is not a valid service.";
inline constexpr const char* RSStackHostNotFound = "Host not found.";
// Socket error texts, by error number
inline constexpr const char* RSStackEINTR = "Interrupted system call.";
// The error texts from here on fill the %s of RSStackError, so they contain no specifiers of their
// own.
inline constexpr const char* RSStackEBADF = "Bad file number.";
inline constexpr const char* RSStackEACCES = "Access denied.";
inline constexpr const char* RSStackEFAULT = "Buffer fault.";
// Also the text for error 10022, which a wait on no handles without a time limit raises.
inline constexpr const char* RSStackEINVAL = "Invalid argument.";
inline constexpr const char* RSStackEMFILE = "Too many open files.";
// Number 10035 in the stack's own table, which callers compare with instead of the OS's errno
// value.
inline constexpr const char* RSStackEWOULDBLOCK = "Operation would block.";
inline constexpr const char* RSStackEINPROGRESS = "Operation now in progress.";
inline constexpr const char* RSStackEALREADY = "Operation already in progress.";
inline constexpr const char* RSStackENOTSOCK = "Socket operation on non-socket.";
inline constexpr const char* RSStackEDESTADDRREQ = "Destination address required.";
inline constexpr const char* RSStackEMSGSIZE = "Message too long.";
inline constexpr const char* RSStackEPROTOTYPE = "Protocol wrong type for socket.";
inline constexpr const char* RSStackENOPROTOOPT = "Bad protocol option.";
inline constexpr const char* RSStackEPROTONOSUPPORT = "Protocol not supported.";
inline constexpr const char* RSStackESOCKTNOSUPPORT = "Socket type not supported.";
inline constexpr const char* RSStackEOPNOTSUPP = "Operation not supported on socket.";
inline constexpr const char* RSStackEPFNOSUPPORT = "Protocol family not supported.";
inline constexpr const char* RSStackEAFNOSUPPORT = "Address family not supported by protocol family.";
inline constexpr const char* RSStackEADDRINUSE = "Address already in use.";
// Differs from the text above: the address is not one this host can use, rather than one already
// taken.
inline constexpr const char* RSStackEADDRNOTAVAIL = "Cannot assign requested address.";
inline constexpr const char* RSStackENETDOWN = "Network is down.";
inline constexpr const char* RSStackENETUNREACH = "Network is unreachable.";
inline constexpr const char* RSStackENETRESET = "Net dropped connection or reset.";
inline constexpr const char* RSStackECONNABORTED = "Software caused connection abort.";
// With error 10054 the full message is "Socket Error # 10054", CR LF, then this text.
inline constexpr const char* RSStackECONNRESET = "Connection reset by peer.";
inline constexpr const char* RSStackENOBUFS = "No buffer space available.";
inline constexpr const char* RSStackEISCONN = "Socket is already connected.";
inline constexpr const char* RSStackENOTCONN = "Socket is not connected.";
inline constexpr const char* RSStackESHUTDOWN = "Cannot send or receive after socket is closed.";
inline constexpr const char* RSStackETOOMANYREFS = "Too many references, cannot splice.";
inline constexpr const char* RSStackETIMEDOUT = "Connection timed out.";
inline constexpr const char* RSStackECONNREFUSED = "Connection refused.";
inline constexpr const char* RSStackELOOP = "Too many levels of symbolic links.";
inline constexpr const char* RSStackENAMETOOLONG = "File name too long.";
inline constexpr const char* RSStackEHOSTDOWN = "Host is down.";
inline constexpr const char* RSStackEHOSTUNREACH = "No route to host.";
inline constexpr const char* RSStackENOTEMPTY = "Directory not empty";
inline constexpr const char* RSStackTypeNotFound = "Service not found for this socket type.";
// A temporary failure, so the same lookup may succeed later, unlike the unrecoverable one below.
inline constexpr const char* RSStackTryAgain = "Name lookup failed for now (no name server answered); try again.";
inline constexpr const char* RSStackNoRecovery = "Name lookup failed (unrecoverable name server error).";
// The name exists but lacks the requested kind of address, for example an IPv6 lookup of a host
// that has only IPv4 addresses.
inline constexpr const char* RSStackNoData = "Valid name, no data record of the requested type.";

}  // namespace Zarn
