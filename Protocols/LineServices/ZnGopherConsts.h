#pragma once
// The Gopher item types (RFC 1436 and the common additions) and the Gopher+ markers.

namespace Zarn {

inline constexpr char ZnGopherItemDocument = '0';
inline constexpr char ZnGopherItemDirectory = '1';
inline constexpr char ZnGopherItemCSO = '2';
inline constexpr char ZnGopherItemError = '3';
inline constexpr char ZnGopherItemBinHex = '4';
inline constexpr char ZnGopherItemBinDOS = '5';
inline constexpr char ZnGopherItemUUE = '6';
inline constexpr char ZnGopherItemSearch = '7';
inline constexpr char ZnGopherItemTelnet = '8';
inline constexpr char ZnGopherItemBinary = '9';
inline constexpr char ZnGopherItemRedundant = '+';
inline constexpr char ZnGopherItemTN3270 = 'T';
inline constexpr char ZnGopherItemGIF = 'g';
inline constexpr char ZnGopherItemImage = 'I';
inline constexpr char ZnGopherItemSound = 's';
inline constexpr char ZnGopherItemHTML = 'h';
inline constexpr char ZnGopherItemInfo = 'i';

/// The end of a menu or text document.
inline constexpr const char* ZnGopherEndOfDoc = ".";
/// Gopher+ request markers after the TAB: attributes of one item, and of a whole menu.
inline constexpr char ZnGopherPlusRequest = '+';
inline constexpr char ZnGopherPlusAttributes = '!';
inline constexpr char ZnGopherPlusMenuAttributes = '$';
/// The attribute line that starts an item of an extended menu.
inline constexpr const char* ZnGopherPlusInfo = "+INFO: ";

}  // namespace Zarn
