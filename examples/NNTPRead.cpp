// Shows the newest articles of a newsgroup: selects the group, reads the overview of its
// last articles (XOVER, or OVER when the server offers it) and prints number, date, sender
// and subject. Usage: NNTPRead [--ca FILE] host group [count] [tls|nntps|plain] [port]; a
// login, when the server asks for one, uses NNTP_USER and the password in NNTP_PASSWORD (read
// from the environment, so that it never shows in the process list). "plain" is the default;
// "tls" requires STARTTLS and certificates are checked against the system's store (or the
// authorities in FILE).

#include <cstdlib>
#include <iostream>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Mail/ZnNNTP.h>
#include <Zarn/Rtl/SysUtils.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  const auto LWanted = static_cast<uint32_t>(ZnExample::Number(AArgs.Or(2, "10"), 1, 100000, "the count"));
  const std::string LMode = AArgs.Or(3, "plain");
  if (LMode != "tls" && LMode != "nntps" && LMode != "plain") throw ZnExample::EUsage("unknown mode " + LMode);
  const char* LUser = std::getenv("NNTP_USER");
  const char* LPassword = std::getenv("NNTP_PASSWORD");
  TZnSSLIOHandlerSocketOpenSSL LTLS;
  if (!AArgs.CAFile.empty()) LTLS.SSLOptions()->SetRootCertFile(AArgs.CAFile);
  TZnNNTP LNews;
  LNews.SetHost(AArgs[0]);
  LNews.SetUsername(LUser ? LUser : "");
  LNews.SetPassword(LPassword ? LPassword : "");
  if (LMode != "plain") {
    LNews.SetIOHandler(&LTLS);
    LNews.SetUseTLS(LMode == "nntps" ? utUseImplicitTLS : utUseRequireTLS);
  }
  if (AArgs.Count() > 4) LNews.SetPort(ZnExample::Port(AArgs[4]));
  LNews.SetReadTimeout(30000);
  LNews.Connect();
  LNews.SelectGroup(AArgs[1]);
  std::cout << AArgs[1] << ": " << LNews.ArticleCount() << " articles (" << LNews.FirstArticle() << "-"
            << LNews.LastArticle() << ")\n";
  if (LNews.ArticleCount() > 0) {
    const uint32_t LLast = LNews.LastArticle();
    const uint32_t LFirst = LLast - LNews.FirstArticle() + 1 > LWanted ? LLast - LWanted + 1 : LNews.FirstArticle();
    LNews.OnXOVER = [](int32_t AIndex, const std::string& ASubject, const std::string& AFrom, TDateTime ADate,
                       const std::string&, const std::string&, int32_t, int32_t, const std::string&, bool&) {
      std::cout << AIndex << "  " << FormatDateTime("yyyy-mm-dd hh:nn", ADate) << "  " << AFrom << "  " << ASubject
                << "\n";
    };
    LNews.XOVER(std::to_string(LFirst) + "-" + std::to_string(LLast));
  }
  LNews.Disconnect();
  LNews.SetIOHandler(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv,
                        {"host group [count] [tls|nntps|plain] [port]", 2, 5, true,
                         "A login, when the server asks for one, uses NNTP_USER and NNTP_PASSWORD."},
                        Main);
}
