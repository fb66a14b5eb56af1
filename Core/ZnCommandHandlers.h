#pragma once
// Table-driven command dispatch. A TZnCommandHandlers collection holds TZnCommandHandler
// items; each matches a command word at the start of a received line (case ignored,
// followed by its delimiter or the end of the line), splits the parameters, runs its
// OnCommand with a TZnCommand describing this one command, and answers with its normal
// reply, a reply the event set, or an exception reply carrying the exception's message.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnReply.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

class TZnCommand;
class TZnCommandHandler;
class TZnCommandHandlers;

using TZnCommandEvent = std::function<void(TZnCommand* ASender)>;
using TZnAfterCommandHandlerEvent = std::function<void(TZnCommandHandlers* ASender, TZnContext* AContext)>;
using TZnBeforeCommandHandlerEvent =
    std::function<void(TZnCommandHandlers* ASender, std::string& AData, TZnContext* AContext)>;
using TZnCommandHandlersExceptionEvent = std::function<void(const std::string& ACommand, TZnContext* AContext)>;

using TZnCommandHandlerClass = TClassRef<TZnCommandHandler, TCollection*>;

/// One command being executed: the handler that took it, the line, its parameters, the
/// reply to send and the lines that follow the reply. It is valid until its OnCommand and
/// reply are done: the connection then keeps it, emptied, for its next line.
class TZnCommand : public TObject {
public:
  explicit TZnCommand(TZnCommandHandler* AHandler);
  ~TZnCommand() override;

  TZnCommandHandler* CommandHandler() const { return FCommandHandler; }
  /// True closes the connection once the command is done; copied from the handler.
  bool Disconnect() const { return FDisconnect; }
  void SetDisconnect(bool AValue) { FDisconnect = AValue; }
  /// The parameters, split at the handler's ParamDelimiter when it parses them (on first
  /// use: a command that reads only UnparsedParams never holds a long line twice).
  TStrings& Params() {
    if (FParamsPending) SplitParams();
    return FParams;
  }
  /// True while the reply is still to be sent; SendReply clears it.
  bool PerformReply() const { return FPerformReply; }
  void SetPerformReply(bool AValue) { FPerformReply = AValue; }
  /// The whole line (put together on first use: the command holds the line once, as its
  /// parameters and the few bytes before them).
  const std::string& RawLine() const;
  /// Of the handler's reply class, with the collection's reply texts; holds the handler's
  /// normal reply when OnCommand starts.
  TZnReply& Reply() {
    if (FNormalReplyOf) TakeOverReply();
    return *FReply;
  }
  /// Copies AValue into Reply.
  void SetReply(const TZnReply& AValue) { Reply().Assign(&AValue); }
  /// Lines sent after the reply (dot-stuffed, ended by ".").
  TStrings& Response() { return FResponse; }
  void SetResponse(const TStrings& AValue) { FResponse.Assign(&AValue); }
  TZnContext* Context() const { return FContext; }
  /// The line after the command word and its delimiter.
  const std::string& UnparsedParams() const { return FUnparsedParams; }

  /// Completes the reply's text from the reply texts and writes it to the connection now.
  void SendReply();

protected:
  /// Fires the handler's OnCommand.
  virtual void DoCommand();

private:
  friend class TZnCommandHandler;

  /// Readies a command kept from an earlier line for AHandler's next one.
  void Renew(TZnCommandHandler* AHandler);
  /// Takes ALine over: the parameters are the part from AParamsStart on.
  void TakeLine(std::string&& ALine, size_t AParamsStart);
  void SplitParams();
  /// Lets go of what the command held, before it is kept for the next line.
  void Release();
  /// Readies the reply for AHandler's command: its normal reply, kept from the handler's
  /// last command on this connection when that is unchanged.
  void StartReply(TZnCommandHandler& AHandler);
  /// Empties the reply, or lets go of one of a class with state of its own (Renew makes
  /// the next command a new one).
  void ResetReply();
  /// The reply leaves the handler's hands (Reply was asked for, or an exception answers):
  /// it is no longer the copy of the normal reply that may be sent again as it was.
  void TakeOverReply();

  // What every command reads and writes first, together (with many connections each cache
  // line of a command touched is a miss); the lists, rarely more than emptied, last.
  TZnCommandHandler* FCommandHandler;
  const TCollection* FCollection;  // the handlers it was made for: the same reply class and texts
  TZnContext* FContext = nullptr;
  std::unique_ptr<TZnReply> FReply;
  // FReply is a copy of this handler's normal reply (with text) that no one was given: a
  // connection repeating a command sends it again, in the same wire form, without a new copy.
  const TZnCommandHandler* FNormalReplyOf = nullptr;
  bool FDisconnect;
  bool FParamsPending = false;  // Params is still to be split, at FParamDelimiter
  char FParamDelimiter = ' ';
  bool FPerformReply = false;
  mutable bool FRawLineMade = false;
  bool FWireReplyCurrent = false;  // FWireReply is FReply's wire form
  TZnBytes FWireReply;             // the reply's wire form, kept with its room between commands
  std::string FLinePrefix;         // the line before the parameters
  std::string FUnparsedParams;
  mutable std::string FRawLine;  // made by RawLine
  TStringList FParams;
  TStringList FResponse;
};

class TZnCommandHandler : public TCollectionItem {
public:
  /// Defaults: delimiters ' ', Enabled, HelpVisible, ParseParams; NormalReply code "200"
  /// for numeric reply classes; Name = the class name and the collection ID.
  explicit TZnCommandHandler(TCollection* ACollection);
  ~TZnCommandHandler() override;

  // -- Properties

  /// The character after the command word; '\0' = the word may be followed by anything.
  char CmdDelimiter() const { return FCmdDelimiter; }
  void SetCmdDelimiter(char AValue) { FCmdDelimiter = AValue; }
  const std::string& Command() const { return FCommand; }
  void SetCommand(const std::string& AValue) { FCommand = AValue; }
  /// The lines of the Help listing.
  TStrings& Description() { return FDescription; }
  void SetDescription(const TStrings& AValue) { FDescription.Assign(&AValue); }
  /// True closes the connection after the command.
  bool Disconnect() const { return FDisconnect; }
  void SetDisconnect(bool AValue) { FDisconnect = AValue; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  /// Answers an exception in OnCommand when it has a code (before the collection's).
  TZnReply& ExceptionReply() { return *FExceptionReply; }
  void SetExceptionReply(const TZnReply& AValue) { FExceptionReply->Assign(&AValue); }
  /// Appended to the command word in the Help listing.
  const std::string& HelpSuperScript() const { return FHelpSuperScript; }
  void SetHelpSuperScript(const std::string& AValue) { FHelpSuperScript = AValue; }
  bool HelpVisible() const { return FHelpVisible; }
  void SetHelpVisible(bool AValue) { FHelpVisible = AValue; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  TZnReply& NormalReply() { return *FNormalReply; }
  void SetNormalReply(const TZnReply& AValue) { FNormalReply->Assign(&AValue); }
  char ParamDelimiter() const { return FParamDelimiter; }
  void SetParamDelimiter(char AValue) { FParamDelimiter = AValue; }
  bool ParseParams() const { return FParseParams; }
  void SetParseParams(bool AValue) { FParseParams = AValue; }
  /// The collection's reply class, TZnReplyRFC without one.
  const TZnReplyClass& ReplyClass() const { return FReplyClass; }
  /// Lines sent after the reply when the command set none.
  TStrings& Response() { return FResponse; }
  void SetResponse(const TStrings& AValue) { FResponse.Assign(&AValue); }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t AValue) { FTag = AValue; }

  /// Runs in the connection's thread, concurrently for different connections.
  TZnCommandEvent OnCommand;

  /// The Command, or Name when Command is empty.
  std::string DisplayName() const override;
  /// Name equals AName, case ignored.
  bool NameIs(const std::string& AName) const;

  /// Whether AData starts with this command; when it does, runs it (DoCommand) on a copy.
  virtual bool Check(const std::string& AData, TZnContext* AContext);
  /// The same, taking the line over when it is this command's (else it is left alone).
  bool Check(std::string&& AData, TZnContext* AContext);

protected:
  /// Runs one command: OnCommand, then the reply (or the exception reply) and the response.
  /// AData moves into the command, whose parameters are its part from AParamsStart on.
  virtual void DoCommand(std::string AData, TZnContext* AContext, size_t AParamsStart);

private:
  TZnCommandHandlers* Handlers() const;
  /// The offset of the parameters in AData when it starts with this command, else npos.
  size_t ParamsStart(const std::string& AData) const;

  char FCmdDelimiter = ' ';
  std::string FCommand;
  TStringList FDescription;
  bool FDisconnect = false;
  bool FEnabled = true;
  std::unique_ptr<TZnReply> FExceptionReply;
  std::string FHelpSuperScript;
  bool FHelpVisible = true;
  std::string FName;
  std::unique_ptr<TZnReply> FNormalReply;
  char FParamDelimiter = ' ';
  bool FParseParams = true;
  TZnReplyClass FReplyClass;
  TStringList FResponse;
  intptr_t FTag = 0;
};

/// The handlers of one server or client, owned by it (ABase).
class TZnCommandHandlers : public TCollection {
public:
  TZnCommandHandlers(TZnComponent* ABase, const TZnReplyClass& AReplyClass, TZnReplies* AReplyTexts,
                     TZnReply* AExceptionReply = nullptr,
                     const TZnCommandHandlerClass& ACommandHandlerClass = TZnCommandHandlerClass());

  /// A new handler with its defaults.
  TZnCommandHandler* Add() { return static_cast<TZnCommandHandler*>(TCollection::Add()); }
  TZnCommandHandler* Items(int AIndex) const { return ItemAs<TZnCommandHandler>(AIndex); }
  TZnCommandHandler* operator[](int AIndex) const { return Items(AIndex); }
  void SetItems(int AIndex, const TZnCommandHandler* AValue) { Items(AIndex)->Assign(AValue); }

  TZnComponent* Base() const { return FBase; }
  /// Answers an exception of a handler without an exception reply of its own; not owned,
  /// may be nullptr.
  TZnReply* ExceptionReply() const { return FExceptionReply; }
  const TZnReplyClass& ReplyClass() const { return FReplyClass; }
  /// Default texts of reply codes; not owned, may be nullptr.
  TZnReplies* ReplyTexts() const { return FReplyTexts; }
  TPersistent* GetOwner() const override { return FBase; }

  /// Before the line is matched; may change the line.
  TZnBeforeCommandHandlerEvent OnBeforeCommandHandler;
  /// After the line was offered to the handlers, whatever happened.
  TZnAfterCommandHandlerEvent OnAfterCommandHandler;
  /// No enabled handler took the line.
  TZnCommandHandlersExceptionEvent OnCommandHandlersException;

  /// Offers AData (after OnBeforeCommandHandler) to each enabled handler in order until one
  /// takes it; True when one did. Handlers added meanwhile are not asked.
  virtual bool HandleCommand(TZnContext* AContext, std::string& AData);
  /// The same, handing the line into the command that takes it (a long line is not
  /// copied), through each handler's Check of an rvalue line; AData is left as it was
  /// when none takes it.
  bool HandleCommand(TZnContext* AContext, std::string&& AData);

private:
  bool Dispatch(TZnContext* AContext, std::string& AData, bool ATakeLine);

  TZnComponent* FBase;
  TZnReply* FExceptionReply;
  TZnReplyClass FReplyClass;
  TZnReplies* FReplyTexts;
};

}  // namespace Zarn
