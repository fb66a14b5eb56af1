#pragma once
// The listing writer of the FTP server: turns a collection of directory entries into the
// text lines a server sends for LIST, NLST, STAT, MLSD and MLST. Unix "ls" styles (long,
// one name per line, columns down and across, comma lists, directory names, recursive
// listings with headers), the DOS/Windows layout, EPLF, and the RFC 3659 fact lines.
//
// A plain object with no I/O: the server makes one per listing, the file system or the
// application fills it, the server sets its format and switches and asks for the lines.
//
// Names are written as given except that CR and LF become "?", so that a name holding them
// (legal on Linux) cannot start a new listing or reply line.

#include <cstdint>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPList.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

enum TZnDirOutputFormat { doUnix, doWin32, doEPLF };

/// One entry of a listing to write. FileName may hold a relative path with "/" separators
/// (recursive listings); the lines show its last segment (MLSD and MLST the whole name).
/// ModifiedDate is local time, ModifiedDateGMT UTC (0 = not set).
class TZnFTPListOutputItem : public TZnFTPListItem {
public:
  explicit TZnFTPListOutputItem(TCollection* ACollection);

  /// Copies the base fields and, from another output item, all of the fields below.
  void Assign(const TPersistent* ASource) override;

  /// Hard links for the long format (0 prints as 1).
  int32_t NumberOfLinks = 0;
  /// "" prints as "root".
  std::string FileOwner;
  /// "" prints as the owner.
  std::string FileGroup;
  /// The target of a symbolic link (shown after " -> " and in the MLSD type fact).
  std::string LinkTarget;
  /// Blocks for the s switch and the "total" line.
  int32_t NumberOfBlocks = 0;
  /// The inode for the i switch (64 bits: Linux inode numbers do not fit 32).
  int64_t InodeNumber = 0;
  /// Local and UTC creation time, 0 = not set.
  TDateTime CreationDate = 0;
  TDateTime CreationDateUTC = 0;
  std::string UniqueID;
  std::string PermFact;
  /// Three-letter triplets such as "rwx"; "" = the default ("rw-"/"rw-"/"r--", links
  /// "rwx"/"rwx"/"r-x").
  std::string OwnerPermissions;
  std::string GroupPermissions;
  std::string OtherPermissions;
  /// Windows attributes for the win32.ea fact.
  uint32_t WinAttribs = 0;
  /// The contents of this directory may not be shown (recursive listings write a
  /// "Permission denied" line in its place).
  bool DirError = false;
};

/// The entries of one listing and the writer of its lines.
///
/// Switch letters (case-sensitive, any order, anywhere in Switches): a show "." and ".."
/// (doUnix, not with A); A suppress a; r reverse the sort; t, u by modification time; X by
/// extension; S by size; R recursive; 1 C f l m x the output style (the last one wins,
/// doUnix only); g, o long format without owner, without group; T full time and year; Q
/// names in double quotes; F, p type indicators; i, s inode, blocks before each line.
class TZnFTPListOutput : public TCollection {
public:
  TZnFTPListOutput();
  ~TZnFTPListOutput() override;

  TZnFTPListOutputItem* Add() { return static_cast<TZnFTPListOutputItem*>(TCollection::Add()); }
  TZnFTPListOutputItem* Items(int AIndex) const { return ItemAs<TZnFTPListOutputItem>(AIndex); }
  void SetItems(int AIndex, const TZnFTPListOutputItem* AValue) { Items(AIndex)->Assign(AValue); }
  TZnFTPListOutputItem* operator[](int AIndex) const { return Items(AIndex); }
  /// The position of AItem, or -1.
  int IndexOf(const TZnFTPListOutputItem* AItem) const;

  /// doUnix at creation.
  TZnDirOutputFormat DirFormat() const { return FDirFormat; }
  void SetDirFormat(TZnDirOutputFormat AValue) { FDirFormat = AValue; }
  /// The switch letters ("" at creation).
  const std::string& Switches() const { return FSwitches; }
  void SetSwitches(const std::string& AValue) { FSwitches = AValue; }
  /// Long doUnix listings start with "total N" (false at creation).
  bool ExportTotalLine() const { return FExportTotalLine; }
  void SetExportTotalLine(bool AValue) { FExportTotalLine = AValue; }
  /// How a path already listed is recognised: without regard to case under ftppDOS,
  /// exactly otherwise (ftppUnix at creation), so README and readme both show.
  TZnFTPPathProcessing PathProcessing() const { return FPathProcessing; }
  void SetPathProcessing(TZnFTPPathProcessing AValue) { FPathProcessing = AValue; }

  /// ModifiedDateGMT in local time (with the zone offset in force at that instant) when it
  /// is set, else ModifiedDate.
  virtual TDateTime GetLocalModTime(TZnFTPListOutputItem* AItem);
  /// The long "ls -l" line of AItem. A directory's Size becomes 512.
  virtual std::string UnixItem(TZnFTPListOutputItem* AItem);
  /// "mm-dd-yy  hh:nnAM/PM", the size or <DIR> in 20 columns, the name.
  virtual std::string Win32Item(TZnFTPListOutputItem* AItem);
  /// "+m<time>,r or /,s<size>,", TAB, the name.
  virtual std::string EPLFItem(TZnFTPListOutputItem* AItem);
  /// The name with the switches' quotes, indicators, inode and blocks (doUnix).
  virtual std::string NListItem(TZnFTPListOutputItem* AItem);
  /// The MLSD/MLST fact line of AItem: the facts of AMLstOpts, a blank, the whole FileName
  /// (only FileName for an empty set).
  virtual std::string MListItem(TZnFTPListOutputItem* AItem, TZnFTPFactOutputs AMLstOpts);
  /// Appends the LIST lines (long format unless a style switch says otherwise).
  virtual void LISTOutputDir(TStrings* AOutput);
  /// Clears AOutput, then adds MListItem of every entry in collection order.
  virtual void MLISTOutputDir(TStrings* AOutput, TZnFTPFactOutputs AMLstOpts);
  /// Appends the NLST lines (one name per line unless a style switch says otherwise).
  virtual void NLISTOutputDir(TStrings* AOutput);

  /// With "i": the absolute inode number, cut to 10 characters, right-aligned in 10, and a
  /// blank; else "".
  std::string UnixINodeOutput(TZnFTPListOutputItem* AItem);
  /// With "s": Format("%4d ", NumberOfBlocks); else "".
  std::string UnixBlocksOutput(TZnFTPListOutputItem* AItem);
  std::string UnixGetOutputOwner(TZnFTPListOutputItem* AItem);
  std::string UnixGetOutputGroup(TZnFTPListOutputItem* AItem);
  std::string UnixGetOutputOwnerPerms(TZnFTPListOutputItem* AItem);
  std::string UnixGetOutputGroupPerms(TZnFTPListOutputItem* AItem);
  std::string UnixGetOutputOtherPerms(TZnFTPListOutputItem* AItem);

protected:
  /// Builds the directory tree of the entries, sorts it and writes it in the chosen style;
  /// ADetails: long format by default (LIST), else one name per line (NLST).
  virtual void InternelOutputDir(TStrings* AOutput, bool ADetails);

private:
  TZnDirOutputFormat FDirFormat = doUnix;
  std::string FSwitches;
  bool FExportTotalLine = false;
  TZnFTPPathProcessing FPathProcessing = ftppUnix;
};

}  // namespace Zarn
