#include <Zarn/Protocols/FileTransfer/ZnAllFTPListParsers.h>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseDOS.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseEmbedded.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseNovell.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseUnix.h>

namespace Zarn {

namespace {

template <class T>
const TZnFTPListBase* ParserOf() {
  return &FTPListParserOf<T>();
}

}  // namespace

const std::vector<TZnFTPListCatalogueRow>& FTPListCatalogue() {
  static const std::vector<TZnFTPListCatalogueRow> LRows = {
      {"NLIST", &ParserOf<TZnFTPLPNList>},
      {"MLST", &ParserOf<TZnFTPLPMList>},
      {"Xercom Micro RTOS", &ParserOf<TZnFTPLPXecomMicroRTOS>},
      {"Windows NT", &ParserOf<TZnFTPLPWindowsNT>},
      {"WinQVT/NET", &ParserOf<TZnFTPLPWinQVNet>},
      {"WfFTP", &ParserOf<TZnFTPLPWfFTP>},
      {"Wind River VxWorks", &ParserOf<TZnFTPLPVxWorks>},
      {"VSE:  Library", nullptr},
      {"VSE:  PowerQueue", nullptr},
      {"VSE:  Root Directory", nullptr},
      {"VSE:  Sublibrary", nullptr},
      {"VSE:  VSAM Catalog", nullptr},
      {"VSE:  VTOC", nullptr},
      {"VMS", nullptr},
      {"VM Virtual Reader", nullptr},
      {"VM/BFS", nullptr},
      {"VM/CMS", nullptr},
      {"Unix", &ParserOf<TZnFTPLPUnix>},
      {"Unitree", &ParserOf<TZnFTPLPUnitree>},
      {"Tandem NonStop Guardian", nullptr},
      {"TSX+", nullptr},
      {"TOPS20", nullptr},
      {"SuperTCP", &ParserOf<TZnFTPLPSuperTCP>},
      {"Stratus VOS", nullptr},
      {"CONNECT:Enterprise for UNIX", nullptr},
      {"CONNECT:Enterprise for UNIX$$", nullptr},
      {"CONNECT:Enterprise for UNIX ROOT", nullptr},
      {"Connect:Express for OS/390", nullptr},
      {"PC-NFSD", &ParserOf<TZnFTPLPPCNFSD>},
      {"OS/2", &ParserOf<TZnFTPLPOS2>},
      {"Novell Netware Print Services for Unix:  DOS Namespace", &ParserOf<TZnFTPLPNetwarePSUDos>},
      {"Novell Netware Print Services for Unix:  NFS Namespace", &ParserOf<TZnFTPLPNetwarePSUNFS>},
      {"Novell Netware", &ParserOf<TZnFTPLPNovellNetware>},
      {"NCSA for MACOS", &ParserOf<TZnFTPLPNCSAforMACOS>},
      {"NCSA for MS-DOS (CU/TCP)", &ParserOf<TZnFTPLPNCSAforDOS>},
      {"MUSIC/SP", nullptr},
      {"MicroWare OS-9", nullptr},
      {"MVS", nullptr},
      {"MVS:  Partitioned Data Set", nullptr},
      {"MVS:  JES Queue Interface 1", nullptr},
      {"MVS:  JES Queue Interface 2", nullptr},
      {"MPE/iX:  LISTF", nullptr},
      {"MPE/iX:  With POSIX", nullptr},
      {"KA9Q", &ParserOf<TZnFTPLPKA9Q>},
      {"Hellsoft", &ParserOf<TZnFTPLPHellSoft>},
      {"EPLF", &ParserOf<TZnFTPLPEPLF>},
      {"Distinct TCP/IP", &ParserOf<TZnFTPLPDistinctTCPIP>},
      {"Cisco IOS", &ParserOf<TZnFTPLPCiscoIOS>},
      {"NetManage Chameleon/Newt", &ParserOf<TZnFTPLPChameleonNewt>},
      {"Bull GCOS8", nullptr},
      {"Bull GCOS7", nullptr},
      {"AS400", nullptr},
      {"Unisys Clearpath", nullptr},
  };
  return LRows;
}

void RegisterAllFTPListParsers(TZnFTPRegParseList& AList) {
  const auto& LRows = FTPListCatalogue();
  for (size_t I = 2; I < LRows.size(); ++I)
    if (LRows[I].Parser != nullptr) AList.Add(LRows[I].Parser());
}

void UnregisterAllFTPListParsers(TZnFTPRegParseList& AList) {
  const auto& LRows = FTPListCatalogue();
  for (size_t I = LRows.size(); I-- > 2;)
    if (LRows[I].Parser != nullptr) AList.Remove(LRows[I].Parser());
}

}  // namespace Zarn
