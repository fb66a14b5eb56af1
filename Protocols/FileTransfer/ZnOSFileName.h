#pragma once
// Converters between Unix-style file names and the names other operating systems' file
// systems accept (for storing files on FTP servers that run on them), and back. Every
// function is stateless, takes text and returns new text, never raises and never touches
// the file system. Texts are single-byte; case changes touch only the ASCII letters.

#include <string>

namespace Zarn {

/// NAME.EXT, both upper-case, at most 39 characters each, of A-Z, 0-9 and "_-$".
std::string FileNameUnixToVMS(const std::string& AUnixFileName);
/// The name before its ";version", lower-cased.
std::string FileNameVMSToUnix(const std::string& AVMSFileName);
/// An upper-case 8.3 name.
std::string FileNameUnixToMSDOS(const std::string& AUnixFileName);
std::string FileNameMSDOSToUnix(const std::string& AMSDOSFileName);
/// The name with the characters Windows forbids made "_", and no trailing blank or ".".
std::string FileNameUnixToWin32(const std::string& AUnixFileName);
std::string FileNameWin32ToUnix(const std::string& AWin32FileName);
/// NAME.TYPE, upper-case, at most 8 characters each.
std::string FileNameUnixToVMCMS(const std::string& AUnixFileName);
std::string FileNameVMCMSToUnix(const std::string& AVMCMSFileName);
/// At most 15 upper-case characters, not beginning with a digit or one of "+-.%!".
std::string FileNameUnixToMUSICSP(const std::string& AUnixFileName);
std::string FileNameMUSICSPToUnix(const std::string& AMUSICSPFileName);
/// A data set name of qualifiers of at most 8 characters, within 43 characters together
/// with AHLQ; with AQuoted the fully qualified name in single quotes.
std::string FileNameUnixToMVS(const std::string& AUnixFileName, const std::string& AHLQ, bool AQuoted = true);
std::string FileNameMVSToUnix(const std::string& AMVSFileName);
/// NAME[.GROUP[.ACCOUNT]], each part upper-case, at most 8 characters, beginning with a
/// letter; the account only with a group.
std::string FileNameUnixToMPEiXTraditional(const std::string& AUnixFileName, const std::string& AGroupName = "",
                                           const std::string& AAcctName = "");
/// "/name" or "./name", at most 255 characters.
std::string FileNameUnixToMPEiXHFS(const std::string& AUnixFileName, bool AIsRoot = false);
/// At most 29 characters, beginning with a letter.
std::string FileNameUnixToOS9(const std::string& AUnixFileName);

}  // namespace Zarn
