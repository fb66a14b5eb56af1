/*
 * Holds the fixed English texts that protocol code raises, sends or shows, grouped by protocol.
 * The texts are of three kinds: complete ones, format patterns whose specifiers fix the number,
 * order and type of the arguments, and fragments whose outer blank shows where other text is
 * joined on. Changing a specifier therefore means changing the calls that use it, and trimming a
 * blank can run two words together. Each constant is an inline pointer to a string literal, so the
 * header can be included in many source files without duplicate definitions, and the text lasts
 * for the whole program.
 */
#pragma once
// Message texts of the protocol modules. Texts with specifiers are used through Format.
// Each area keeps its texts in its own section.

namespace Zarn {

// -- protocol helpers, dates, header list, MIME types, character sets --

// MIME table
inline constexpr const char* RSMIMEExtensionEmpty = "Extension is empty";
inline constexpr const char* RSMIMEMIMETypeEmpty = "Mimetype is empty";
inline constexpr const char* RSMIMEMIMEExtAlreadyExists = "Extension already exits";
// Header list: what would break a header block apart is refused
inline constexpr const char* RSHeaderInvalidName = "Invalid header name \"%s\"";
// Takes the header's name, not the refused value. CR LF followed by a blank or tab is the folding
// rule of mail-style headers: the next line continues the same value. A break without that blank
// would start a new header line, or end the header block if nothing follows it.
inline constexpr const char* RSHeaderInvalidValue =
    "Invalid value of header %s: a line break must be CR LF followed by a blank or tab, and NUL is not allowed";
// Files
inline constexpr const char* RSCannotCreateUniqueFile = "Cannot create a unique file %s: %s";

// -- coders, digests, one-time passwords, date-time stamp --

// Coders
inline constexpr const char* RSCoderNoDestination = "%s.Decode: no destination stream (call DecodeBegin first)";
// Takes the coder's name and then the requested byte count. The limit of 63 is written into the
// text, not passed in, so it has to be edited along with any change of the limit in the code that
// checks it.
inline constexpr const char* RSCoderLineTooLong = "%s.Encode: one line holds at most 63 bytes, %d were asked for";
// This and the next text take the expected length first and the received length second. Both
// arguments are integers, so swapping them would still format without complaint and simply report
// the wrong way round. The pair separates output that ran past the calculated size from output
// that fell short of it.
inline constexpr const char* RSEncoder3to4LengthExceeded = "TZnEncoder3to4.Encode: Calculated length exceeded (expected %d, received %d)";
inline constexpr const char* RSEncoder3to4LengthNotMet = "TZnEncoder3to4.Encode: Calculated length not met (expected %d, received %d)";
// BinHex 4 data is enclosed between two colons, and each end has its own text, so the message
// tells whether the start or the tail of the block was lost.
inline constexpr const char* RSBinHex4MissingStartColon =
    "Block passed to TZnDecoderBinHex4.Decode is missing a starting colon :";
inline constexpr const char* RSBinHex4MissingTerminatingColon =
    "Block passed to TZnDecoderBinHex4.Decode is missing a terminating colon :";
// A run-length marker repeats the byte decoded just before it. At the very start of the data there
// is no such byte, so the marker has no meaning there.
inline constexpr const char* RSBinHex4RunWithoutByte =
    "Block passed to TZnDecoderBinHex4.Decode has a run-length marker with no byte to repeat";
inline constexpr const char* RSBinHex4HeaderTooShort =
    "Block passed to TZnDecoderBinHex4.Decode is too short for its header (%d bytes)";
// Takes the fork's name and then its length. The length uses %u because it is an unsigned
// quantity: printed with %d, a 32-bit length of 3000000000 would show as -1294967296.
inline constexpr const char* RSBinHex4ForkTooShort =
    "Block passed to TZnDecoderBinHex4.Decode is too short for its %s fork of %u bytes";

// -- SASL mechanisms and list, server intercept logs, user accounts --

// SASL
inline constexpr const char* RSASLRequired = "Need SASL mechanisms to login with it!!";
// The palette page of the SASL mechanisms
inline constexpr const char* RSRegSASL = "Zarn SASL";
inline constexpr const char* RSUnassignedUserPassProv = "Unassigned UserPassProvider!";
inline constexpr const char* RSOTPUnknownMethod = "Unknown OTP method";
// Takes the received number and then the upper limit; the lower limit 0 is fixed in the text. The
// sequence number is the count of hash steps, so an upper bound also limits how much hashing a
// server can ask of the client.
inline constexpr const char* RSOTPSequenceNumberOutOfRange =
    "OTP sequence number %d from the server is outside 0..%d";

// -- TLS over OpenSSL --

inline constexpr const char* RSOSSLCouldNotLoadSSLLibrary = "Could not load SSL library.";
// Root certificate, own certificate and private key have separate texts, so a failed set-up shows
// which of the three files to look at. The key text mentions the password because an encrypted
// private key cannot be read without the right one.
inline constexpr const char* RSSSLLoadingRootCertError = "Could not load root certificate.";
inline constexpr const char* RSSSLLoadingCertError = "Could not load certificate.";
inline constexpr const char* RSSSLLoadingKeyError = "Could not load key, check password.";
inline constexpr const char* RSOSSLModeNotSet = "Mode has not been set.";
inline constexpr const char* RSSSLGetMethodError = "Error geting SSL method.";
inline constexpr const char* RSSSLCreatingContextError = "Error creating SSL context.";
inline constexpr const char* RSSSLSettingCipherError = "SetCipher failed.";
inline constexpr const char* RSSSLDataBindingError = "Error binding data to SSL socket.";
inline constexpr const char* RSSSLAcceptError = "Error accepting connection with SSL.";
inline constexpr const char* RSSSLConnectError = "Error connecting with SSL.";
// The quotes belong to the pattern, so the argument is passed without them.
inline constexpr const char* RSOSSLStatusString = "SSL status: \"%s\"";

// -- TLS I/O handlers and explicit TLS --

inline constexpr const char* RSOSSLUnexpectedEOF =
    "The connection ended without TLS close notify; the data may be incomplete.";
// The texts from here to the active-server one concern settings, not the connection itself. Two of
// them differ by side: a client is blocked while it is connected, a server while it is active.
inline constexpr const char* RSTLSSSLIOHandlerRequired = "SSL IOHandler is required for this setting";
inline constexpr const char* RSTLSSLCanNotSetWhileConnected = "This value can not be set while the client is connected.";
inline constexpr const char* RSTLSSSLCanNotSetWhileActive = "This value can not be set while the server is active.";
inline constexpr const char* RSTLSSLSSLNotAvailable = "SSL is not available on this server.";
// Two forms of the same failure. This one stands alone for the case where no cause is known; the
// next one takes the cause as its argument and would end in a bare colon if that were empty.
inline constexpr const char* RSTLSSLHandShakeFailed = "The TLS handshake failed.";
inline constexpr const char* RSTLSSLHandShakeFailedReason = "The TLS handshake failed: %s";
inline constexpr const char* RSTLSSLSSLCmdFailed = "Start SSL negotiation command failed.";

// -- SOCKS server --

inline constexpr const char* RSSocksSvrNotSupported = "Not supported";
inline constexpr const char* RSSocksSvrInvalidLogin = "Invalid Login";
// ATYP is the SOCKS 5 field that tells whether an address is IPv4, IPv6 or a domain name. It also
// decides how many bytes the address takes, so with an unknown value the rest of the request
// cannot be parsed.
inline constexpr const char* RSSocksSvrWrongATYP = "Wrong SOCKS5-ATYP";
inline constexpr const char* RSSocksSvrWrongSocksVersion = "Wrong SOCKS-version";
inline constexpr const char* RSSocksSvrWrongSocksCommand = "Wrong SOCKS-Command";
inline constexpr const char* RSSocksSvrAccessDenied = "Access Denied";
inline constexpr const char* RSSocksSvrUnexpectedClose = "Unexpected Close.";
// Takes the limit, not the length received. A SOCKS 4 user id carries no length and ends at a NUL
// byte, so a reader needs a limit of its own to stop at when the NUL does not come.
inline constexpr const char* RSSocksSvrUserIdTooLong = "The SOCKS 4 user id is longer than %d bytes.";
// Takes the limit in bytes. With BIND the client waits for a peer to connect in, and until that
// happens anything the client sends has to be held, because there is nobody to pass it to.
inline constexpr const char* RSSocksSvrEarlyDataTooLong =
    "The client sent more than %d bytes before the BIND peer connected.";

// -- Syslog --

inline constexpr const char* RSInvalidSyslogPRI = "Invalid syslog message: incorrect PRI section";
// The rejected PRI arrives as a string because it may not be a number at all, and the quotes make
// an empty or blank value visible.
inline constexpr const char* RSInvalidSyslogPRINumber = "Invalid syslog message: incorrect PRI number \"%s\"";
inline constexpr const char* RSInvalidSyslogTimeStamp = "Invalid syslog message: incorrect timestamp \"%s\"";
// Blanks separate the fields of a syslog header, so a host name containing one would be read as
// two fields and shift everything after it. The argument is the rejected name.
inline constexpr const char* RSInvalidHostName =
    "Invalid host name. A SYSLOG host name cannot contain any space (\"%s\")+";
// The facility texts follow the order of the syslog facility codes, from 0 here to 23 for local7.
// A message's PRI is the facility times 8 plus the severity: 34 gives 34 / 8 = 4, the first
// security text, and the remainder 2, Critical. The largest valid PRI is 23 * 8 + 7 = 191.
inline constexpr const char* STR_SYSLOG_FACILITY_KERNEL = "kernel messages";
inline constexpr const char* STR_SYSLOG_FACILITY_USER = "user-level messages";
inline constexpr const char* STR_SYSLOG_FACILITY_MAIL = "mail system";
inline constexpr const char* STR_SYSLOG_FACILITY_SYS_DAEMON = "system daemons";
// Codes 4 and 10 both mean security messages, and 9 and 15 both mean the clock daemon. The numbers
// in brackets are all that tells the two texts of each pair apart.
inline constexpr const char* STR_SYSLOG_FACILITY_SECURITY1 = "security/authorization messages (1)";
inline constexpr const char* STR_SYSLOG_FACILITY_INTERNAL = "messages generated internally by syslogd";
inline constexpr const char* STR_SYSLOG_FACILITY_LPR = "line printer subsystem";
inline constexpr const char* STR_SYSLOG_FACILITY_NNTP = "network news subsystem";
inline constexpr const char* STR_SYSLOG_FACILITY_UUCP = "UUCP subsystem";
inline constexpr const char* STR_SYSLOG_FACILITY_CLOCK1 = "clock daemon (1)";
inline constexpr const char* STR_SYSLOG_FACILITY_SECURITY2 = "security/authorization messages (2)";
inline constexpr const char* STR_SYSLOG_FACILITY_FTP = "FTP daemon";
inline constexpr const char* STR_SYSLOG_FACILITY_NTP = "NTP subsystem";
inline constexpr const char* STR_SYSLOG_FACILITY_AUDIT = "log audit";
inline constexpr const char* STR_SYSLOG_FACILITY_ALERT = "log alert";
inline constexpr const char* STR_SYSLOG_FACILITY_CLOCK2 = "clock daemon (2)";
// The eight local facilities start at code 16, so local N has the code 16 + N; local 3, for
// example, is 19.
inline constexpr const char* STR_SYSLOG_FACILITY_LOCAL0 = "local use 0  (local0)";
inline constexpr const char* STR_SYSLOG_FACILITY_LOCAL1 = "local use 1  (local1)";
inline constexpr const char* STR_SYSLOG_FACILITY_LOCAL2 = "local use 2  (local2)";
inline constexpr const char* STR_SYSLOG_FACILITY_LOCAL3 = "local use 3  (local3)";
inline constexpr const char* STR_SYSLOG_FACILITY_LOCAL4 = "local use 4  (local4)";
inline constexpr const char* STR_SYSLOG_FACILITY_LOCAL5 = "local use 5  (local5)";
inline constexpr const char* STR_SYSLOG_FACILITY_LOCAL6 = "local use 6  (local6)";
inline constexpr const char* STR_SYSLOG_FACILITY_LOCAL7 = "local use 7  (local7)";
// For codes above 23, which have no facility of their own.
inline constexpr const char* STR_SYSLOG_FACILITY_UNKNOWN = "Unknown or illegale facility code";
// The severity texts run in code order from 0, the most urgent, to 7, debug, so a smaller number
// means a more serious event. A PRI of 165 leaves 165 - 20 * 8 = 5, which is Notice.
inline constexpr const char* STR_SYSLOG_SEVERITY_EMERGENCY = "Emergency: system is unusable";
inline constexpr const char* STR_SYSLOG_SEVERITY_ALERT = "Alert: action must be taken immediately";
inline constexpr const char* STR_SYSLOG_SEVERITY_CRITICAL = "Critical: critical conditions";
inline constexpr const char* STR_SYSLOG_SEVERITY_ERROR = "Error: error conditions";
inline constexpr const char* STR_SYSLOG_SEVERITY_WARNING = "Warning: warning conditions";
inline constexpr const char* STR_SYSLOG_SEVERITY_NOTICE = "Notice: normal but significant condition";
inline constexpr const char* STR_SYSLOG_SEVERITY_INFORMATIONAL = "Informational: informational messages";
inline constexpr const char* STR_SYSLOG_SEVERITY_DEBUG = "Debug: debug-level messages";
inline constexpr const char* STR_SYSLOG_SEVERITY_UNKNOWN = "Unknown or illegale security code";

// -- SNMP, network calculator, IP monitors --

inline constexpr const char* RSSNMPTrapValuesMissing = "A trap needs a value for every name: %d names, %d values";
inline constexpr const char* RSInvalidIPAddress = "The string %s does not translate into a valid IP.";
// 32 is the number of bits in an IPv4 address, so a binary value of any other length does not
// describe one.
inline constexpr const char* RSInvalidBinaryLength = "Invalid value length: Should be 32.";
inline constexpr const char* RSInvalidNetworkMask = "Invalid network mask.";
// Takes the number of addresses in the range. That number doubles with every host bit: a mask of
// 24 bits leaves 256 addresses, while one of 8 bits leaves 16777216.
inline constexpr const char* RSTooManyIPAddresses =
    "There is too many IP addresses in the specified range (%d) to be displayed at design time.";
// The angle brackets keep this placeholder from being taken for a real address or host name, in
// which they cannot occur.
inline constexpr const char* RSIPAddressUnknown = "<unknown>";

// -- Whois, Finger and Ident; Time and Daytime --

inline constexpr const char* RSQueryLineUnsafe = "The query contains CR, LF or NUL.";
inline constexpr const char* RSQueryAnswerTooLong = "The answer is longer than %d bytes.";
// This text stands for no answer at all, while the four after it match the four error kinds that
// an Ident server can report: invalid port, no user, hidden user and unknown error. Keeping it
// apart shows whether the server stayed silent or refused.
inline constexpr const char* RSIdentReplyTimeout =
    "Reply Timed Out:  The server did not return a response and the query has been abandoned";
inline constexpr const char* RSIdentInvalidPort =
    "Invalid Port:  The foreign or local port is not specified correctly or invalid";
inline constexpr const char* RSIdentNoUser = "No User:  Port pair is not used or not used by an identifiable user";
inline constexpr const char* RSIdentHiddenUser = "Hidden User:  Information was not returned at a user's request";
inline constexpr const char* RSIdentUnknownError =
    "Unknown or other error: Can not determine owner, other error, or the error can not be revealed.";

// -- FTP client --

inline constexpr const char* RSFTPFileAlreadyExists = "Destination file already exists.";
// The older PORT and PASV forms have room for four address bytes only, which an IPv6 address does
// not fit. The extended commands carry the address family or just the port, so such a connection
// depends on them.
inline constexpr const char* RSFTPMustUseExtWithIPv6 = "UseExtensionDataPort must be true for IPv6 connections.";
// This text and the next state the two conditions for NAT fast-tracking: extended data port
// commands and passive mode. In active mode the client would have to announce an address and port
// of its own inside the control connection.
inline constexpr const char* RSFTPMustUseExtWithNATFastTrack = "UseExtensionDataPort must be true for NAT fasttracking.";
inline constexpr const char* RSFTPPassiveMustBeTrueWithNATFT = "Can not use active transfers with NAT fastracking.";
// The port is passed as text, so the message can show exactly what the server sent even when it is
// not a number.
inline constexpr const char* RSFTPServerSentInvalidPort = "Server sent invalid port number (%s)";
inline constexpr const char* RSFTPOnCustomFTPProxyReq = "OnCustomFTPProxy required but not assigned";
inline constexpr const char* RSFTPWrongIOHandler = "IOHandler is of wrong type.";
inline constexpr const char* RSFTPFileNameCanNotBeEmpty = "The destination filename can not be empty";
// Together with the next texts this spells out an order: encryption has to be there first, data
// port protection is chosen while the control connection is still encrypted, and CCC, which turns
// that connection back to clear text, comes last.
inline constexpr const char* RSFTPNoDataPortProtectionAfterCCC = "Can not set DataPortProtection after CCC issued.";
inline constexpr const char* RSFTPNoDataPortProtectionWOEncryption =
    "Can not set DataPortProtection with unencrypted connections.";
inline constexpr const char* RSFTPNoCCCWOEncryption = "Can not set CCC without encyption.";
inline constexpr const char* RSFTPNoAUTHWOSSL = "Can not set AUTH without SSL.";
inline constexpr const char* RSFTPNoAUTHCon = "Can not set AUTH while connected.";
// A command ends at its line break, so an argument with CR or LF in it would be sent as more than
// one command.
inline constexpr const char* RSFTPCmdArgumentUnsafe = "Command argument contains CR, LF or NUL.";
inline constexpr const char* RSFTPOTPCountOutOfRange = "One-time password count out of range (%d).";
// The status texts report progress. The one for an aborted transfer has the same wording as the
// constant after it, so code has to tell the two cases apart by something other than the text.
inline constexpr const char* RSFTPStatusReady = "Connection established";
inline constexpr const char* RSFTPStatusStartTransfer = "Starting FTP transfer";
inline constexpr const char* RSFTPStatusDoneTransfer = "Transfer complete";
inline constexpr const char* RSFTPStatusAbortTransfer = "Transfer aborted";
inline constexpr const char* RSFTPTransferAborted = "Transfer aborted";
inline constexpr const char* RSFTPListingTooLarge = "Directory listing exceeds %d bytes.";
// The site-to-site texts list what has to hold when two servers exchange data directly and the
// client only steers them: the same network protocol, the same transfer mode and no fast-tracked
// connection. One server is given the other's address, so both must be able to use the same kind.
inline constexpr const char* RSFTPSToSNATFastTrack =
    "No Site to Site transfers are permitted with a FTP NAT fastracked connection.";
inline constexpr const char* RSFTPSToSIPProtoMustBeSame = "Transport protocols must be the same.";
inline constexpr const char* RSFTPSToSTransModesMustBeSame = "Transfer modes must be the same.";
inline constexpr const char* RSFTPSToSNoDataProtection = "Can't use dataprotection on site to site transfer.";
// With TLS on a direct transfer, one of the two servers has to take the client's part in the
// handshake, which servers normally do not do. SSCN is the command that switches it.
inline constexpr const char* RSFTPSToSBothMostSupportSSCN = "SSCN is not supported on both servers.";

// -- Mail: addresses, message coders, the message model --

inline constexpr const char* RSEMailSymbolOutsideAddress = "@ Outside address";
inline constexpr const char* RSEMailAddressUnsafe = "E-mail address contains CR, LF or NUL.";
inline constexpr const char* RSMessageDecoderNotFound = "Message decoder not found";
inline constexpr const char* RSMessageEncoderNotFound = "Message encoder not found";
inline constexpr const char* RSTZnMessagePartCreate = "TZnMessagePart can not be created.  Use descendant classes. ";
inline constexpr const char* RSZnMessageCannotLoad = "Cannot load message from file %s";
inline constexpr const char* RSTZnMessageErrorSavingAttachment = "Error saving attachment.";
inline constexpr const char* RSTZnMessageErrorAttachmentBlocked = "Attachment %s is blocked.";
inline constexpr const char* RSTZnMessageTempDirectoryMissing = "Attachment temporary directory %s is not a folder.";
// Takes the whole offending line, unlike the similar header text above, which names only the
// header. The folding rule is the same: a break has to be followed by a blank or tab, or the
// remainder becomes a header line of its own.
inline constexpr const char* RSTZnMessageExtraHeaderInvalid =
    "Invalid extra header line \"%s\": a line break must be CR LF followed by a blank or tab, and NUL is not allowed";
inline constexpr const char* RSMsgClientEncodingText = "Encoding text";
inline constexpr const char* RSMsgClientEncodingAttachment = "Encoding attachment";
// Parts and an encoding for the whole message exclude each other: in a multipart message each part
// states its own encoding, and the boundaries between the parts have to stay readable.
inline constexpr const char* RSMsgClientInvalidForTransferEncoding =
    "Message parts cannot be used in a message which has a ContentTransferEncoding value.";
inline constexpr const char* RSMsgClientUnkownMessagePartType = "Unknown Message Part Type.";
// The preamble stands ahead of the first boundary of a multipart message. Mail programs that
// understand MIME skip it, so only a reader whose program does not will see it. It becomes part of
// the message, so an edit changes what is sent.
inline constexpr const char* RSMsgClientMIMEPreamble = "This is a multi-part message in MIME format";
// Stricter than the rule for extra headers: a folded line break is refused here as well, so a
// part's header value has to be a single line.
inline constexpr const char* RSMsgClientPartHeaderUnsafe = "Message part header value contains CR, LF or NUL.";
inline constexpr const char* RSUnrecognizedUUEEncodingScheme = "Unrecognized UUE encoding scheme.";
// The yEnc texts go from general to specific. A yEnc trailer states the size and can also state a
// CRC of the decoded data: a wrong size points to lost or added bytes, and a wrong CRC also
// catches altered bytes when the size still agrees.
inline constexpr const char* RSYencFileCorrupted = "File corrupted.";
inline constexpr const char* RSYencInvalidSize = "Invalid Size";
inline constexpr const char* RSYencInvalidCRC = "Invalid CRC";

// -- POP3: reply, client, server --

inline constexpr const char* RSPOP3ReplyInvalidEnhancedCode = "Invalid Enhanced Code: ";
// APOP sends a digest made from the password and the timestamp in the server's greeting. If the
// greeting has no timestamp there is nothing to compute the digest from, so its absence counts as
// no support.
inline constexpr const char* RSPOP3ServerDoNotSupportAPOP = "Server do not support APOP (no timestamp)";
inline constexpr const char* RSPOP3SASLLoginFailed = "No SASL mechanism was accepted";
inline constexpr const char* RSPOP3SvrWelcome = "Welcome to Zarn POP3 Server";
inline constexpr const char* RSPOP3SvrUnknownCommand = "Sorry, Unknown Command";
// The blank at the end leaves room for what follows on the same line. An APOP client takes its
// timestamp from the greeting, and without the blank it would run into the word before it.
inline constexpr const char* RSPOP3SvrWelcomeAPOP = "Welcome ";
inline constexpr const char* RSPOP3SvrPasswordRequired = "Password required";
inline constexpr const char* RSPOP3SvrLoginOk = "Login OK";
inline constexpr const char* RSPOP3SvrLoginFailed = "Login failed";
inline constexpr const char* RSPOP3SvrInvalidSyntax = "Invalid Syntax";
inline constexpr const char* RSPOP3SvrWrongState = "Wrong State";
inline constexpr const char* RSPOP3SvrBeginTLSNegotiation = "Begin TLS negotiation";
inline constexpr const char* RSPOP3SvrNotPermittedWithTLS = "Command not permitted when TLS active";
inline constexpr const char* RSPOP3SvrNotInThisState = "Command not permitted in this state";
// Opens a reply of several lines; the capabilities follow on lines of their own, so this text
// holds none of them.
inline constexpr const char* RSPOP3SvrCapaList = "Capability list follows";
inline constexpr const char* RSPOP3SvrClosingConnection = "Closing Connection Channel.";
inline constexpr const char* RSPOP3SvrNoop = "NOOP";
inline constexpr const char* RSPOP3SvrReset = "Reset";
inline constexpr const char* RSPOP3SvrMustUseSTLS = "Must use STLS";
inline constexpr const char* RSPOP3SvrLoginFirst = "Please login first";
// Takes the command that was received, which tells the log reader which one has no handler.
inline constexpr const char* RSPOP3SvrNotHandled = "Command Not Handled: %s";
inline constexpr const char* RSPOP3SvrInvalidNumber = "Invalid message number";
// Implicit TLS starts with the first byte of the connection, before any POP3 command could switch
// it on. The I/O handler itself therefore has to be able to do TLS, and a plain one cannot be
// upgraded later in this mode.
inline constexpr const char* RSPOP3SvrImplicitTLSRequiresSSL =
    "Implicit POP3 requires that IOHandler be set to a TZnServerIOHandlerSSLBase.";

// -- IMAP4 server --

inline constexpr const char* RSIMAP4SvrOkCompleted = "OK Completed";
inline constexpr const char* RSIMAP4SvrWrongConnectionState = "Wrong connection state";
inline constexpr const char* RSIMAP4SvrOpenedReadOnly = "Mailbox was opened read-only";
inline constexpr const char* RSIMAP4SvrUnsupportedCommand = "Unsupported command";
inline constexpr const char* RSIMAP4SvrIncorrectNumberOfParameters = "Incorrect number of parameters";
inline constexpr const char* RSIMAP4SvrUnassignedProcedure = "Server internal error: unassigned procedure";
inline constexpr const char* RSIMAP4SvrMustUseTLS = "Must issue a STARTTLS command first";
// The greetings and the BYE lines start with an asterisk, the IMAP mark for a line that answers no
// particular command, so they are sent without a tag. This shorter greeting names neither product
// nor version; the next one ends in a blank, ready for the version number.
inline constexpr const char* RSIMAP4SvrGreetingSafer = "* OK";
inline constexpr const char* RSIMAP4SvrGreeting = "* OK Zarn IMAP server version ";
inline constexpr const char* RSIMAP4SvrBye = "* BYE May your God go with you.";
inline constexpr const char* RSIMAP4SvrTooManyConnections = "* BYE Too many connections. Try again later.";
inline constexpr const char* RSIMAP4SvrBeginTLS = "Begin TLS negotiation now";
inline constexpr const char* RSIMAP4SvrNotPermittedWithTLS = "Command not permitted when TLS active";
inline constexpr const char* RSIMAP4SvrUnknownCommand = "Unknown command";
inline constexpr const char* RSIMAP4SvrWelcome = "Welcome";
// The plus sign tells the client to go on. An IMAP client that announces a literal with its byte
// count waits for such a line before sending the bytes, so without it both sides would wait for
// each other.
inline constexpr const char* RSIMAP4SvrContinuation = "+ Ready for literal data";
inline constexpr const char* RSIMAP4SvrUnknownUsername = "Unknown username";
inline constexpr const char* RSIMAP4SvrIncorrectPassword = "Incorrect password";
inline constexpr const char* RSIMAP4SvrMailboxInvalid = "Mailbox parameter is invalid.";
// Commands with two mailbox names need to say which of them was bad, hence a first and a second
// form next to the plain one.
inline constexpr const char* RSIMAP4SvrFirstMailboxInvalid = "First mailbox parameter is invalid.";
inline constexpr const char* RSIMAP4SvrSecondMailboxInvalid = "Second mailbox parameter is invalid.";
inline constexpr const char* RSIMAP4SvrMailboxExists = "Mailbox already exists.";
inline constexpr const char* RSIMAP4SvrMailboxNotExist = "Mailbox does not exist.";
inline constexpr const char* RSIMAP4SvrMailboxInUse = "Mailbox is in use.";
// Renaming makes two opposite demands: the old name has to exist and the new one must not. Each
// has its own text, so the client knows which name to correct.
inline constexpr const char* RSIMAP4SvrRenameSourceNotExist = "Mailbox to be renamed does not exist.";
inline constexpr const char* RSIMAP4SvrRenameDestExists = "Destination mailbox already exists.";
inline constexpr const char* RSIMAP4SvrCreateFailed = "Create failed";
inline constexpr const char* RSIMAP4SvrDeleteFailed = "Delete failed";
inline constexpr const char* RSIMAP4SvrRenameFailed = "Rename failed";
inline constexpr const char* RSIMAP4SvrListFailed = "List failed";
inline constexpr const char* RSIMAP4SvrListWildcard = "Parameter not supported, 2nd (last) parameter must be *";
// A fragment: the rejected parameter is added after the blank at the end, not through a specifier.
inline constexpr const char* RSIMAP4SvrParamNotSupported = "Parameter not supported: ";
inline constexpr const char* RSIMAP4SvrFlagsInvalid = "Flags parameter is invalid.";
inline constexpr const char* RSIMAP4SvrAppendFailed = "Append failed";
// An implicit expunge is one that happens as part of another command, such as closing a mailbox,
// without the client asking for it by name. The separate text shows which of the two ways failed.
inline constexpr const char* RSIMAP4SvrImplicitExpungeFailed = "Implicit expunge failed for one or more messages";
inline constexpr const char* RSIMAP4SvrExpungeFailed = "Expunge failed for one or more messages";
inline constexpr const char* RSIMAP4SvrUnsupportedSearch = "Unsupported search method";
inline constexpr const char* RSIMAP4SvrHeaderFailed = "Failed to get message header";
inline constexpr const char* RSIMAP4SvrSizeFailed = "Failed to get message size";
inline constexpr const char* RSIMAP4SvrRawFailed = "Failed to get raw message";
inline constexpr const char* RSIMAP4SvrMessageSetSyntax = "Error in synthax of message set parameter";
inline constexpr const char* RSIMAP4SvrDataItemsInvalid = "Fetch data items parameter is invalid.";
// The message number is passed as text, not as an integer, so an argument taken straight from the
// client's command can be shown as it is.
inline constexpr const char* RSIMAP4SvrMessageNotExist = "Message number %s does not exist";
inline constexpr const char* RSIMAP4SvrFlagsSyntax = "Error in synthax of FLAGS parameter";
inline constexpr const char* RSIMAP4SvrFlagSetSyntax = "Error in synthax of flag set parameter";
// Like the general completion text, this one brings its own OK and needs only the tag in front.
inline constexpr const char* RSIMAP4SvrStoreCompleted = "OK STORE Completed";
inline constexpr const char* RSIMAP4SvrCopyFailed = "Copy failed for one or more messages";
inline constexpr const char* RSIMAP4SvrImplicitTLSRequiresSSL =
    "Implicit IMAP4 requires that IOHandler be set to a TZnServerIOHandlerSSLBase.";

// -- SMTP: reply, client, direct-delivery relay --

inline constexpr const char* RSSMTPReplyInvalidReplyStr = "Invalid Reply String.";
inline constexpr const char* RSSMTPReplyInvalidClass = "Invalid Reply Class.";
inline constexpr const char* RSSMTPSASLNotAccepted = "No SASL mechanism was accepted";
// Direct delivery has no fixed server. The host follows from the domain of each recipient through
// its MX records, so a host assigned beforehand would have no meaning.
inline constexpr const char* RSDirectSMTPCannotAssignHost =
    "Can not assign Host property, it is resolved by ZnDirectSMTP on the fly.";
inline constexpr const char* RSDirectSMTPInvalidEMail = "Invalid Email Address %s";
// Takes the domain, while the texts before and after it take the whole address. The three follow
// the course of a delivery: the address is parsed, its domain is looked up, and then a server is
// contacted.
inline constexpr const char* RSDirectSMTPNoMXRecords = "No MX records for the domain %s";
inline constexpr const char* RSDirectSMTPCannotConnect = "Can not connect to MX servers for address %s";

// -- SMTP server --

inline constexpr const char* RSSMTPSvrServerName = "Zarn SMTP Server";
inline constexpr const char* RSSMTPSvrWelcome = "Welcome to the ZARN SMTP Server";
inline constexpr const char* RSSMTPSvrCmdGeneralError = "Syntax Error";
inline constexpr const char* RSSMTPSvrInternalError = "Internal Error";
inline constexpr const char* RSSMTPSvrOk = "Ok";
inline constexpr const char* RSSMTPSvrQuit = "Signing Off";
// The bracketed words are for people to read and stand for real line ends: a message ends at a
// line that holds a single dot. They are not replaced by anything, so the text goes out as
// written.
inline constexpr const char* RSSMTPSvrStartData = "Start mail input; end with <CRLF>.<CRLF>";
inline constexpr const char* RSSMTPSvrReadyForTLS = "Ready to start TLS";
inline constexpr const char* RSSMTPSvrHello = "Hello %s";
inline constexpr const char* RSSMTPSvrHeloSyntax = "Syntax error in parameters or arguments";
inline constexpr const char* RSSMTPSvrBadSequence = "Bad sequence of commands";
inline constexpr const char* RSSMTPSvrMustUseTLS = "Must issue a STARTTLS command first";
inline constexpr const char* RSSMTPSvrAuthFailed = "Authentication Failed";
// Blanks at both ends make this a middle piece, to be placed between two other texts.
inline constexpr const char* RSSMTPSvrAuthWelcome = " welcome ";
inline constexpr const char* RSSMTPSvrNoHello = "Polite people say HELO";
inline constexpr const char* RSSMTPSvrInvalidSyntax = "Invalid Syntax";
inline constexpr const char* RSSMTPSvrParameterError = "Command parameter error! Example: rcpt to:<user@example.com>";
// This text and the ones after it that contain %s take the mail address or user concerned. The
// argument goes into the reply line, so a line break in it would split the reply.
inline constexpr const char* RSSMTPSvrAddressOk = "%s Address Okay";
inline constexpr const char* RSSMTPSvrNotPermitted = "%s Sender Not Permitted";
inline constexpr const char* RSSMTPSvrNoRelay = "We do not relay %s";
inline constexpr const char* RSSMTPSvrAddressError = "%s Address Error";
inline constexpr const char* RSSMTPSvrAddressWillForward = "User %s not local; no forwarding address";
// Takes two strings in this order: the user, then the address to try instead. The angle brackets
// around the second are part of the pattern, so the address is passed bare.
inline constexpr const char* RSSMTPSvrNotWillForward = "User %s not local; please try <%s>";
inline constexpr const char* RSSMTPSvrTooManyRecipients = "Too Many recipients.";
inline constexpr const char* RSSMTPSvrAccountDisabled = "%s Account Disabled";
inline constexpr const char* RSSMTPSvrExceededStorageAlloc = "Requested mail action aborted: exceeded storage allocation";
inline constexpr const char* RSSMTPSvrInsufficientSysStorage =
    "Requested action not taken: insufficient system storage ";
inline constexpr const char* RSSMTPSvrLocalProcessingError = "Local Processing Error";
// Begins with a blank because it is joined behind another text; used alone it would start with
// that blank.
inline constexpr const char* RSSMTPSvrTransactionFailed = " Transaction failed";
inline constexpr const char* RSSMTPSvrMessageTooLong = "Message length exceeds administrative limit";
inline constexpr const char* RSSMTPSvrCmdNotRecognized = "'%s': command not understood.";
inline constexpr const char* RSSMTPSvrNoRcptTo = "No OnRcptTo event";
// The words with a dollar sign are named placeholders, not Format specifiers, and are meant to be
// replaced by name. No placeholder is the beginning of another, so the order of the replacements
// does not matter. The fixed parts follow the layout of a Received header: from, by and with, in
// that order.
inline constexpr const char* RSSMTPSvrReceivedTemplate =
    "Received: from $hostname[$ipaddress] (helo=$helo) by $svrhostname[$svripaddress] with $protocol ($servername)";

// -- vCard reader --

inline constexpr const char* RSVCardInvalidDateField = "'%d' is not a valid date or time field";

// -- NNTP: client, server --

inline constexpr const char* RSNNTPConnectionRefused = "Connection explicitly refused by NNTP server.";
// The list that receives the result has to be created by the caller beforehand; this text is for
// the case where none was given.
inline constexpr const char* RSNNTPStringListNotInitialized = "Stringlist not initialized!";
// The five event texts name the event that supplies the data for a server command. With no handler
// assigned the server has no source for the answer, so the text tells the program's developer what
// to hook up.
inline constexpr const char* RSNNTPNoOnNewGroupsList = "No OnNewGroupsList event has been defined.";
inline constexpr const char* RSNNTPNoOnNewNewsList = "No OnNewNewsList event has been defined.";
inline constexpr const char* RSNNTPNoOnNewsgroupList = "No OnNewsgroupList event has been defined.";
inline constexpr const char* RSNNTPNoOnXHDREntry = "No OnXHDREntry event has been defined.";
inline constexpr const char* RSNNTPNoOnXOVER = "No OnXOVER event has been defined.";
inline constexpr const char* RSNNTPServerNotRecognized = "command not recognized";
inline constexpr const char* RSNNTPServerExceptionText = "Command not recognized";
inline constexpr const char* RSNNTPServerNoHelp = "No help available.";
// Invites the client to send the article and tells it how to finish: a line with a single dot.
inline constexpr const char* RSNNTPServerIHaveSend = "News to me!  <CRLF.CRLF> to end.";
inline constexpr const char* RSNNTPServerNotInGroup = "Not currently in newsgroup";
inline constexpr const char* RSNNTPServerExtensions = "Extensions supported:";
inline constexpr const char* RSNNTPSvrImplicitTLSRequiresSSL =
    "Implicit NNTP requires that IOHandler be set to a TZnSSLIOHandlerSocketBase.";

// -- DNS: wire helpers, zone records, the resolver --

inline constexpr const char* RSQueryInvalidQueryCount = "Invalid Query Count %d";
inline constexpr const char* RSQueryInvalidPacketSize = "Invalid Packet Size %d";
// Every size text takes the number of bytes actually received; the limit it is compared with is
// written into the words. A DNS header is 12 bytes long, and its first 4 hold the id and the flags
// with the response code, so a shorter packet cannot even report an error.
inline constexpr const char* RSQueryLessThanFour = "Received Packet is too small. Less than 4 bytes %d";
// Takes the id found in the reply. A DNS reply repeats the id of its query, so a different one
// means the packet does not answer the question that was asked.
inline constexpr const char* RSQueryInvalidHeaderID = "Invalid Header Id %d";
inline constexpr const char* RSQueryLessThanTwelve = "Received Packet is too small. Less than 12 bytes %d";
inline constexpr const char* RSQueryPackReceivedTooSmall = "Received Packet is too small. %d";
// These texts follow the DNS response codes in order, from 0 for no error to 5 for a refused
// query; the last text covers any other value. A code of 3 therefore means that the queried name
// does not exist.
inline constexpr const char* RSCodeNoError = "RCode NO Error";
inline constexpr const char* RSCodeQueryFormat = "DNS Server Reports Query Format Error";
inline constexpr const char* RSCodeQueryServer = "DNS Server Reports Query Server Error";
inline constexpr const char* RSCodeQueryName = "DNS Server Reports Query Name Error";
inline constexpr const char* RSCodeQueryNotImplemented = "DNS Server Reports Query Not Implemented Error";
inline constexpr const char* RSCodeQueryQueryRefused = "DNS Server Reports Query Refused Error";
inline constexpr const char* RSCodeQueryUnknownError = "Server Returned Unknown Error";
inline constexpr const char* RSDNSTimeout = "TimedOut";
inline constexpr const char* RSDNSCannotConnectToMaster = "Cannt connect to the Master server";
inline constexpr const char* RSDNSInvalidIPv6Address = "Invalid IP V6 Address. %s";
// An incremental transfer sends only the changes since a version the client already has. The
// serial number in the SOA record names that version, so without it the server has nothing to
// start from.
inline constexpr const char* RSDNSIXFRNeedsSOA =
    "You have to provide a TZnRR_SOA object with Serial number and Name to progress IXFR. %d";
// On the wire a label is stored behind one length byte whose top two bits are reserved, which
// leaves six bits and a maximum of 63. A length of 0 marks the end of the name, so an empty label
// inside a name cannot be written.
inline constexpr const char* RSDNSInvalidDomainName =
    "Invalid domain name \"%s\": labels hold 1 to 63 bytes and a name at most 255";
inline constexpr const char* RSDNSInvalidIPAddress = "Invalid IP address \"%s\" for an A record";
// Takes the name of the kind of text and then its length. Such a string is stored behind a single
// length byte, and 255 is the most that byte can express.
inline constexpr const char* RSDNSCharacterStringTooLong = "A %s text holds at most 255 bytes, %d were given";
// Takes the limit and then its unit, so one pattern serves several limits; 1000 and records give
// exceeds 1000 records. The unit has to be passed in the plural.
inline constexpr const char* RSDNSTransferTooLarge = "The zone transfer exceeds %d %s";

// -- Telnet --

inline constexpr const char* RSTelnetServerNotResponding = "server not responding";
inline constexpr const char* RSTelnetOnDataAvailableIsNil = "OnDataAvailable event is nil.";
inline constexpr const char* RSTelnetLoginMessage = "Zarn Telnet Server";
// The prompts end in a blank and hold no line break, so the user's typing appears on the same line
// behind the colon.
inline constexpr const char* RSTelnetUsernamePrompt = "Username: ";
inline constexpr const char* RSTelnetPasswordPrompt = "Password: ";
inline constexpr const char* RSTelnetInvalidLogin = "Invalid Login.";
inline constexpr const char* RSTelnetLoginAttemptsExceeded = "Allowed login attempts exceeded, good bye.";
inline constexpr const char* RSTelnetNoAuthenticationHandler = "No authentication handler has been specified.";

// -- IRC --

inline constexpr const char* RSIRCConnectFailed = "IRC Connect Failed";
// IRC ends each command at its line break, so a break inside an argument would begin another
// command. The wording names no protocol, so it fits other line-based commands as well.
inline constexpr const char* RSLineBreakInArgument = "Line break or NUL in a command argument";
inline constexpr const char* RSIRCTimeReply = "Local time is %s";
inline constexpr const char* RSIRCUnknownCommand = "command not recognized";

// -- HL7 --

inline constexpr const char* RSHL7Broken = "ZnHL7 is broken in Zarn 10 for the present";
// The argument is the name of the setting that was about to change. The similar text further down,
// for a component that is not working, instead takes a verb that fits after Attempt to.
inline constexpr const char* RSHL7NotWhileWorking = "You cannot set %s while the HL7 Component is working";
inline constexpr const char* RSHL7PortZero = "Attempt to use Port 0 for HL7 Communications";
inline constexpr const char* RSHL7TimeoutZero = "Attempt to configure TZnHL7 with a Timeout of 0";
inline constexpr const char* RSHL7QueueEmptyMessage = "Attempt to queue an empty message";
inline constexpr const char* RSHL7QueueZeroTimeout = "Attempt to queue a message with a 0 timeout";
inline constexpr const char* RSHL7EmptyReply = "Attempt to send an empty reply";
inline constexpr const char* RSHL7Unusable = "Interface is unusable due to failure to stop";
inline constexpr const char* RSHL7AlreadyStarted = "Interface was already started";
inline constexpr const char* RSHL7ModeNotSet = "Mode is not initialised";
// Each mode delivers messages through an event of its own: OnMessageArrive when asynchronous,
// OnMessageReceive when synchronous. A handler on the other mode's event does not satisfy the
// check that these two texts describe.
inline constexpr const char* RSHL7NoAsyncHandler =
    "Component is in Asynchronous mode but OnMessageArrive has not been hooked";
inline constexpr const char* RSHL7NoSyncHandler =
    "Component is in Synchronous mode but  OnMessageReceive has not been hooked";
inline constexpr const char* RSHL7InvalidPort = "Assigned Port value %d is invalid";
inline constexpr const char* RSHL7StatusStopped = "Stopped";
inline constexpr const char* RSHL7StatusNotConnected = "Not Connected";
inline constexpr const char* RSHL7StatusConnecting = "Connecting";
inline constexpr const char* RSHL7StatusConnected = "Connected";
// Takes the time of the next attempt and then the reason for it. Both are strings, so the time has
// to be turned into text first and a swapped order would go unnoticed.
inline constexpr const char* RSHL7StatusReconnect = "Reconnect at %s: %s";
inline constexpr const char* RSHL7FailedToStart = "Failed to Start: %s";
inline constexpr const char* RSHL7FailedToStop = "Failed to Stop: %s";
inline constexpr const char* RSHL7ThreadNotStopped = "Unable to stop client thread";
inline constexpr const char* RSHL7AlreadyStopped = "Interface was already stopped";
inline constexpr const char* RSHL7NotWorking = "Attempt to %s while the HL7 Component is not working";
inline constexpr const char* RSHL7NoServerConnection = "Server Connection not locatable when sending message";
inline constexpr const char* RSHL7StillWaiting = "You cannot send a message while you are still waiting for an answer";
inline constexpr const char* RSHL7UnknownModeMessage =
    "A message has been received but the commication mode is unknown";
inline constexpr const char* RSHL7UnexpectedMessage =
    "Unexpected message arrived to an interface that is not listening";
// The results fall into two kinds. No connection and no response are ordinary outcomes that a user
// can act on, while the texts that begin with Internal error stand for values that should not come
// out of a synchronous send.
inline constexpr const char* RSHL7ResultNone = "Internal error in ZnHL7: SynchronousSend returned srNone";
inline constexpr const char* RSHL7ResultNoConnection = "Not connected";
inline constexpr const char* RSHL7ResultSent = "Internal error in ZnHL7: SynchronousSend returned srSent";
inline constexpr const char* RSHL7ResultTimeout = "No response from remote system";
// Ends in a blank so that the unknown value can be added; the other result texts are complete.
inline constexpr const char* RSHL7ResultUnknown = "Internal error in ZnHL7: SynchronousSend returned an unknown value ";

// Paging, dictionary, gopher and printer clients and servers
inline constexpr const char* RSSNPPNoMultiLine = "TZnSNPP Mess command only supports single line Messages.";
inline constexpr const char* RSDICTCommandNotRecognized = "command not recognized";
inline constexpr const char* RSGopherServerNoProgramCode = "Error: No program code to return request!";
// Takes the reply and then the job id, both as strings.
inline constexpr const char* RSLPRError = "Reply %s on Job ID %s";

// -- Trivial file transfer and FSP --
inline constexpr const char* RSTFTPTimeout = "Timeout";
// Takes the sender's host and then its port, joined by a colon. In TFTP the port identifies the
// transfer, so a packet from the right host but another port belongs to a different one.
inline constexpr const char* RSTFTPUnexpectedOp = "Unexpected operation from %s:%d";
inline constexpr const char* RSTFTPUnsupportedTrxMode = "Unsupported transfer mode: \"%s\"";
inline constexpr const char* RSTFTPAccessDenied = "Access to %s denied";
inline constexpr const char* RSTFTPUnknownTransferID = "Unknown transfer ID";
// The block size is passed as text because TFTP options travel as strings, and a value that is no
// number can then be shown unchanged.
inline constexpr const char* RSTFTPBadBlockSize = "Unacceptable block size: %s";
inline constexpr const char* RSTFTPTooManyTransfers = "Too many transfers";
inline constexpr const char* RSTFTPTransferStopped = "Transfer stopped";
inline constexpr const char* RSFSPNotFound = "File Not Found";
inline constexpr const char* RSFSPPacketTooSmall = "Packet too small";
inline constexpr const char* RSFSPAborted = "Operation aborted";
// The time is in milliseconds: a wait of five seconds is passed as 5000.
inline constexpr const char* RSFSPTimeout = "No valid reply from the FSP server within %d ms";
inline constexpr const char* RSOSFileNameHLQTooLong = "High-level qualifier \"%s\" leaves no room for a data set name";


// -- FTP server --
inline constexpr const char* RSFTPDefaultGreeting = "Zarn FTP Server ready.";
// The arguments of these general replies are command names. Most texts here carry no numeric reply
// code, so the code that sends them has to supply it.
inline constexpr const char* RSFTPCmdNotImplemented = "\"%s\" Command not implemented.";
inline constexpr const char* RSFTPCmdSuccessful = "%s Command successful.";
inline constexpr const char* RSFTPCmdNotUnderstood = "'%s': command not understood.";
inline constexpr const char* RSFTPFileActionAborted = "Requested action aborted: local error in processing.";
inline constexpr const char* RSFTPFileActionCompleted = "Requested file action okay, completed.";
inline constexpr const char* RSFTPFileActionNotTaken = "Requested file action not taken.";
inline constexpr const char* RSFTPFileActionPending = "Requested file action pending further information.";
inline constexpr const char* RSFTPServiceNotAvailable = "Service not available, closing control connection.";
inline constexpr const char* RSFTPServiceReadyForNewUser = "Service ready for new user.";
inline constexpr const char* RSFTPUnknownCommand = "Unknown Command";
inline constexpr const char* RSFTPInvalidSITECommand = "Invalid SITE command.";
inline constexpr const char* RSFTPNotLoggedIn = "Not logged in.";
inline constexpr const char* RSFTPAnonymousUserOkay = "Anonymous login OK, send e-mail as password.";
inline constexpr const char* RSFTPAnonymousUserLogged = "Anonymous user logged in, proceed.";
// Login runs in steps: USER first, then the password, and for some servers an account. The text
// says that the name was taken and what is still missing; it does not mean that the user is logged
// in.
inline constexpr const char* RSFTPUserOkay = "User name okay, need password.";
inline constexpr const char* RSFTPUserLogged = "User logged in, proceed.";
inline constexpr const char* RSFTPNeedAccountForLogin = "Need account for login.";
inline constexpr const char* RSFTPLoginWithUserFirst = "Login with USER first.";
inline constexpr const char* RSFTPBadCmdSequence = "Bad sequence of commands.";
inline constexpr const char* RSFTPClosingConnection = "Goodbye.";
inline constexpr const char* RSFTPClientIDNoted = "Noted.";
inline constexpr const char* RSFTPCurrentDirectoryIs = "\"%s\" is working directory.";
inline constexpr const char* RSFTPInvalidParams = "Error in parameters to %s";
inline constexpr const char* RSFTPDateTimeChanged = "Date/time changed okay.";
inline constexpr const char* RSFTPPermissionDenied = "Permission denied.";
inline constexpr const char* RSFTPFileOperationSuccessful = "File Operation Successful";
// The blank in front shows that this continues another text. With the next two it forms the answer
// to one SITE command: the command's name, then either this failure or the closing part with its
// count, such as site attrib done, total 3 attributes changed. The count is passed as a string.
inline constexpr const char* RSFTPInvalidAttribute = " failed, invalid attribute.";
inline constexpr const char* RSFTPSiteAttrib = "site attrib";
inline constexpr const char* RSFTPSiteAttribDone = " done, total %s attributes changed.";
inline constexpr const char* RSFTPCHMODSuccessful = "CHMOD command successful.";
// The precision .3 fills up with zeros to three digits, so 22 prints as 022, the usual look of a
// file mask. The specifier prints decimal digits, so the value has to be one whose decimal digits
// already read as the octal mask; the plain mask value octal 022 would print as 018.
inline constexpr const char* RSFTPUMASKIs = "Current UMASK is %.3d";
// Takes the new mask first and the former one second, the reverse of the order in which they
// applied.
inline constexpr const char* RSFTPUMASKSet = "UMASK set to %.3d (was %.3d)";
// Its argument is one of the two words on and off that follow, so the sentence stays a single
// pattern for both states.
inline constexpr const char* RSFTPDirectoryStyle = "MSDOS-like directory output is %s";
inline constexpr const char* RSFTPOn = "on";
inline constexpr const char* RSFTPOff = "off";
inline constexpr const char* RSFTPSITECmdsSupported = "The following SITE commands are supported:";
inline constexpr const char* RSFTPPropertyCannotBeNegative = "Property can not be a negative number.";
inline constexpr const char* RSFTPBoundPortMinLess = "PASVBoundPortMin must be less than PASVBoundPortMax.";
inline constexpr const char* RSFTPBoundPortMaxGreater = "PASVBoundPortMax must be greater than PASVBoundPortMax.";
inline constexpr const char* RSFTPImplicitTLSRequiresSSL = "Implicit SSL requires that an SSL IOHandler be used.";
inline constexpr const char* RSFTPFileSystemPermissionDenied = "Permission Denied";
// FTP server: data connections, transfers, TLS and descriptions
inline constexpr const char* RSFTPDataConnClosed = "Closing data connection.";
inline constexpr const char* RSFTPDataConnClosedAbnormally = "Data connection closed abnormally.";
inline constexpr const char* RSFTPCantOpenData = "Can't open data connection.";
inline constexpr const char* RSFTPFileStatusOkay = "File status okay; about to open data connection.";
// Opening the data connection is announced before any data is sent on it. Directory listings go
// out as text, so this line and the next name ASCII mode whatever type is set for files.
inline constexpr const char* RSFTPDataConnToOpen = "Opening ASCII mode data connection for /bin/ls.";
inline constexpr const char* RSFTPDataConnNList = "Opening ASCII mode data connection for file list.";
inline constexpr const char* RSFTPFileUnique = "FILE: %s";
// EPSV ALL is the client's promise to use no other way of opening data connections from then on.
// The argument is the command that breaks it.
inline constexpr const char* RSFTPNotAfterEPSVAll = "%s not allowed after EPSV ALL";
inline constexpr const char* RSFTPPORTDisabled = "PORT/EPRT Command disabled.";
// The port range is part of the words, so a change to the checked range has to be repeated here.
inline constexpr const char* RSFTPPORTRange = "PORT/EPRT Command disabled for reserved port range (1-1024).";
// Requires the data port to belong to the host at the other end of the control connection. This
// also rules out direct transfers between two servers, where the announced address is that of the
// other server.
inline constexpr const char* RSFTPSameIPAddress =
    "Data port can only be used by the same IP address used by the control connection.";
inline constexpr const char* RSFTPNetProtNotSup = "Network protocol not supported, use %s";
// This text and the next end without a blank or specifier, so whatever names the accepted
// protocols has to bring its own separating blank.
inline constexpr const char* RSFTPNetProtMismatch = "Network protocol mismatch, use";
inline constexpr const char* RSFTPProtNotSup = "Protocol not supported, use";
inline constexpr const char* RSFTPInvalidPort = "Invalid port number";
inline constexpr const char* RSFTPInvalidIP = "Invalid IP Address";
// The argument is the address and port as six numbers with commas, the port split into two bytes:
// port 50000 ends in 195,80, because 195 * 256 + 80 = 50000. The parentheses are already in the
// pattern.
inline constexpr const char* RSFTPPassiveMode = "Entering Passive Mode (%s).";
// The extended form has the same parentheses but takes only the port between its delimiters, since
// the client goes on using the address it is already connected to.
inline constexpr const char* RSFTPExtendedPassiveMode = "Entering Extended Passive Mode (%s)";
inline constexpr const char* RSFTPEPSVAllEntered = " EPSV ALL sent, now only accepting EPSV connections";
inline constexpr const char* RSFTPAuthSSL = "AUTH Command OK. Initializing SSL";
inline constexpr const char* RSFTPAuthDataRequired = "AUTH Data required.";
inline constexpr const char* RSFTPNotAfterCCC = "Not permitted after CCC";
// PBSZ has to come before PROT. TLS does its own buffering, so 0 is the only size that makes
// sense, and a client asking for another is answered with the value really in force.
inline constexpr const char* RSFTPPBSZAuthDataRequired = "PBSZ Data Buffer Size required.";
inline constexpr const char* RSFTPPBSZZero = "PBSZ Command OK. Protection buffer size set to 0.";
inline constexpr const char* RSFTPPBSZOther = "PBSZ=0";
// PROT decides about the data connections only: Clear sends files unencrypted even if the commands
// are encrypted, Private encrypts both.
inline constexpr const char* RSFTPPROTClear = "PROT Command OK. Using Clear data connection";
inline constexpr const char* RSFTPPROTPrivate = "PROT Command OK. Using Private data connection";
inline constexpr const char* RSFTPPROTLevelNotSupported = "Requested PROT level not supported by mechanism.";
inline constexpr const char* RSFTPNotImplementedForParam = "Command not implemented for that parameter.";
inline constexpr const char* RSFTPCCCSwitched = "Command channel switched to clear-text.";
inline constexpr const char* RSFTPCCCNotPermitted = "Clear command channel is not permitted.";
// The two texts report which part the server plays in the TLS handshake of a data connection: the
// client's when SSCN is on, its normal server part when it is off.
inline constexpr const char* RSFTPSSCNOn = "SSCN:CLIENT METHOD";
inline constexpr const char* RSFTPSSCNOff = "SSCN:SERVER METHOD";
inline constexpr const char* RSFTPTypeSet = "Type set to %s.";
inline constexpr const char* RSFTPStructureSet = "Structure set to %s.";
inline constexpr const char* RSFTPModeSet = "Mode set to %s.";
inline constexpr const char* RSFTPModeNotSupported = "Unimplemented mode.";
inline constexpr const char* RSFTPNoOnListDirectory = "No OnListDirectory event found!";
// Explains the marks in the list of commands that follows it, so the code building the list has to
// use the same two signs, the asterisk and the plus.
inline constexpr const char* RSFTPHelpBegining = "The following commands are recognized (* => unimplemented, + => extension).";
inline constexpr const char* RSFTPHelpUnknownCommand = "Unknown command %s.";
inline constexpr const char* RSFTPEndOfStatus = "End of Status";
// Unlike its neighbours this text carries the reply code itself. The hyphen after 213 says that
// more lines follow, so a closing line with 213 and a blank has to end the reply.
inline constexpr const char* RSFTPStatusBegin = "213-%s";
inline constexpr const char* RSFTPOptionNotRecog = "Option not recognized.";
inline constexpr const char* RSFTPInvalidOps = "Invalid %s options";
inline constexpr const char* RSFTPMLSTOpts = "MLST OPTS %s";
// Opening line of the feature list; the matching end text further down closes it, and the features
// go on lines between the two.
inline constexpr const char* RSFTPFeatExtensions = "Extensions supported:";
inline constexpr const char* RSFTPFeatCompliance = "Compliance Level: 20020901 (IETF mlst-16)";
inline constexpr const char* RSFTPFeatEnd = "End of extentions.";
inline constexpr const char* RSFTPModeZEngine = "MODE Z ENGINE set to ZLIB.";
inline constexpr const char* RSFTPModeZLevel = "MODE Z LEVEL set to %d.";
inline constexpr const char* RSFTPModeZMethod = "MODE Z METHOD set to %d.";
// Reports a limit on commands that arrive while a transfer is still running and therefore have to
// wait; without one the waiting list could grow as long as the client keeps sending.
inline constexpr const char* RSFTPTransferQueueFull = "Too many commands during a transfer";

// Mapped ports
inline constexpr const char* RSMappedPortHostEmpty = "Host is empty";
inline constexpr const char* RSMappedPortTargetNotAllowed = "Target not allowed";
inline constexpr const char* RSMappedPOP3ProxyReady = "POP3 proxy ready";
// A mapped connection starts without a target server. The user name is what can tell the proxy
// where to connect, so until it arrives USER and QUIT are the only commands with a meaning.
inline constexpr const char* RSMappedPOP3UnknownCommand = "command must be either USER or QUIT";
inline constexpr const char* RSMappedPOP3SigningOff = "POP3 proxy signing off";
inline constexpr const char* RSMappedFTPCommandSuccessful = "%s Command successful.";
// The argument has the same six-number form as in the FTP server's reply. The proxy stands between
// the two sides, so the address given to the client has to be one where the proxy itself listens.
inline constexpr const char* RSMappedFTPPassiveMode = "Entering Passive Mode (%s).";
inline constexpr const char* RSMappedFTPIllegalPort = "Illegal PORT command.";
inline constexpr const char* RSMappedFTPIllegalEPRT = "Illegal EPRT command.";
// The proxy has to read the server's address and port out of the passive reply before it can link
// the data connections. If the reply has no address in it, the transfer cannot be set up.
inline constexpr const char* RSMappedFTPInvalidPasvReply = "The server's passive reply holds no address";
// Says expected peer, not just any: a connection from some other host does not count, and the wait
// goes on until the time is up.
inline constexpr const char* RSMappedFTPDataPeerTimeout = "No data connection came from the expected peer";

}  // namespace Zarn
