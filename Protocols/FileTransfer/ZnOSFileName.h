#pragma once
// Converters between Unix-style file names and the names other operating systems' file
// systems accept (for storing files on FTP servers that run on them), and back. Every
// function is stateless, takes text and returns new text and never touches the file system;
// only FileNameUnixToMVS raises, for a qualifier that leaves no room. Texts are single-byte;
// case changes touch only the ASCII letters. A converted name is never empty: where nothing
// of the name survives a target's rules, the target's fallback ("FILE", or "_" where the
// target's own rule names it) stands in its place. Leading dots (a Unix hidden file) are
// dropped for the NAME.EXT systems (VMS, MS-DOS, VM/CMS), whose name part may not be empty.

#include <string>

namespace Zarn {

/// NAME.EXT, both upper-case, at most 39 characters each, of A-Z, 0-9 and "_-$".
std::string FileNameUnixToVMS(const std::string& AUnixFileName);
/// The name before its ";version", lower-cased.
std::string FileNameVMSToUnix(const std::string& AVMSFileName);
/// An upper-case 8.3 name; a device name (CON, NUL, COM1, ...) gets a leading "_".
std::string FileNameUnixToMSDOS(const std::string& AUnixFileName);
std::string FileNameMSDOSToUnix(const std::string& AMSDOSFileName);
/// The name with the characters Windows forbids (control characters among them) made "_", without its trailing blanks and
/// dots ("_" when nothing is left), and a leading "_" when its base (the text before the
/// first dot) is a device name: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in any case.
std::string FileNameUnixToWin32(const std::string& AUnixFileName);
std::string FileNameWin32ToUnix(const std::string& AWin32FileName);
/// NAME.TYPE, upper-case, at most 8 characters each.
std::string FileNameUnixToVMCMS(const std::string& AUnixFileName);
std::string FileNameVMCMSToUnix(const std::string& AVMCMSFileName);
/// At most 15 upper-case characters, not beginning with a digit or one of "+-.%!" (those
/// are dropped from the front).
std::string FileNameUnixToMUSICSP(const std::string& AUnixFileName);
std::string FileNameMUSICSPToUnix(const std::string& AMUSICSPFileName);
/// A data set name of whole qualifiers of at most 8 characters, within 44 characters
/// together with AHLQ and its "."; with AQuoted the fully qualified name in single quotes.
/// A qualifier of 43 characters or more leaves no room: EZnException.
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
