/*
 * Ties property editors to property types of particular components: the bindings editor to the
 * socket handles of TZnDNSServer, and one shared SASL editor class to the mechanism lists of the
 * SMTP, IMAP4, POP3 and DICT components.
 */
#include <Zarn/DesignTime/ZnDsnRegister.h>

#include <Zarn/DesignTime/ZnCoreDsnRegister.h>
#include <Zarn/DesignTime/ZnDsnSASLListEditor.h>
#include <Zarn/Protocols/Names/ZnDNSServer.h>
#include <Zarn/Protocols/LineServices/ZnDICT.h>
#include <Zarn/Protocols/Mail/ZnIMAP4.h>
#include <Zarn/Protocols/Mail/ZnPOP3.h>
#include <Zarn/Protocols/Mail/ZnSMTP.h>

namespace Zarn::ZnDsnRegister {

void Register(TZnDesignRegistry& ARegistry) {
  // The name server keeps bindings of its own for its UDP and TCP sides.
  ARegistry.RegisterPropertyEditor("TZnSocketHandles", ZnMatchClass<TZnDNSServer>("TZnDNSServer"), "",
                                   TZnPropertyEditorClass::Of<TZnPropEdBinding>("TZnPropEdBinding"));
  // TZnPropEdSASL finds the list through ListOf, which tests for these same four classes. A class
  // added here needs a branch there, or its Edit returns without opening anything.
  const auto LEditor = TZnPropertyEditorClass::Of<TZnPropEdSASL>("TZnPropEdSASL");
  ARegistry.RegisterPropertyEditor("TZnSASLEntries", ZnMatchClass<TZnSMTP>("TZnSMTP"), "", LEditor);
  ARegistry.RegisterPropertyEditor("TZnSASLEntries", ZnMatchClass<TZnIMAP4>("TZnIMAP4"), "", LEditor);
  ARegistry.RegisterPropertyEditor("TZnSASLEntries", ZnMatchClass<TZnPOP3>("TZnPOP3"), "", LEditor);
  ARegistry.RegisterPropertyEditor("TZnSASLEntries", ZnMatchClass<TZnDICT>("TZnDICT"), "", LEditor);
}

}  // namespace Zarn::ZnDsnRegister
