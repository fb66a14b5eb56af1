#pragma once
// The line-command server: greets each client, reads one line per OnExecute and hands it
// to the first enabled command handler whose command it starts with, answers unknown
// commands, builds a Help command and answers connections over the limit. Protocol servers
// derive from it and add their handlers in InitializeCommandHandlers.
//
// The replies and the handler table are made on first use, by the virtual Create... and
// Get...Class operations (so a descendant's versions apply), and at the latest when the
// server starts; the connection threads only read them.

#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnCommandHandlers.h>
#include <Zarn/Core/ZnReply.h>
#include <Zarn/Core/ZnReplyRFC.h>
#include <Zarn/Core/ZnTCPServer.h>

namespace Zarn {

class TZnCmdTCPServer;

/// The class of a reply collection: makes one owned by an object, for a reply class.
using TZnRepliesClass = TClassRef<TZnReplies, TPersistent*, TZnReplyClass>;

using TZnCmdTCPServerAfterCommandHandlerEvent = std::function<void(TZnCmdTCPServer* ASender, TZnContext* AContext)>;
using TZnCmdTCPServerBeforeCommandHandlerEvent =
    std::function<void(TZnCmdTCPServer* ASender, std::string& AData, TZnContext* AContext)>;

class TZnCmdTCPServer : public TZnTCPServer {
public:
  explicit TZnCmdTCPServer(TComponent* AOwner = nullptr) : TZnTCPServer(AOwner) {}
  /// Stops the server before its handlers and replies go.
  ~TZnCmdTCPServer() override;

  // -- Properties; the setters copy

  TZnCommandHandlers& CommandHandlers();
  /// 500 "Unknown Internal Error": answers an exception in a handler without its own.
  TZnReply& ExceptionReply();
  void SetExceptionReply(const TZnReply& AValue) { ExceptionReply().Assign(&AValue); }
  /// 200 "Welcome", sent to each new connection.
  TZnReply& Greeting();
  void SetGreeting(const TZnReply& AValue) { Greeting().Assign(&AValue); }
  /// 100 "Help follows"; without a code the server has no Help command.
  TZnReply& HelpReply();
  void SetHelpReply(const TZnReply& AValue) { HelpReply().Assign(&AValue); }
  /// 300 "Too many connections. Try again later.", sent before closing a connection over
  /// MaxConnections.
  TZnReply& MaxConnectionReply();
  void SetMaxConnectionReply(const TZnReply& AValue) { MaxConnectionReply().Assign(&AValue); }
  /// 400 "Unknown Command", sent with the offending line as a further text line.
  TZnReply& ReplyUnknownCommand();
  void SetReplyUnknownCommand(const TZnReply& AValue) { ReplyUnknownCommand().Assign(&AValue); }
  /// The class of every reply of the server (GetReplyClass).
  const TZnReplyClass& ReplyClass();
  /// Default texts of reply codes (GetRepliesClass); owned.
  TZnReplies& ReplyTexts();
  void SetReplyTexts(const TZnReplies& AValue) { ReplyTexts().Assign(&AValue); }

  TZnCmdTCPServerAfterCommandHandlerEvent OnAfterCommandHandler;
  TZnCmdTCPServerBeforeCommandHandlerEvent OnBeforeCommandHandler;

  /// Before the first start at run time: InitializeCommandHandlers, then the Help command
  /// when HelpReply has a code. Then the server's SetActive.
  void SetActive(bool AValue) override;

protected:
  virtual std::unique_ptr<TZnReply> CreateExceptionReply();
  virtual std::unique_ptr<TZnReply> CreateGreeting();
  virtual std::unique_ptr<TZnReply> CreateHelpReply();
  virtual std::unique_ptr<TZnReply> CreateMaxConnectionReply();
  virtual std::unique_ptr<TZnReply> CreateReplyUnknownCommand();
  /// Writes ReplyUnknownCommand with ALine added to its text.
  virtual void DoReplyUnknownCommand(TZnContext* AContext, const std::string& ALine);
  /// The class of ReplyTexts; TZnRepliesRFC.
  virtual TZnRepliesClass GetRepliesClass() const;
  /// TZnReplyRFC.
  virtual TZnReplyClass GetReplyClass() const;
  /// Descendants add their handlers here; called once, on the first start.
  virtual void InitializeCommandHandlers() {}
  /// One line from the connection.
  virtual std::string ReadCommandLine(TZnContext* AContext);

  /// Without handlers OnExecute is required, as for the TCP server.
  void CheckOkToBeActive() override;
  /// OnConnect, then the greeting.
  void DoConnect(TZnContext* AContext) override;
  /// One line, dispatched; without handlers the TCP server's OnExecute.
  bool DoExecute(TZnContext* AContext) override;
  /// Writes MaxConnectionReply.
  void DoMaxConnectionsExceeded(TZnIOHandler* AIOHandler) override;

  void DoAfterCommandHandler(TZnCommandHandlers* ASender, TZnContext* AContext);
  void DoBeforeCommandHandler(TZnCommandHandlers* ASender, std::string& AData, TZnContext* AContext);

  /// A new reply of ReplyClass with ReplyTexts, set to ACode and AText.
  std::unique_ptr<TZnReply> NewReply(int32_t ACode = 0, const std::string& AText = std::string());

private:
  /// A copy of AReply, so that threads never format the shared one.
  std::unique_ptr<TZnReply> CopyOf(TZnReply& AReply);
  void AddHelpCommand();

  std::unique_ptr<TZnCommandHandlers> FCommandHandlers;
  bool FCommandHandlersInitialized = false;
  std::unique_ptr<TZnReply> FExceptionReply;
  std::unique_ptr<TZnReply> FHelpReply;
  std::unique_ptr<TZnReply> FGreeting;
  std::unique_ptr<TZnReply> FMaxConnectionReply;
  TZnReplyClass FReplyClass;
  std::unique_ptr<TZnReplies> FReplyTexts;
  std::unique_ptr<TZnReply> FReplyUnknownCommand;
};

}  // namespace Zarn
