#pragma once
// User-visible texts of the design-time modules: palette pages, the About verb and box,
// the bindings editor and the SASL list editor. Texts with specifiers are used through
// Format.

namespace Zarn {

// Palette pages, shared by the core and the protocol components
inline constexpr const char* RSRegZarnClients = "Zarn Clients";
inline constexpr const char* RSRegZarnServers = "Zarn Servers";
inline constexpr const char* RSRegZarnIOHandlers = "Zarn I/O Handlers";
inline constexpr const char* RSRegZarnIntercepts = "Zarn Intercepts";
inline constexpr const char* RSRegZarnMisc = "Zarn Misc";

// Package descriptions
inline constexpr const char* RSPackageCoreDescription = "Zarn 10 Core";
inline constexpr const char* RSPackageProtocolsDescription = "Zarn 10 Protocols";
inline constexpr const char* RSPackageSuperCoreDescription = "Zarn 10 SuperCore";

// About verb and about box
inline constexpr const char* RSAAboutMenuItemName = "About &Velmora (Zarn) %s...";
inline constexpr const char* RSAAboutBoxCompName = "Velmora (Zarn)";
inline constexpr const char* RSAAboutBoxVersion = "Version %s";
inline constexpr const char* RSAAboutFormCaption = "About";
inline constexpr const char* RSAAboutBoxPleaseVisit = "For the latest updates and information please visit:";

// Common buttons
inline constexpr const char* RSOk = "OK";
inline constexpr const char* RSCancel = "Cancel";

// Bindings editor
inline constexpr const char* RSBindingFormCaption = "Binding Editor";
inline constexpr const char* RSBindingNewCaption = "&New";
inline constexpr const char* RSBindingDeleteCaption = "&Delete";
inline constexpr const char* RSBindingHostnameLabel = "&IP Address";
inline constexpr const char* RSBindingPortLabel = "&Port";
inline constexpr const char* RSBindingIPVerLabel = "IP &Version";
inline constexpr const char* RSBindingIPV4Item = "IPv&4 (127.0.0.1)";
inline constexpr const char* RSBindingIPV6Item = "IPv&6 (::1)";
inline constexpr const char* RSBindingAny = "Any";

// SASL list editor
inline constexpr const char* RSADlgSLCaption = "Editing SASL List for %s";
inline constexpr const char* RSADlgSLAvailable = "&Available";
inline constexpr const char* RSADlgSLAssigned = "A&ssigned (tried in order listed)";
inline constexpr const char* RSADlgSLAdd = "Add";
inline constexpr const char* RSADlgSLRemove = "Remove";
inline constexpr const char* RSADlgSLMoveUp = "Move Up";
inline constexpr const char* RSADlgSLMoveDown = "Move Down";

}  // namespace Zarn
