// Shows the newest articles of a newsgroup: selects the group, reads the overview of its
// last articles (XOVER, or OVER when the server offers it) and prints number, date, sender
// and subject. Usage: NNTPRead host group [count] [tls|nntps|plain] [port]; a login, when the
// server asks for one, uses NNTP_USER and the password in NNTP_PASSWORD (read from the
// environment, so that it never shows in the process list). "plain" is the default; "tls"
// requires STARTTLS and certificates are checked against the system's store.

#include <cstdlib>
#include <iostream>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Mail/ZnNNTP.h>
#include <Zarn/Rtl/SysUtils.h>

using namespace Zarn;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " host group [count] [tls|nntps|plain] [port]\n";
    return 2;
  }
  const uint32_t LWanted = argc > 3 ? static_cast<uint32_t>(std::stoul(argv[3])) : 10;
  const std::string LMode = argc > 4 ? argv[4] : "plain";
  const char* LUser = std::getenv("NNTP_USER");
  const char* LPassword = std::getenv("NNTP_PASSWORD");
  try {
    TZnSSLIOHandlerSocketOpenSSL LTLS;
    TZnNNTP LNews;
    LNews.SetHost(argv[1]);
    LNews.SetUsername(LUser ? LUser : "");
    LNews.SetPassword(LPassword ? LPassword : "");
    if (LMode != "plain") {
      LNews.SetIOHandler(&LTLS);
      LNews.SetUseTLS(LMode == "nntps" ? utUseImplicitTLS : utUseRequireTLS);
    }
    if (argc > 5) LNews.SetPort(std::stoi(argv[5]));
    LNews.SetReadTimeout(30000);
    LNews.Connect();
    LNews.SelectGroup(argv[2]);
    std::cout << argv[2] << ": " << LNews.ArticleCount() << " articles (" << LNews.FirstArticle() << "-"
              << LNews.LastArticle() << ")\n";
    if (LNews.ArticleCount() > 0) {
      const uint32_t LLast = LNews.LastArticle();
      const uint32_t LFirst = LLast - LNews.FirstArticle() + 1 > LWanted ? LLast - LWanted + 1 : LNews.FirstArticle();
      LNews.OnXOVER = [](int32_t AIndex, const std::string& ASubject, const std::string& AFrom, TDateTime ADate,
                         const std::string&, const std::string&, int32_t, int32_t, const std::string&, bool&) {
        std::cout << AIndex << "  " << FormatDateTime("yyyy-mm-dd hh:nn", ADate) << "  " << AFrom << "  "
                  << ASubject << "\n";
      };
      LNews.XOVER(std::to_string(LFirst) + "-" + std::to_string(LLast));
    }
    LNews.Disconnect();
    LNews.SetIOHandler(nullptr);
  } catch (const std::exception& E) {
    std::cerr << "news session failed: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
