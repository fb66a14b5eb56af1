#pragma once
// Header text with characters outside printable ASCII as RFC 2047 encoded words
// ("=?charset?B?...?=" or "=?charset?Q?...?=") and back, the same for the display names of
// e-mail addresses, and the conversion between Shift_JIS text and ISO-2022-JP.
// All routines are plain functions without state; text is one byte per character.

#include <string>

#include <Zarn/Protocols/Mail/ZnEMailAddress.h>

namespace Zarn {

/// iso2022jp makes the encoder turn Shift_JIS text into ISO-2022-JP before encoding; the
/// other two values change nothing here.
enum TTransfer { bit7, bit8, iso2022jp };

/// Replaces every run of words holding a character below 32, above 126 or of Specials by
/// encoded words of at most 75 characters, folded with CR LF and a blank. HeaderEncoding
/// 'Q' (any case) writes the Q form, '8' passes the text through, any other letter writes
/// base64. When the text already reads as encoded words, "=" is encoded too, so that
/// decoding gives the text back. With the charset "UTF-8" no encoded word splits a
/// character.
std::string EncodeHeader(const std::string& Header, const std::string& Specials, char HeaderEncoding,
                         TTransfer TransferHeader, const std::string& MimeCharSet);
/// "name <address>", the name quoted or, when it holds a character outside printable
/// ASCII, encoded; the address alone when there is no name. With
/// AUseAddressForNameIfNameMissing an item without a name gets its address as its name
/// (the item is changed). An address holding CR, LF or NUL raises EZnEmailParseError.
std::string EncodeAddressItem(TZnEMailAddressItem* EmailAddr, char HeaderEncoding, TTransfer TransferHeader,
                              const std::string& MimeCharSet, bool AUseAddressForNameIfNameMissing = false);
/// EncodeAddressItem of every item, joined by ", ".
std::string EncodeAddress(TZnEMailAddressList* EmailAddr, char HeaderEncoding, TTransfer TransferHeader,
                          const std::string& MimeCharSet, bool AUseAddressForNameIfNameMissing = false);
/// The text with every encoded word of an ISO, WINDOWS, KOI8 or UTF-8 character set
/// replaced by its bytes (no character set is converted; ISO-2022-JP words become
/// Shift_JIS); whitespace between two decoded words is removed; NUL characters are removed.
/// Malformed words stay as they stand; nothing raises.
std::string DecodeHeader(const std::string& Header);
/// Replaces the item's Name by DecodeHeader of it.
void DecodeAddress(TZnEMailAddressItem* EMailAddr);
/// Parses AEMails into the list, then decodes every item's name.
void DecodeAddresses(const std::string& AEMails, TZnEMailAddressList* EMailAddr);

/// Shift_JIS to ISO-2022-JP (half-width katakana become full-width).
std::string Encode2022JP(const std::string& S);
/// ISO-2022-JP to Shift_JIS.
std::string Decode2022JP(const std::string& S);

}  // namespace Zarn
