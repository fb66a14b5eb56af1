/*
 * Holds the table of FTP listing parsers and moves its parsers into and out of a registry's list.
 * A row pairs an identifier with a function that yields the parser, so the table can be built
 * without touching a parser object. Registering walks the rows forwards and unregistering walks
 * them backwards, and both pass over the first two rows.
 */
#include <Zarn/Protocols/FileTransfer/ZnAllFTPListParsers.h>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseDOS.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseEmbedded.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFileExchange.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseHosts.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseIBMHost.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseMVS.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseMinicomputer.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseNovell.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseUnix.h>

namespace Zarn {

namespace {

// Turns the reference from FTPListParserOf into a pointer and gives each parser type a plain
// function whose address fits the Parser field of a row. The parser is asked for when that
// function is called, not when the table is made.
template <class T>
const TZnFTPListBase* ParserOf() {
  return &FTPListParserOf<T>();
}

}  // namespace

const std::vector<TZnFTPListCatalogueRow>& FTPListCatalogue() {
  // Built on the first call, so a caller that runs during static initialisation still finds it
  // complete. NLIST and MLST must keep places 0 and 1, because the loops below skip them by
  // position and not by name. Where two parsers would accept the same listing, the upper row wins,
  // so a new row needs a place chosen with that in mind.
  static const std::vector<TZnFTPListCatalogueRow> LRows = {
      {"NLIST", &ParserOf<TZnFTPLPNList>},
      {"MLST", &ParserOf<TZnFTPLPMList>},
      {"Xercom Micro RTOS", &ParserOf<TZnFTPLPXecomMicroRTOS>},
      {"Windows NT", &ParserOf<TZnFTPLPWindowsNT>},
      {"WinQVT/NET", &ParserOf<TZnFTPLPWinQVNet>},
      {"WfFTP", &ParserOf<TZnFTPLPWfFTP>},
      {"Wind River VxWorks", &ParserOf<TZnFTPLPVxWorks>},
      {"VSE:  Library", &ParserOf<TZnFTPLPVSELibrary>},
      {"VSE:  PowerQueue", &ParserOf<TZnFTPLPVSEPowerQueue>},
      {"VSE:  Root Directory", &ParserOf<TZnFTPLPVSERootDir>},
      {"VSE:  Sublibrary", &ParserOf<TZnFTPLPVSESubLibrary>},
      {"VSE:  VSAM Catalog", &ParserOf<TZnFTPLPVSEVSAMCatalog>},
      {"VSE:  VTOC", &ParserOf<TZnFTPLPVSEVTOC>},
      {"VMS", &ParserOf<TZnFTPLPVMS>},
      {"VM Virtual Reader", &ParserOf<TZnFTPLVirtualReader>},
      {"VM/BFS", &ParserOf<TZnFTPLPVMBFS>},
      {"VM/CMS", &ParserOf<TZnFTPLPVMCMS>},
      {"Unix", &ParserOf<TZnFTPLPUnix>},
      {"Unitree", &ParserOf<TZnFTPLPUnitree>},
      {"Tandem NonStop Guardian", &ParserOf<TZnFTPLPTandemGuardian>},
      {"TSX+", &ParserOf<TZnFTPLPTSXPlus>},
      {"TOPS20", &ParserOf<TZnFTPLPTOPS20>},
      {"SuperTCP", &ParserOf<TZnFTPLPSuperTCP>},
      {"Stratus VOS", &ParserOf<TZnFTPLPStratusVOS>},
      {"CONNECT:Enterprise for UNIX", &ParserOf<TZnFTPLPSterCommEntUx>},
      {"CONNECT:Enterprise for UNIX$$", &ParserOf<TZnFTPLPSterCommEntUxNS>},
      {"CONNECT:Enterprise for UNIX ROOT", &ParserOf<TZnFTPLPSterCommEntUxRoot>},
      {"Connect:Express for OS/390", &ParserOf<TZnFTPLPSterCommExpOS390>},
      {"PC-NFSD", &ParserOf<TZnFTPLPPCNFSD>},
      {"OS/2", &ParserOf<TZnFTPLPOS2>},
      {"Novell Netware Print Services for Unix:  DOS Namespace", &ParserOf<TZnFTPLPNetwarePSUDos>},
      {"Novell Netware Print Services for Unix:  NFS Namespace", &ParserOf<TZnFTPLPNetwarePSUNFS>},
      {"Novell Netware", &ParserOf<TZnFTPLPNovellNetware>},
      {"NCSA for MACOS", &ParserOf<TZnFTPLPNCSAforMACOS>},
      {"NCSA for MS-DOS (CU/TCP)", &ParserOf<TZnFTPLPNCSAforDOS>},
      {"MUSIC/SP", &ParserOf<TZnFTPLPMusic>},
      {"MicroWare OS-9", &ParserOf<TZnFTPLPMicrowareOS9>},
      {"MVS", &ParserOf<TZnFTPLPMVS>},
      {"MVS:  Partitioned Data Set", &ParserOf<TZnFTPLPMVSPartitionedDataSet>},
      {"MVS:  JES Queue Interface 1", &ParserOf<TZnFTPLPMVSJESInterface1>},
      {"MVS:  JES Queue Interface 2", &ParserOf<TZnFTPLPMVSJESInterface2>},
      {"MPE/iX:  LISTF", &ParserOf<TZnFTPLPMPiX>},
      {"MPE/iX:  With POSIX", &ParserOf<TZnFTPLPMPiXWithPOSIX>},
      {"KA9Q", &ParserOf<TZnFTPLPKA9Q>},
      {"Hellsoft", &ParserOf<TZnFTPLPHellSoft>},
      {"EPLF", &ParserOf<TZnFTPLPEPLF>},
      {"Distinct TCP/IP", &ParserOf<TZnFTPLPDistinctTCPIP>},
      {"Cisco IOS", &ParserOf<TZnFTPLPCiscoIOS>},
      {"NetManage Chameleon/Newt", &ParserOf<TZnFTPLPChameleonNewt>},
      {"Bull GCOS8", &ParserOf<TZnFTPLPGOS8>},
      {"Bull GCOS7", &ParserOf<TZnFTPLPGOS7>},
      {"AS400", &ParserOf<TZnFTPLPAS400>},
      {"Unisys Clearpath", &ParserOf<TZnFTPLPUnisysClearPath>},
  };
  return LRows;
}

void RegisterAllFTPListParsers(TZnFTPRegParseList& AList) {
  const auto& LRows = FTPListCatalogue();
  // Starting at 2 leaves out NLIST and MLST; adding them here would enter them a second time.
  for (size_t I = 2; I < LRows.size(); ++I)
    if (LRows[I].Parser != nullptr) AList.Add(LRows[I].Parser());
}

void UnregisterAllFTPListParsers(TZnFTPRegParseList& AList) {
  const auto& LRows = FTPListCatalogue();
  // The test comes before the decrement, so the body sees size - 1 down to 2: with five rows it
  // visits 4, 3 and 2. A table of two rows or fewer runs no round, and the unsigned index is never
  // used after going below zero.
  for (size_t I = LRows.size(); I-- > 2;)
    if (LRows[I].Parser != nullptr) AList.Remove(LRows[I].Parser());
}

}  // namespace Zarn
