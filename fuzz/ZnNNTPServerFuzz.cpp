// A news server session on one in-memory connection fed the fuzzer's bytes as command
// lines, with stub events over one group of three articles and a login (alice/secret). The
// oracle: no crash, one final reply line per command (335 and 340 are the intermediate
// answers of IHAVE and POST; listing lines never look like replies), and no news command
// answered as if logged in before OnAuth accepted a login.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnNNTPServer.h>

#include "ZnFuzzServerSession.h"

namespace {

using namespace Zarn;

void Line(TZnContext* AContext, const std::string& AText) { AContext->Connection()->IOHandler()->WriteLn(AText); }

class TFuzzServer : public TZnNNTPServer {
public:
  TFuzzServer() {
    InitializeCommandHandlers();
    OnBeforeCommandHandler = [this](TZnCmdTCPServer*, std::string&, TZnContext*) { ++Commands; };
    OnAuth = [this](TZnNNTPContext* AThread, bool& VAccept) {
      VAccept = AThread->AuthUser() == "alice" && AThread->AuthPassword() == "secret";
      if (VAccept) LoginAccepted = true;
    };
    OnSelectGroup = [this](TZnNNTPContext*, const std::string& AGroup, int32_t& VCount, int32_t& VFirst,
                           int32_t& VLast, bool& VExists) {
      if (!LoginAccepted) abort();
      VExists = AGroup == "g";
      VCount = 3, VFirst = 1, VLast = 3;
    };
    OnListGroups = [](TZnContext* AContext) { Line(AContext, "g 3 1 y"); };
    OnCheckMsgNo = [](TZnNNTPContext*, int32_t AMsgNo, std::string& VMsgID) {
      if (AMsgNo >= 1 && AMsgNo <= 3) VMsgID = "<" + std::to_string(AMsgNo) + "@g>";
    };
    OnArticleByNo = [](TZnNNTPContext* AThread, int32_t) {
      Line(AThread, "Subject: s");
      Line(AThread, "");
      Line(AThread, "body");
      Line(AThread, ".");
    };
    OnHeadByNo = OnArticleByNo;
    OnBodyByNo = OnArticleByNo;
    OnStatMsgNo = [](TZnNNTPContext*, int32_t& AMsgNo, std::string& VMsgID) {
      if (AMsgNo >= 1 && AMsgNo <= 3) VMsgID = "<x@g>";
    };
    OnNextArticle = [](TZnNNTPContext*, int32_t& AMsgNo, std::string& VMsgID) {
      if (AMsgNo < 3) VMsgID = "<" + std::to_string(++AMsgNo) + "@g>";
    };
    OnPrevArticle = [](TZnNNTPContext*, int32_t& AMsgNo, std::string& VMsgID) {
      if (AMsgNo > 1) VMsgID = "<" + std::to_string(--AMsgNo) + "@g>";
    };
    OnCheckListGroup = [](TZnNNTPContext*, const std::string& AGroup, bool& VCanJoin, int32_t& VFirst) {
      VCanJoin = AGroup == "g";
      VFirst = 1;
    };
    OnListGroup = [](TZnContext* AContext) { Line(AContext, "n1"); };
    OnListNewGroups = [](TZnNNTPContext* AThread, TDateTime, const std::string&) { Line(AThread, "g 3 1 y"); };
    OnNewNews = [](TZnNNTPContext* AThread, const std::string&, TDateTime, const std::string&) {
      Line(AThread, "<1@g>");
    };
    OnPost = [](TZnNNTPContext* AThread, bool& VPostOk, std::string&) {
      TStringList LLines;
      AThread->Connection()->IOHandler()->Capture(&LLines);
      VPostOk = LLines.Count() % 2 == 0;
    };
    OnIHavePost = OnPost;
    OnIHaveCheck = [](TZnNNTPContext*, const std::string& AMsgID, bool& VAccept) { VAccept = AMsgID.size() % 2 == 0; };
    OnXOver = [](TZnNNTPContext* AThread, int32_t, int32_t) { Line(AThread, "x\ts\tf\td\t<1@g>\t\t1\t1"); };
    OnXHdr = [](TZnNNTPContext* AThread, const std::string&, int32_t, int32_t, const std::string&) {
      Line(AThread, "x value");
    };
  }
  void Connect(TZnContext* AContext) { DoConnect(AContext); }
  bool Serve(TZnContext* AContext) { return DoExecute(AContext); }

  int Commands = 0;
  bool LoginAccepted = false;
};

bool IsReply(const std::string& ALine) {
  return ALine.size() >= 3 && isdigit(static_cast<unsigned char>(ALine[0])) &&
         isdigit(static_cast<unsigned char>(ALine[1])) && isdigit(static_cast<unsigned char>(ALine[2])) &&
         (ALine.size() == 3 || ALine[3] == ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static TFuzzServer* LServer = new TFuzzServer();
  LServer->Commands = 0;
  LServer->LoginAccepted = false;
  TStringStream LReceived(std::string(reinterpret_cast<const char*>(AData), ASize));
  TStringStream LSent;
  ZnFuzz::TStreamConnection LConnection(&LReceived, &LSent);
  TZnNNTPContext LContext(LConnection.Get(), nullptr, nullptr);
  LContext.SetOwnsConnection(false);
  // Cut off while reading a command or an article: that command may lack its final reply.
  const bool LCutOff = ZnFuzz::ServeSession(*LServer, LContext);
  const std::string LOut = LSent.DataString();
  int LFinal = 0;
  size_t LStart = 0;
  while (LStart < LOut.size()) {
    const size_t LEnd = LOut.find("\r\n", LStart);
    const std::string L = LOut.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart);
    if (IsReply(L) && L.compare(0, 3, "335") != 0 && L.compare(0, 3, "340") != 0) ++LFinal;
    if (LEnd == std::string::npos) break;
    LStart = LEnd + 2;
  }
  // The greeting, then one final reply per command.
  const int LExpected = LServer->Commands + 1;
  if (LFinal != LExpected && !(LCutOff && LFinal == LExpected - 1)) abort();
  return 0;
}
