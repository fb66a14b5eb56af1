/*
 * Builds the exception tree that lets a caller choose how widely to catch: one exact failure, a
 * family such as the SOCKS or TFTP errors, or everything through EZnException. A family's base has
 * to be declared before the classes derived from it, so the roots come first and the groups
 * follow. Changing a parent changes which existing handlers catch the class.
 */
#pragma once
// The core's exception classes. None adds members; each carries the family's raisers.
// The fixed texts they are raised with live beside the code that raises them.

#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnFiber, EZnException);
ZN_EXCEPTION_CLASS(EZnAlreadyConnected, EZnException);
ZN_EXCEPTION_CLASS(EZnClosedSocket, EZnException);
ZN_EXCEPTION_CLASS(EZnResponseError, EZnException);
// A line read that times out returns an empty string and sets a flag; it is the capture loop that
// turns the flag into this exception.
ZN_EXCEPTION_CLASS(EZnReadTimeout, EZnException);
// Raised only when the handler's action for long lines is maException; with maSplit the line is
// returned in pieces instead.
ZN_EXCEPTION_CLASS(EZnReadLnMaxLineLengthExceeded, EZnException);
ZN_EXCEPTION_CLASS(EZnPortRequired, EZnException);
ZN_EXCEPTION_CLASS(EZnHostRequired, EZnException);
ZN_EXCEPTION_CLASS(EZnTCPConnectionError, EZnException);
ZN_EXCEPTION_CLASS(EZnNotConnected, EZnException);
ZN_EXCEPTION_CLASS(EInvalidSyslogMessage, EZnException);
ZN_EXCEPTION_CLASS(EZnSSLProtocolReplyError, EZnException);
ZN_EXCEPTION_CLASS(EZnConnectTimeout, EZnException);
ZN_EXCEPTION_CLASS(EZnConnectException, EZnException);
// Shares no parent with the other proxy errors below EZnException, so a handler for EZnSocksError
// does not catch it.
ZN_EXCEPTION_CLASS(EZnTransparentProxyCantBind, EZnException);
ZN_EXCEPTION_CLASS(EZnHttpProxyError, EZnException);
ZN_EXCEPTION_CLASS(EZnSocksError, EZnException);
ZN_EXCEPTION_CLASS(EZnConnectionStateError, EZnException);
ZN_EXCEPTION_CLASS(EZnDnsResolverError, EZnException);
ZN_EXCEPTION_CLASS(EZnInvalidSocket, EZnException);
ZN_EXCEPTION_CLASS(EZnThreadMgrError, EZnException);
ZN_EXCEPTION_CLASS(EZnTFTPException, EZnException);
ZN_EXCEPTION_CLASS(EZnIcmpException, EZnException);
ZN_EXCEPTION_CLASS(EZnSetSizeExceeded, EZnException);
ZN_EXCEPTION_CLASS(EZnMessageException, EZnException);
ZN_EXCEPTION_CLASS(EZnSchedulerException, EZnException);
// With a limit of 3, three lines and then the delimiter pass; a fourth line raises this.
ZN_EXCEPTION_CLASS(EZnMaxCaptureLineExceeded, EZnException);

ZN_EXCEPTION_CLASS(EZnFiberFinished, EZnFiber);
ZN_EXCEPTION_CLASS(EZnFibersNotSupported, EZnFiber);

// Raised by a capture whose destination is neither a string list nor a stream. Like its siblings
// here, it is also caught by handlers for EZnTCPConnectionError.
ZN_EXCEPTION_CLASS(EZnObjectTypeNotSupported, EZnTCPConnectionError);
ZN_EXCEPTION_CLASS(EZnInterceptPropIsNil, EZnTCPConnectionError);
ZN_EXCEPTION_CLASS(EZnInterceptPropInvalid, EZnTCPConnectionError);
ZN_EXCEPTION_CLASS(EZnIOHandlerPropInvalid, EZnTCPConnectionError);
// Raised when a source stream being written out ends before the promised size, so it can report a
// local shortfall rather than a network fault.
ZN_EXCEPTION_CLASS(EZnNoDataToRead, EZnTCPConnectionError);
// Raised before the file is opened or anything is sent.
ZN_EXCEPTION_CLASS(EZnFileNotFound, EZnTCPConnectionError);

// Catching EZnSocksError covers this whole group.
ZN_EXCEPTION_CLASS(EZnSocksRequestFailed, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksRequestServerFailed, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksRequestIdentFailed, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksUnknownError, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksServerRespondError, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksAuthMethodError, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksAuthError, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksServerGeneralError, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksServerPermissionError, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksServerNetUnreachableError, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksServerHostUnreachableError, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksServerConnectionRefusedError, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksServerTTLExpiredError, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksServerCommandError, EZnSocksError);
ZN_EXCEPTION_CLASS(EZnSocksServerAddressError, EZnSocksError);

ZN_EXCEPTION_CLASS(EZnThreadClassNotSpecified, EZnThreadMgrError);

ZN_EXCEPTION_CLASS(EZnTFTPFileNotFound, EZnTFTPException);
ZN_EXCEPTION_CLASS(EZnTFTPAccessViolation, EZnTFTPException);
ZN_EXCEPTION_CLASS(EZnTFTPAllocationExceeded, EZnTFTPException);
ZN_EXCEPTION_CLASS(EZnTFTPIllegalOperation, EZnTFTPException);
ZN_EXCEPTION_CLASS(EZnTFTPUnknownTransferID, EZnTFTPException);
ZN_EXCEPTION_CLASS(EZnTFTPFileAlreadyExists, EZnTFTPException);
ZN_EXCEPTION_CLASS(EZnTFTPNoSuchUser, EZnTFTPException);
ZN_EXCEPTION_CLASS(EZnTFTPOptionNegotiationFailed, EZnTFTPException);

ZN_EXCEPTION_CLASS(EZnSchedulerMaxThreadsExceeded, EZnSchedulerException);

// The parent is not declared in this header but comes in through the includes; handlers for socket
// errors therefore catch failed lookups as well.
ZN_EXCEPTION_CLASS(EZnResolveError, EZnSocketError);
ZN_EXCEPTION_CLASS(EZnReverseResolveError, EZnSocketError);

}  // namespace Zarn
