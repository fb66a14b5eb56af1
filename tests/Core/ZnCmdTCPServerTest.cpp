// Command handlers (over a stream handler that records what is written), the command
// server over loopback, the command client with its listening thread, and a load test.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnCmdTCPClient.h>
#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Core/ZnCommandHandlers.h>
#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnIntercept.h>
#include <Zarn/Core/ZnReplyRFC.h>
#include <Zarn/Core/ZnSchedulerOfThreadDefault.h>
#include <Zarn/Core/ZnSchedulerOfThreadPool.h>
#include "Core/ZnServerFixture.h"
#include "Support/ZnPeerProcess.h"
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/Core/ZnThread.h>

using namespace Zarn;
using namespace ZnTest;

namespace {

/// A connection whose writes land in a string, a context on it, and a handler table with a
/// 500 exception reply.
class ZnCommandHandlersTest : public ::testing::Test {
protected:
  // Wires the chain that carries a reply: FHandlers answers on FContext, whose connection writes
  // through FIOHandler into FOut. No socket is involved, so a test reads the exact bytes of a
  // reply from the string.
  ZnCommandHandlersTest() : FHandlers(&FBase, TZnReplyRFC::Class(), nullptr, &FExceptionReply) {
    // FOut is a member of the fixture; a handler that freed it would destroy it a second time.
    FIOHandler.SetFreeStreams(false);
    FIOHandler.SetSendStream(&FOut);
    FIOHandler.SetStreamType(stWrite);
    FConnection.SetIOHandler(&FIOHandler);
    FIOHandler.Open();
    // FHandlers was given this reply's address in the initializer list, so the code set here is
    // the one that failing commands answer with.
    FExceptionReply.SetReply(500, "Unknown Internal Error");
    // FConnection is a member too, so the context must not free it.
    FContext.SetOwnsConnection(false);
  }

  // Without an AOnCommand the handler still matches and sends its normal reply. The pointer
  // returned is for further set-up and must not be used after FHandlers.Clear().
  TZnCommandHandler* AddHandler(const std::string& ACommand, TZnCommandEvent AOnCommand = nullptr) {
    TZnCommandHandler* LHandler = FHandlers.Add();
    LHandler->SetCommand(ACommand);
    LHandler->OnCommand = std::move(AOnCommand);
    return LHandler;
  }
  // The line is passed on as a named variable, so this takes the copying form of HandleCommand.
  // The result tells whether a handler took the line.
  bool Handle(std::string ALine) { return FHandlers.HandleCommand(&FContext, ALine); }
  /// What was written since the last call.
  std::string Written() {
    // FOut is never emptied; FSeen marks how far earlier calls have read, and each call moves it
    // to the end.
    std::string LNew = FOut.DataString().substr(FSeen);
    FSeen = FOut.DataString().size();
    return LNew;
  }

  // The order of these members matters. FHandlers takes the addresses of the two above it, and
  // FContext that of FConnection. Destruction runs in reverse, so the context goes before the
  // connection, and the connection before the handler and the stream it writes to.
  TZnComponent FBase;
  TZnReplyRFC FExceptionReply;
  TZnCommandHandlers FHandlers;
  TStringStream FOut;
  TZnIOHandlerStream FIOHandler;
  TZnTCPConnection FConnection;
  TZnContext FContext{&FConnection, nullptr, nullptr};
  size_t FSeen = 0;
};

}  // namespace

TEST_F(ZnCommandHandlersTest, MatchesTheCommandWordAndSplitsItsParameters) {
  struct TCase {
    const char* FLine;
    char FCmdDelimiter;
    char FParamDelimiter;
    bool FParseParams;
    bool FMatches;
    const char* FUnparsed;
    std::vector<std::string> FParams;
  };
  // With a space as command delimiter LISTX is another word. With '\0' a matching start is enough,
  // so LISTX y leaves X y as parameters. Two spaces in a row make no empty parameter, and the
  // comma case drops the blanks around each item. Unparsed text keeps its spacing in each case.
  const TCase LCases[] = {
      {"list", ' ', ' ', true, true, "", {}},
      {"LIST", ' ', ' ', true, true, "", {}},
      {"List a  b", ' ', ' ', true, true, "a  b", {"a", "b"}},
      {"LISTX", ' ', ' ', true, false, "", {}},
      {"LIS", ' ', ' ', true, false, "", {}},
      {"LISTX y", '\0', ' ', true, true, "X y", {"X", "y"}},
      {"LIST a , b,c", ' ', ',', true, true, "a , b,c", {"a", "b", "c"}},
      {"LIST a  b", ' ', ' ', false, true, "a  b", {}},
  };
  // The line offered as it is (the handlers copy it) or handed over (the command takes it).
  for (const bool LHandOver : {false, true}) {
    for (const TCase& LCase : LCases) {
      SCOPED_TRACE(std::string(LCase.FLine) + (LHandOver ? ", handed over" : ", copied"));
      // The handler of the round before holds references to that round's local strings, so it has
      // to go before another line is dispatched.
      FHandlers.Clear();
      // A marker no command could produce, which tells a handler that never ran from one that got
      // no parameters.
      std::string LUnparsed = "<not run>";
      std::string LRawLine;
      std::vector<std::string> LParams;
      TZnCommandHandler* LHandler = AddHandler("LIST", [&](TZnCommand* ACommand) {
        LUnparsed = ACommand->UnparsedParams();
        LRawLine = ACommand->RawLine();
        for (int I = 0; I < ACommand->Params().Count(); ++I) LParams.push_back(ACommand->Params()[I]);
      });
      LHandler->SetCmdDelimiter(LCase.FCmdDelimiter);
      LHandler->SetParamDelimiter(LCase.FParamDelimiter);
      LHandler->SetParseParams(LCase.FParseParams);
      std::string LLine = LCase.FLine;
      // std::move merely selects the overload that may take the string; whether it is emptied
      // depends on a handler matching.
      EXPECT_EQ(LHandOver ? FHandlers.HandleCommand(&FContext, std::move(LLine)) : FHandlers.HandleCommand(&FContext, LLine),
                LCase.FMatches);
      // A line that was handed over and matched is left out, since its content afterwards is not
      // promised.
      if (!LHandOver || !LCase.FMatches) {
        EXPECT_EQ(LLine, LCase.FLine) << "a line no handler took is left alone";
      }
      EXPECT_EQ(LUnparsed, LCase.FMatches ? LCase.FUnparsed : "<not run>");
      EXPECT_EQ(LRawLine, LCase.FMatches ? LCase.FLine : "");
      EXPECT_EQ(LParams, LCase.FParams);
      // With nothing set by the command, the default normal reply goes out as a bare 200 with no
      // text.
      EXPECT_EQ(Written(), LCase.FMatches ? "200\r\n" : "");
    }
  }
}

TEST_F(ZnCommandHandlersTest, RepliesWithTheReplyTheCommandSetThenItsResponse) {
  AddHandler("LIST", [](TZnCommand* ACommand) {
    ACommand->Reply().SetReply(250, "listing follows");
    ACommand->Response().Add("one");
    // A response is closed by a line holding a single dot, so a line that starts with a dot is
    // sent with that dot doubled: .hidden becomes ..hidden.
    ACommand->Response().Add(".hidden");
  });
  // This handler has no OnCommand, so reply and response both come from what is stored on the
  // handler itself.
  TZnCommandHandler* LFixed = AddHandler("STAT");
  LFixed->NormalReply().SetReply(211, "status");
  LFixed->Response().Add("fixed");
  EXPECT_TRUE(Handle("LIST"));
  EXPECT_EQ(Written(), "250 listing follows\r\none\r\n..hidden\r\n.\r\n");
  EXPECT_TRUE(Handle("stat"));
  EXPECT_EQ(Written(), "211 status\r\nfixed\r\n.\r\n");
}

// A connection's commands share one command object, one after another: none may see what
// the one before it set, and a command run from inside another must not disturb it.
TEST_F(ZnCommandHandlersTest, EachCommandStartsFreshAndANestedCommandHasItsOwn) {
  std::vector<std::string> LSeen;
  const auto LRecord = [&LSeen](TZnCommand* ACommand) {
    // Packs the state a command sees into one text: parameter count, reply code, number of reply
    // lines, raw line, and whether the connection is to close. Anything left by an earlier command
    // would show in one of the fields.
    LSeen.push_back(std::to_string(ACommand->Params().Count()) + "|" + ACommand->Reply().Code() + "|" +
                    std::to_string(ACommand->Reply().Text().Count()) + "|" + ACommand->RawLine() + "|" +
                    (ACommand->Disconnect() ? "close" : "stay"));
  };
  AddHandler("INNER", LRecord);
  AddHandler("SET", [](TZnCommand* ACommand) {
    ACommand->Reply().SetReply(252, "set");
    ACommand->SetDisconnect(false);
  });
  AddHandler("OUTER", [&](TZnCommand* ACommand) {
    ACommand->Reply().SetReply(251, "outer");
    // Dispatched on the same context while OUTER is still running, so the shared command object is
    // already in use.
    std::string LInner = "INNER x y";
    EXPECT_TRUE(FHandlers.HandleCommand(ACommand->Context(), LInner));
    // Recorded after the nested command has ended: OUTER must still show its own parameter, its
    // 251 reply and its own line.
    LRecord(ACommand);
  });
  EXPECT_TRUE(Handle("SET a b c"));
  EXPECT_TRUE(Handle("INNER"));
  EXPECT_TRUE(Handle("OUTER p"));
  EXPECT_TRUE(Handle("INNER q"));
  // INNER's 200 comes before 251 outer because a command's reply is written once its OnCommand has
  // returned, and the nested command finishes first.
  EXPECT_EQ(Written(), "252 set\r\n200\r\n200\r\n251 outer\r\n200\r\n");
  const std::vector<std::string> LExpected = {"0|200|0|INNER|stay", "2|200|0|INNER x y|stay",
                                              "1|251|1|OUTER p|stay", "1|200|0|INNER q|stay"};
  EXPECT_EQ(LSeen, LExpected);
}

// A connection repeating a command sends its handler's normal reply as it is at each
// command's start, whatever the handler or the commands before did to it.
TEST_F(ZnCommandHandlersTest, ARepeatedCommandSendsTheNormalReplyAsItIsNow) {
  TZnCommandHandler* LNoop = AddHandler("NOOP");
  LNoop->NormalReply().SetReply(250, "OK");
  TZnCommandHandler* LStat = AddHandler("STAT");
  LStat->NormalReply().SetReply(211, "status");
  std::vector<std::string> LSeen;
  const auto LRecord = [&LSeen](TZnCommand* ACommand) {
    // With nothing changed yet, the command's reply reads as a copy of its handler's normal reply,
    // code and text alike.
    LSeen.push_back(ACommand->Reply().Code() + "|" + ZnJoinReplyLines(ACommand->Reply().Text()));
  };
  // One command of a running conversation. Steps build on each other: a change made to a handler
  // in one step is still there in the next, so their order cannot be altered freely.
  struct TStep {
    const char* FLine;
    std::function<void()> FBefore;     // done to the handler before the command
    TZnCommandEvent FOnCommand;        // NOOP's OnCommand for this command
    const char* FWritten;
  };
  // A reply of several lines carries a hyphen after the code on each line but the last. Step 7
  // adds a line to the command's own reply and step 8 no longer shows it. Step 11 changes the
  // handler's reply from inside the command, still answers 251, and step 12 then sends 252.
  // Clearing the command's reply in step 16 falls back to the normal one.
  const std::vector<TStep> LSteps = {
      {"NOOP", nullptr, nullptr, "250 OK\r\n"},
      {"NOOP", nullptr, nullptr, "250 OK\r\n"},
      {"NOOP", [&] { LNoop->NormalReply().SetReply(251, "Fine"); }, nullptr, "251 Fine\r\n"},
      {"NOOP", [&] { LNoop->NormalReply().Text().Add("more"); }, nullptr, "251-Fine\r\n251 more\r\n"},
      {"NOOP", [&] { LNoop->NormalReply().Text().Put(0, "Good"); }, nullptr, "251-Good\r\n251 more\r\n"},
      {"NOOP", nullptr, LRecord, "251-Good\r\n251 more\r\n"},
      {"NOOP", nullptr, [](TZnCommand* ACommand) { ACommand->Reply().Text().Add("extra"); },
       "251-Good\r\n251-more\r\n251 extra\r\n"},
      {"NOOP", nullptr, nullptr, "251-Good\r\n251 more\r\n"},
      {"STAT", nullptr, nullptr, "211 status\r\n"},
      {"NOOP", nullptr, nullptr, "251-Good\r\n251 more\r\n"},
      // A change the command makes to its handler's reply is for the commands after it.
      {"NOOP", nullptr, [](TZnCommand* ACommand) { ACommand->CommandHandler()->NormalReply().SetReply(252, "Later"); },
       "251-Good\r\n251 more\r\n"},
      {"NOOP", nullptr, LRecord, "252 Later\r\n"},
      {"NOOP", nullptr, [](TZnCommand*) { EZnException::Toss("boom"); }, "500 boom\r\n"},
      {"NOOP", nullptr, nullptr, "252 Later\r\n"},
      {"NOOP", nullptr, [](TZnCommand* ACommand) { ACommand->SetPerformReply(false); }, ""},
      {"NOOP", nullptr, [](TZnCommand* ACommand) { ACommand->Reply().Clear(); }, "252 Later\r\n"},
      {"NOOP", [&] { LNoop->NormalReply().SetReply(200, ""); }, nullptr, "200\r\n"},
  };
  for (size_t I = 0; I < LSteps.size(); ++I) {
    const TStep& LStep = LSteps[I];
    SCOPED_TRACE("step " + std::to_string(I + 1));
    if (LStep.FBefore) LStep.FBefore();
    // Assigned in every step, so that an empty FOnCommand removes the one the step before
    // installed.
    LNoop->OnCommand = LStep.FOnCommand;
    EXPECT_TRUE(Handle(LStep.FLine));
    EXPECT_EQ(Written(), LStep.FWritten);
  }
  // Just steps 6 and 12 record: the first sees the text edited line by line, the second the 252
  // set from inside step 11.
  EXPECT_EQ(LSeen, (std::vector<std::string>{"251|Good\r\nmore", "252|Later"}));
}

// An intercept may change the bytes of a write in place: each reply is formatted again.
TEST_F(ZnCommandHandlersTest, AnInterceptThatChangesTheBytesSeesEachReplyWhole) {
  TZnConnectionIntercept LIntercept;
  LIntercept.OnSend = [](TZnConnectionIntercept*, TZnBytes& ABuffer) {
    // The elements are unsigned, so std::tolower never gets a negative value, for which it is
    // undefined.
    for (uint8_t& B : ABuffer) B = uint8_t(std::tolower(B));
  };
  FIOHandler.SetIntercept(&LIntercept);
  AddHandler("NOOP")->NormalReply().SetReply(250, "Fine");
  for (int I = 0; I < 3; ++I) EXPECT_TRUE(Handle("NOOP"));
  // LIntercept is local while FIOHandler lives on with the fixture, so it must be unhooked here.
  // The fourth reply then reads Fine again, which proves that the lower-casing touched the bytes
  // sent and not the stored reply.
  FIOHandler.SetIntercept(nullptr);
  EXPECT_TRUE(Handle("NOOP"));
  EXPECT_EQ(Written(), "250 fine\r\n250 fine\r\n250 fine\r\n250 Fine\r\n");
}

TEST_F(ZnCommandHandlersTest, AnswersAnExceptionWithTheExceptionReplyAndItsMessage) {
  // The line break in the message splits the reply: 500- for the first line and 500 with a space
  // for the last.
  AddHandler("FAIL", [](TZnCommand*) { EZnException::Toss("first line\r\nsecond line"); });
  TZnCommandHandler* LOwn = AddHandler("OWN", [](TZnCommand*) { EZnException::Toss("refused"); });
  // A handler's own exception reply goes before the table's. Its text is empty, so the exception's
  // message supplies it: 550 refused.
  LOwn->ExceptionReply().SetReply(550, "");
  EXPECT_TRUE(Handle("FAIL"));
  EXPECT_EQ(Written(), "500-first line\r\n500 second line\r\n");
  EXPECT_TRUE(Handle("OWN"));
  EXPECT_EQ(Written(), "550 refused\r\n");
}

TEST_F(ZnCommandHandlersTest, ExceptionPropagatesWhenNoReplyIsToBeSent) {
  AddHandler("QUIET", [](TZnCommand* ACommand) {
    // Has to be set before the exception is raised. With no reply due, the error cannot be
    // reported to the peer and goes to the caller instead.
    ACommand->SetPerformReply(false);
    EZnException::Toss("quiet failure");
  });
  EXPECT_THROW(Handle("QUIET"), EZnException);
  // Neither this table nor the handler added to it has an exception reply, the second way to leave
  // an error unanswered.
  TZnCommandHandlers LBare(&FBase, TZnReplyRFC::Class(), nullptr);  // no exception reply at all
  TZnCommandHandler* LHandler = LBare.Add();
  LHandler->SetCommand("FAIL");
  LHandler->OnCommand = [](TZnCommand*) { EZnException::Toss("unanswered"); };
  std::string LLine = "FAIL";
  EXPECT_THROW(LBare.HandleCommand(&FContext, LLine), EZnException);
  // Both tables used the same context, so one look at the stream covers both failures.
  EXPECT_EQ(Written(), "");
}

TEST_F(ZnCommandHandlersTest, DispatchSkipsDisabledHandlersAndRunsTheEvents) {
  std::vector<std::string> LSeen;
  // Two handlers share the word GO; the disabled one is passed over and the search goes on to the
  // second.
  AddHandler("GO", [&](TZnCommand*) { LSeen.push_back("first"); })->SetEnabled(false);
  AddHandler("GO", [&](TZnCommand*) { LSeen.push_back("second"); });
  AddHandler("NEW", [&](TZnCommand* ACommand) { LSeen.push_back("new " + ACommand->RawLine()); });
  AddHandler("BAD", [](TZnCommand* ACommand) {
    ACommand->SetPerformReply(false);
    EZnException::Toss("x");
  });
  int LAfter = 0;
  // The hook gets the line by reference before any matching, so a rewritten line selects the
  // handler and is also what RawLine shows.
  FHandlers.OnBeforeCommandHandler = [](TZnCommandHandlers*, std::string& AData, TZnContext*) {
    if (AData == "old") AData = "NEW line";
  };
  FHandlers.OnAfterCommandHandler = [&](TZnCommandHandlers*, TZnContext*) { ++LAfter; };
  std::vector<std::string> LUnhandled;
  // Called for a line that no handler took. The exception raised by BAD does not come here, so the
  // list holds nothing and no second entry.
  FHandlers.OnCommandHandlersException = [&](const std::string& ALine, TZnContext* AContext) {
    EXPECT_EQ(AContext, &FContext);
    LUnhandled.push_back(ALine);
  };

  EXPECT_TRUE(Handle("go"));
  EXPECT_TRUE(Handle("old"));
  EXPECT_FALSE(Handle("nothing"));
  EXPECT_THROW(Handle("BAD"), EZnException);
  EXPECT_EQ(LSeen, (std::vector<std::string>{"second", "new NEW line"}));
  EXPECT_EQ(LUnhandled, std::vector<std::string>{"nothing"});
  // One call for each of the four lines: two handled, one unknown, one that raised.
  EXPECT_EQ(LAfter, 4);  // also after the failure
}

TEST_F(ZnCommandHandlersTest, HandlerDefaults) {
  TZnCommandHandler* LHandler = FHandlers.Add();
  EXPECT_EQ(LHandler->NormalReply().Code(), "200");
  // An exception reply that does not exist is what makes a failing command use the table's reply.
  EXPECT_FALSE(LHandler->ExceptionReply().ReplyExists());
  // Until it is named, a handler is called by its class name and ID, and NameIs compares without
  // regard to case.
  EXPECT_EQ(LHandler->Name(), "TZnCommandHandler" + std::to_string(LHandler->ID()));
  EXPECT_TRUE(LHandler->NameIs("tzncommandhandler" + std::to_string(LHandler->ID())));
  EXPECT_EQ(LHandler->DisplayName(), LHandler->Name());
  LHandler->SetCommand("QUIT");
  // The command word replaces the generated name for display once it is set.
  EXPECT_EQ(LHandler->DisplayName(), "QUIT");
  EXPECT_TRUE(LHandler->Enabled() && LHandler->HelpVisible() && LHandler->ParseParams());
  EXPECT_EQ(LHandler->CmdDelimiter(), ' ');
}

// ---------------------------------------------------------------------------------------

namespace {

/// A command server on loopback with ECHO (its parameters back), FAIL (raises) and QUIT
/// (replies, then closes).
class ZnCmdTCPServerTest : public ::testing::Test {
protected:
  // Sets up the server without starting it. ECHO is added first and so has index 0, which the
  // half-close test relies on when it replaces its OnCommand.
  void SetUp() override {
    AddLoopbackBinding(FServer);
    TZnCommandHandler* LEcho = FServer.CommandHandlers().Add();
    LEcho->SetCommand("ECHO");
    LEcho->Description().Add("Repeats its parameters.");
    // Uses the unparsed text, so the spacing between the words comes back unchanged.
    LEcho->OnCommand = [](TZnCommand* ACommand) { ACommand->Reply().SetReply(200, ACommand->UnparsedParams()); };
    TZnCommandHandler* LFail = FServer.CommandHandlers().Add();
    LFail->SetCommand("FAIL");
    // Keeps FAIL out of the HELP listing, though the command still works.
    LFail->SetHelpVisible(false);
    LFail->OnCommand = [](TZnCommand*) { EZnException::Toss("it broke"); };
    TZnCommandHandler* LQuit = FServer.CommandHandlers().Add();
    LQuit->SetCommand("QUIT");
    // Appended to the command word in the HELP listing, where it reads QUIT*.
    LQuit->SetHelpSuperScript("*");
    LQuit->NormalReply().SetReply(221, "Bye");
    // Set on the handler, so it applies to each QUIT: the 221 reply is sent first and the
    // connection closed after it.
    LQuit->SetDisconnect(true);
    FServer.OnConnect = [this](TZnContext*) { ++FConnects; };
    FServer.OnDisconnect = [this](TZnContext*) { ++FDisconnects; };
  }
  // Kept apart from SetUp so that a test can set hooks, limits or a scheduler first. The port is
  // read only once the server is active.
  void Start() {
    FServer.SetActive(true);
    FPort = PortOf(FServer);
  }

  TZnCmdTCPServer FServer;
  int FPort = 0;
  // Atomic because the server's threads count here while the test's thread reads.
  std::atomic<int> FConnects{0}, FDisconnects{0};
};

}  // namespace

TEST_F(ZnCmdTCPServerTest, GreetsDispatchesAndAnswersUnknownCommands) {
  Start();
  TRawClient LClient(FPort);
  EXPECT_EQ(LClient.Line(), "200 Welcome");
  // Each line is sent only after the reply before it was read in full, so one missing or extra
  // reply line would upset the cases that follow. HELP leaves out FAIL and puts a blank line after
  // each entry; helpme is one unknown word, quoted back on the second line of the reply.
  const std::vector<std::pair<std::string, std::vector<std::string>>> LConversation = {
      {"echo hello  world", {"200 hello  world"}},
      {"HELP", {"100 Help follows", "ECHO", "  Repeats its parameters.", "", "Help",
                "  Displays commands that the servers supports.", "", "QUIT*", "", "."}},
      {"help me", {"100 Help follows"}},  // the Help command, with the parameter me
      {"helpme", {"400-Unknown Command", "400 helpme"}},
      {"FAIL now", {"500 it broke"}},
      {"echo still connected", {"200 still connected"}},
  };
  for (const auto& [LLine, LReply] : LConversation) {
    SCOPED_TRACE(LLine);
    LClient.Send(LLine);
    for (const std::string& LExpected : LReply) EXPECT_EQ(LClient.Line(), LExpected);
    // The table holds just the first line of this reply; the rest is read up to the closing dot so
    // that the next case starts on a fresh reply.
    if (LLine == "help me") {
      while (LClient.Line() != ".") {
      }
    }
  }
  // QUIT follows at once. If the empty line had been answered, that answer would come out ahead of
  // 221 Bye.
  LClient.Send("");  // an empty line gets no answer
  LClient.Send("QUIT");
  EXPECT_EQ(LClient.Line(), "221 Bye");
  EXPECT_TRUE(LClient.SeesClose());
  // OnDisconnect runs on the server's side and may come after the client has seen the close, so
  // the count is polled.
  EXPECT_TRUE(WaitUntil([&] { return FDisconnects == 1; }));
}

TEST_F(ZnCmdTCPServerTest, BeforeHookRewritesTheLineAndTheUnknownReplyQuotesIt) {
  // Covers both outcomes of a rewrite: shout becomes a known command, while mumble becomes another
  // unknown one, and the reply quotes the new text, not the line sent.
  FServer.OnBeforeCommandHandler = [](TZnCmdTCPServer*, std::string& AData, TZnContext*) {
    if (AData == "shout") AData = "ECHO LOUD";
    if (AData == "mumble") AData = "MUMBLE!";
  };
  Start();
  TRawClient LClient(FPort);
  EXPECT_EQ(LClient.Line(), "200 Welcome");
  LClient.Send("shout");
  EXPECT_EQ(LClient.Line(), "200 LOUD");
  LClient.Send("mumble");
  EXPECT_EQ(LClient.Line(), "400-Unknown Command");
  EXPECT_EQ(LClient.Line(), "400 MUMBLE!");
}

TEST_F(ZnCmdTCPServerTest, WithoutAHelpReplyThereIsNoHelpCommand) {
  // Has to happen before Start: the Help command is added when the server is activated, and only
  // if there is a reply for it.
  FServer.HelpReply().Clear();
  Start();
  TRawClient LClient(FPort);
  EXPECT_EQ(LClient.Line(), "200 Welcome");
  LClient.Send("HELP");
  EXPECT_EQ(LClient.Line(), "400-Unknown Command");
  EXPECT_EQ(LClient.Line(), "400 HELP");
}

TEST_F(ZnCmdTCPServerTest, MaxConnectionsRefusesTheExtraClientWithTheMaximumConnectionsReply) {
  FServer.SetMaxConnections(1);
  Start();
  TRawClient LFirst(FPort);
  EXPECT_EQ(LFirst.Line(), "200 Welcome");
  {
    TRawClient LSecond(FPort);
    EXPECT_EQ(LSecond.Line(), "300 Too many connections. Try again later.");
    // The refused client gets its reply and is then closed by the server, without having sent
    // anything.
    EXPECT_TRUE(LSecond.SeesClose());
  }
  LFirst.Send("ECHO first");
  EXPECT_EQ(LFirst.Line(), "200 first");
  EXPECT_EQ(FConnects, 1);  // the refused one fired no event
  LFirst.Send("QUIT");
  EXPECT_EQ(LFirst.Line(), "221 Bye");
  // The goodbye reaches the client before the server has let go of the context. Connecting before
  // the list is empty could be refused as one too many.
  ASSERT_TRUE(WaitUntil([&] { return FServer.Contexts().IsEmpty(); }));
  TRawClient LThird(FPort);  // the place is free again
  EXPECT_EQ(LThird.Line(), "200 Welcome");
}

TEST_F(ZnCmdTCPServerTest, StopAndStartAgainKeepsTheHandlers) {
  Start();
  FServer.SetActive(false);
  const int LHandlers = FServer.CommandHandlers().Count();
  // Counted while the server is stopped, so Help stays in the table and the second activation must
  // not add another.
  EXPECT_EQ(LHandlers, 4);  // ECHO, FAIL, QUIT and Help
  FServer.SetActive(true);
  EXPECT_EQ(FServer.CommandHandlers().Count(), LHandlers);
  // The port is asked for again instead of taken from FPort, since a restart may bind a different
  // one.
  TRawClient LClient(PortOf(FServer));
  EXPECT_EQ(LClient.Line(), "200 Welcome");
  LClient.Send("ECHO again");
  EXPECT_EQ(LClient.Line(), "200 again");
}

TEST_F(ZnCmdTCPServerTest, ASchedulerAtMaxThreadsHoldsNewClientsBackUntilAThreadIsFree) {
  TZnSchedulerOfThreadDefault LScheduler;
  LScheduler.SetMaxThreads(1);  // two yarns at once: one connection and the listener's next
  FServer.SetScheduler(&LScheduler);
  std::atomic<int> LReports{0};
  FServer.OnListenException = [&](TZnListenerThread*, const Exception&) { ++LReports; };
  Start();
  // Held by a pointer so that the connection can be dropped in the middle of the test.
  auto LFirst = std::make_unique<TRawClient>(FPort);
  EXPECT_EQ(LFirst->Line(), "200 Welcome");
  TRawClient LSecond(FPort);
  EXPECT_EQ(LSecond.Line(), "200 Welcome");
  TRawClient LThird(FPort);  // waits in the listen queue
  // Two reports mean the listener was refused a thread, tried again and was refused again, so the
  // third client really is waiting.
  ASSERT_TRUE(WaitUntil([&] { return LReports >= 2; }));
  // Closing the first connection frees its thread, which lets the listener go on to the third
  // client.
  LFirst.reset();
  EXPECT_EQ(LThird.Line(), "200 Welcome");
  // The listener retries after a pause rather than spinning on the refusal.
  EXPECT_LT(LReports, 100);
  FServer.SetActive(false);  // before its scheduler goes
}

// ---------------------------------------------------------------------------------------

// Real clients that send all their lines and then their end of stream (a half-close)
// before reading anything: the server answers every line, in order, and closes once it has
// read them all.
namespace {

// One external program that can half-close a connection. FArgs is a plain function pointer, so the
// lambdas in the table below cannot capture; all they need comes in as arguments.
struct THalfCloseClient {
  const char* FName;     // the program, looked up on PATH
  const char* FPackage;  // the Debian package that brings it
  std::vector<std::string> (*FArgs)(const std::string& AProgram, int APort);
};

// Sends its standard input, shuts its sending side and prints all it receives.
const char* const CPythonHalfClose =
    "import socket, sys\n"
    "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
    "s.sendall(sys.stdin.buffer.read())\n"
    "s.shutdown(socket.SHUT_WR)\n"
    "s.settimeout(10)\n"
    "while True:\n"
    "    b = s.recv(65536)\n"
    "    if not b: break\n"
    "    sys.stdout.buffer.write(b)\n";

const THalfCloseClient CHalfCloseClients[] = {
    {"socat", "socat",
     [](const std::string& AProgram, int APort) {
       // The -t5 option has socat wait up to five seconds for the other direction after its input
       // ends; replies still on their way would otherwise be at risk.
       return std::vector<std::string>{AProgram, "-t5", "-", "TCP:127.0.0.1:" + std::to_string(APort)};
     }},
    {"nc", "netcat-openbsd",
     [](const std::string& AProgram, int APort) {
       // With -N, nc shuts down its sending side at the end of the input; the server needs that to
       // see the end of the lines.
       return std::vector<std::string>{AProgram, "-N", "127.0.0.1", std::to_string(APort)};
     }},
    {"python3", "python3",
     [](const std::string& AProgram, int APort) {
       // Arguments after the -c script start at sys.argv[1], where the script looks for the port.
       return std::vector<std::string>{AProgram, "-c", CPythonHalfClose, std::to_string(APort)};
     }},
};

// What the client received, or "" with a skip message when it is not installed.
std::string RunHalfCloseClient(const THalfCloseClient& AClient, int APort, const std::string& AInput,
                               std::string& VSkip) {
  const std::string LProgram = FindProgram(AClient.FName);
  if (LProgram.empty()) {
    // Appended, not assigned, so one string gathers the missing programs over a whole test.
    VSkip += std::string(AClient.FName) + " is not installed (package " + AClient.FPackage + "); ";
    return std::string();
  }
  TZnTempDir LDir;
  std::string LOutput;
  // A check that ends the function, such as ASSERT_EQ, does not compile in a function returning a
  // value. A failed run is recorded and its output still returned for the caller to compare.
  EXPECT_EQ(RunProgram(AClient.FArgs(LProgram, APort), LOutput, LDir.Path(), AInput, 20000), 0) << LOutput;
  return LOutput;
}

}  // namespace

TEST_F(ZnCmdTCPServerTest, HalfClosedClientsGetEveryReplyInOrder) {
  std::atomic<int> LEchoes{0};
  // Item 0 is ECHO, the first one SetUp adds. It is replaced before Start, so no connection runs
  // while the handler changes.
  FServer.CommandHandlers().Items(0)->OnCommand = [&](TZnCommand* ACommand) {
    ++LEchoes;
    ACommand->Reply().SetReply(200, ACommand->UnparsedParams());
  };
  Start();
  std::string LSkip;
  int LRuns = 0;
  for (const THalfCloseClient& LClient : CHalfCloseClients) {
    SCOPED_TRACE(LClient.FName);
    // Ended by QUIT, whose handler closes, and by the end of the lines, where the server
    // closes once it has answered them.
    const std::string LWithQuit =
        RunHalfCloseClient(LClient, FPort, "ECHO one\r\nHELLO x\r\nECHO two\r\nQUIT\r\n", LSkip);
    // Nothing at all came back, as when the program is not installed, so the second run is left
    // out too.
    if (LWithQuit.empty()) continue;
    ++LRuns;
    // Six lines for four commands: the greeting, one reply each for ECHO one, ECHO two and QUIT,
    // and two lines for the unknown HELLO x.
    EXPECT_EQ(LWithQuit, "200 Welcome\r\n200 one\r\n400-Unknown Command\r\n400 HELLO x\r\n200 two\r\n221 Bye\r\n");
    EXPECT_EQ(RunHalfCloseClient(LClient, FPort, "ECHO three\r\nECHO four\r\n", LSkip),
              "200 Welcome\r\n200 three\r\n200 four\r\n");
  }
  // Skips only if no client could run; one installed program is enough for the checks below.
  if (LRuns == 0) GTEST_SKIP() << LSkip;
  // Four ECHO commands per client: two in the run ended by QUIT and two in the run ended by the
  // end of input.
  EXPECT_EQ(LEchoes, 4 * LRuns) << "each command ran once";
  // Each client connected twice, once per run, and the last disconnect may lag behind the
  // program's exit.
  EXPECT_TRUE(WaitUntil([&] { return FDisconnects == 2 * LRuns; }));
  if (!LSkip.empty()) std::cout << "[ note ] " << LSkip << "\n";
}

TEST(ZnTCPServerHalfClose, HalfClosedClientsGetEveryReplyInOrder) {
  TZnTCPServer LServer;
  AddLoopbackBinding(LServer);
  std::atomic<int> LLines{0};
  // Handles one line per call, and the server calls it again for the next line of the same
  // connection.
  LServer.OnExecute = [&](TZnContext* AContext) {
    TZnIOHandler* LIO = AContext->Connection()->IOHandler();
    const std::string LLine = LIO->ReadLn();
    // Counted after ReadLn has returned, so a read that ends in an exception adds nothing to the
    // total of three per client.
    ++LLines;
    LIO->WriteLn("got " + LLine);
  };
  LServer.SetActive(true);
  std::string LSkip;
  int LRuns = 0;
  for (const THalfCloseClient& LClient : CHalfCloseClients) {
    SCOPED_TRACE(LClient.FName);
    const std::string LReceived = RunHalfCloseClient(LClient, PortOf(LServer), "a\r\nb\r\nc\r\n", LSkip);
    if (LReceived.empty()) continue;
    ++LRuns;
    EXPECT_EQ(LReceived, "got a\r\ngot b\r\ngot c\r\n");
  }
  if (LRuns == 0) GTEST_SKIP() << LSkip;
  EXPECT_EQ(LLines, 3 * LRuns);
}

TEST(ZnCmdTCPClient, ListeningThreadAnswersTheServerAndEndsOnDisconnect) {
  // The server greets with PING, records the client's answer, then sends BYE.
  TZnTCPServer LServer;
  AddLoopbackBinding(LServer);
  // LAnswers is filled on the server's thread and read on the test's, so both sides take this
  // lock.
  std::mutex LLock;
  std::vector<std::string> LAnswers;
  LServer.OnConnect = [](TZnContext* AContext) { AContext->Connection()->IOHandler()->WriteLn("PING 42"); };
  LServer.OnExecute = [&](TZnContext* AContext) {
    TZnIOHandler* LIOHandler = AContext->Connection()->IOHandler();
    const std::string LAnswer = LIOHandler->ReadLn();
    {
      std::lock_guard<std::mutex> LGuard(LLock);
      LAnswers.push_back(LAnswer);
    }
    // BYE is sent only for the right answer; any other answer leaves the client connected and
    // makes the wait for the disconnect fail.
    if (LAnswer == "200 PONG 42") LIOHandler->WriteLn("BYE");
  };
  LServer.SetActive(true);

  TZnCmdTCPClient LClient;
  // Written by the listening thread and read by the test; it shows that handlers do not run on the
  // thread that called Connect.
  std::atomic<std::thread::id> LHandlerThread{};
  TZnCommandHandler* LPing = LClient.CommandHandlers().Add();
  LPing->SetCommand("PING");
  LPing->OnCommand = [&](TZnCommand* ACommand) {
    LHandlerThread = std::this_thread::get_id();
    ACommand->Reply().SetReply(200, "PONG " + ACommand->UnparsedParams());
  };
  TZnCommandHandler* LBye = LClient.CommandHandlers().Add();
  LBye->SetCommand("BYE");
  LBye->SetDisconnect(true);
  // BYE gets no answer, yet SetDisconnect still applies: closing does not depend on a reply being
  // sent.
  LBye->OnCommand = [](TZnCommand* ACommand) { ACommand->SetPerformReply(false); };
  std::atomic<int> LConnects{0}, LDisconnects{0};
  LClient.OnConnect = [&](TObject*) { ++LConnects; };
  LClient.OnDisconnect = [&](TObject*) { ++LDisconnects; };

  // BYE disconnects from within the listening thread.
  LClient.Connect("127.0.0.1", PortOf(LServer));
  ASSERT_NE(LClient.ListeningThread(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return LDisconnects == 1; }));
  EXPECT_NE(LHandlerThread.load(), std::this_thread::get_id());
  {
    std::lock_guard<std::mutex> LGuard(LLock);
    EXPECT_EQ(LAnswers, std::vector<std::string>{"200 PONG 42"});
  }

  // A disconnect from the caller while the listening thread waits for a line.
  LServer.OnConnect = nullptr;
  LClient.Connect("127.0.0.1", PortOf(LServer));
  EXPECT_EQ(LConnects, 2);
  LClient.Disconnect();
  // Disconnect must have ended the listening thread by the time it returns, so this is checked at
  // once and not polled.
  EXPECT_EQ(LClient.ListeningThread(), nullptr);
  EXPECT_EQ(LDisconnects, 2);
  LServer.SetActive(false);
  // The server's threads may need a moment to finish after the stop, hence the polling.
  EXPECT_TRUE(WaitUntil([] { return GThreadCount.Value() == 0; }));
}

// ---------------------------------------------------------------------------------------

class ZnCmdTCPServerLoad : public ::testing::TestWithParam<bool> {};

// The parameter chooses the scheduler: true runs on a thread pool, false on the one the server
// uses by default.
TEST_P(ZnCmdTCPServerLoad, TwoHundredClientsOfAHundredCommandsEach) {
  constexpr int CClients = 200;
  constexpr int CCommands = 100;
  TZnCmdTCPServer LServer;
  AddLoopbackBinding(LServer);
  // Room for each client to wait in the queue, since all of them may try to connect at the same
  // moment.
  LServer.SetListenQueue(CClients);
  // Declared after LServer and so destroyed before it, which is why the server has to be inactive
  // by the end of the test.
  TZnSchedulerOfThreadPool LPool;
  // Far fewer than the 200 clients, so the pool can be asked for more threads than it keeps.
  LPool.SetPoolSize(32);
  if (GetParam()) LServer.SetScheduler(&LPool);
  TZnCommandHandler* LEcho = LServer.CommandHandlers().Add();
  LEcho->SetCommand("ECHO");
  LEcho->OnCommand = [](TZnCommand* ACommand) { ACommand->Reply().SetReply(200, ACommand->UnparsedParams()); };
  LServer.SetActive(true);
  const int LPort = PortOf(LServer);

  std::atomic<int> LRight{0};
  std::vector<std::thread> LClients;
  for (int C = 0; C < CClients; ++C) {
    // C is copied because the loop goes on changing it; the rest is taken by reference, which
    // holds because the threads are joined before those variables go.
    LClients.emplace_back([&, C] {
      // An exception that left the thread's function would end the whole process, so it is turned
      // into a test failure naming the client.
      try {
        TZnTCPClient LClient;
        LClient.Connect("127.0.0.1", LPort);
        LClient.GetResponse(200);  // the greeting
        for (int I = 0; I < CCommands; ++I) {
          // Unique to client and command, for example 17-42, so a reply delivered to the wrong
          // connection or out of order cannot pass for the right one.
          const std::string LText = std::to_string(C) + "-" + std::to_string(I);
          LClient.SendCmd("ECHO " + LText, 200);
          // The reply's text lines are joined with a line end after each, hence the one added for
          // the comparison.
          if (LClient.LastCmdResult().Text().Text() == LText + "\r\n") ++LRight;
        }
        LClient.Disconnect();
      } catch (const std::exception& E) {
        ADD_FAILURE() << "client " << C << ": " << E.what();
      }
    });
  }
  for (std::thread& LClient : LClients) LClient.join();
  // 200 clients times 100 commands: 20000 matching replies, so a single lost or mixed-up one fails
  // the test.
  EXPECT_EQ(LRight, CClients * CCommands);
  LServer.SetActive(false);
  // Checked without waiting: stopping the server must have removed the remaining contexts before
  // it returned.
  EXPECT_TRUE(LServer.Contexts().IsEmpty());
}

// Bool() runs the test with false and with true; the lambda names the two runs Default and Pool in
// the test output.
INSTANTIATE_TEST_SUITE_P(Schedulers, ZnCmdTCPServerLoad, ::testing::Bool(),
                         [](const auto& AInfo) { return AInfo.param ? "Pool" : "Default"; });
