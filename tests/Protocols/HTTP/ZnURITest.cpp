// Splitting and rebuilding URIs, the port rule, host confusion (checked against python3's
// urllib.parse.urlsplit for every row), backslashes, and the encoders and decoder.

#include <Zarn/Protocols/HTTP/ZnURI.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

namespace Zarn {
namespace {

// Splits URI texts into their parts, puts them together again and compares both results with a
// table, whose rows also serve a second test that asks python3 for the host of each text. That
// test sends the texts to python3 in one batch and matches the answers by position. The remaining
// tests cover what the different ways of reading a URI leave out, the errors for a missing
// protocol or host, and the encoders with their decoder.
struct TURIRow {
  const char* FText;
  const char* FProtocol;
  const char* FUsername;
  const char* FPassword;
  const char* FHost;
  const char* FPort;
  const char* FPath;
  const char* FDocument;
  // Starts at the first "?" or "=" after the authority and keeps that character, so "/a=b/c" gives
  // the document "a" and the params "=b/c".
  const char* FParams;
  // Held without its "#".
  const char* FBookmark;
  const char* FRebuilt;  // GetFullURI with both optional fields; nullptr: it raises
};

// Parts are expected as split, before any rule of rebuilding applies: the port stays "80" where
// the rebuilt text drops it, and an IPv6 host stands without the brackets that rebuilding puts
// back. A missing path becomes "/" when there is a protocol, while a relative reference loses its
// leading slash. The first ":" ends the user name, so later ones belong to the password.
const TURIRow GURIRows[] = {
    {"http://[::1]:8080/a/b/page.htm?x=1#top", "http", "", "", "::1", "8080", "/a/b/", "page.htm", "?x=1", "top",
     "http://[::1]:8080/a/b/page.htm?x=1#top"},
    {"http://user:pa:ss@host/p", "http", "user", "pa:ss", "host", "", "/", "p", "", "", "http://user:pa:ss@host/p"},
    {"http://user@host/", "http", "user", "", "host", "", "/", "", "", "", "http://user@host/"},
    {"http://host", "http", "", "", "host", "", "/", "", "", "", "http://host/"},
    {"http://h:8080", "http", "", "", "h", "8080", "/", "", "", "", "http://h:8080/"},
    {"http://[::1]/", "http", "", "", "::1", "", "/", "", "", "", "http://[::1]/"},
    // ":80" is dropped for http only.
    {"http://host:80/x", "http", "", "", "host", "80", "/", "x", "", "", "http://host/x"},
    {"HTTP://host:80/x", "HTTP", "", "", "host", "80", "/", "x", "", "", "HTTP://host/x"},
    {"https://h:80/", "https", "", "", "h", "80", "/", "", "", "", "https://h:80/"},
    {"https://h:443/", "https", "", "", "h", "443", "/", "", "", "", "https://h:443/"},
    {"ftp://h:80/f", "ftp", "", "", "h", "80", "/", "f", "", "", "ftp://h:80/f"},
    // The authority ends at "/", "?" or "#"; the user information at its last "@".
    {"http://evil.test?@good.test/", "http", "", "", "evil.test", "", "/", "", "?@good.test/", "",
     "http://evil.test/?@good.test/"},
    {"http://evil.test#@good.test/", "http", "", "", "evil.test", "", "/#@good.test/", "", "", "",
     "http://evil.test/#@good.test/"},
    {"http://a@b@c/", "http", "a@b", "", "c", "", "/", "", "", "", "http://a@b@c/"},
    {"http://u:p@evil.test\\@good.test/", "http", "u", "p@evil.test\\", "good.test", "", "/", "", "", "",
     "http://u:p@evil.test\\@good.test/"},
    // Backslashes become slashes in the path only.
    {"http://h/a\\b/c.htm?p=C:\\x#f\\g", "http", "", "", "h", "", "/a/b/", "c.htm", "?p=C:\\x", "f\\g",
     "http://h/a/b/c.htm?p=C:\\x#f\\g"},
    {"http://h/x?a=b#frag", "http", "", "", "h", "", "/", "x", "?a=b", "frag", "http://h/x?a=b#frag"},
    {"http://h/a=b/c", "http", "", "", "h", "", "/", "a", "=b/c", "", "http://h/a=b/c"},
    {"dir\\file.htm", "", "", "", "", "", "dir/", "file.htm", "", "", nullptr},
    {"/dir/file.htm?q=\\", "", "", "", "", "", "dir/", "file.htm", "?q=\\", "", nullptr},
    // Text before "://" that is no scheme makes a relative reference.
    {"a?b=http://c/d", "", "", "", "", "", "", "a", "?b=http://c/d", "", nullptr},
    {"http://:80/", "http", "", "", "", "80", "/", "", "", "", nullptr},
};

// The host python3's urlsplit finds in each text ("" for none), or nothing when python3
// cannot be run.
std::optional<std::vector<std::string>> PythonHosts(const std::vector<std::string>& ATexts) {
  const std::string LInput = MakeTempFilename();
  {
    std::ofstream LFile(LInput, std::ios::binary);
    for (const std::string& LText : ATexts) {
      // Hex digits carry every byte through the file unchanged, whatever a text contains, and
      // leave the newline free to separate the texts.
      for (unsigned char C : LText) LFile << CharToHex("", static_cast<char>(C));
      LFile << "\n";
    }
  }
  // The shell gets the script in single quotes, so the script itself may use only double quotes.
  // Latin-1 maps each byte to one character and back, and "!" stands for a text urlsplit rejects,
  // so that such a row still prints a line.
  const std::string LCommand =
      "python3 -c '"
      "import sys, urllib.parse\n"
      "for line in open(sys.argv[1]):\n"
      "    text = bytes.fromhex(line.strip()).decode(\"latin-1\")\n"
      "    try:\n"
      "        host = urllib.parse.urlsplit(text).hostname or \"\"\n"
      "    except ValueError:\n"
      "        host = \"!\"\n"
      "    print(host.encode(\"latin-1\").hex())\n"
      "' " + LInput + " 2>/dev/null";
  FILE* LPipe = popen(LCommand.c_str(), "r");
  std::vector<std::string> LHosts;
  if (LPipe) {
    char LLine[4096];
    while (fgets(LLine, sizeof LLine, LPipe)) {
      std::string LHex = Trim(LLine), LHost;
      // Two digits make one byte: "68" becomes "h". A text without a host prints an empty line,
      // which skips this loop but is still added, so answers and texts keep the same index.
      for (size_t I = 0; I + 1 < LHex.size(); I += 2) LHost += static_cast<char>(std::stoi(LHex.substr(I, 2), nullptr, 16));
      LHosts.push_back(LHost);
    }
  }
  // pclose waits for python3 to end, so the input file may be removed only after it.
  const int LStatus = LPipe ? pclose(LPipe) : -1;
  std::remove(LInput.c_str());
  // A missing python3 shows up here as a nonzero status from the shell; a short answer counts as
  // no answer, since its rows could not be matched.
  if (LStatus != 0 || LHosts.size() != ATexts.size()) return std::nullopt;
  return LHosts;
}

TEST(ZnURI, SplitsAndRebuildsTheTable) {
  for (const TURIRow& LRow : GURIRows) {
    // Names the row's text in every failure, as all rows share the same checks.
    SCOPED_TRACE(LRow.FText);
    TZnURI LURI(LRow.FText);
    EXPECT_EQ(LURI.Protocol(), LRow.FProtocol);
    EXPECT_EQ(LURI.Username(), LRow.FUsername);
    EXPECT_EQ(LURI.Password(), LRow.FPassword);
    EXPECT_EQ(LURI.Host(), LRow.FHost);
    EXPECT_EQ(LURI.Port(), LRow.FPort);
    EXPECT_EQ(LURI.Path(), LRow.FPath);
    EXPECT_EQ(LURI.Document(), LRow.FDocument);
    EXPECT_EQ(LURI.Params(), LRow.FParams);
    EXPECT_EQ(LURI.Bookmark(), LRow.FBookmark);
    // Only a bracketed host makes the address version IPv6.
    EXPECT_EQ(LURI.IPVersion(), std::string(LRow.FText).find('[') != std::string::npos ? Zn_IPv6 : Zn_IPv4);
    if (LRow.FRebuilt) {
      EXPECT_EQ(LURI.GetFullURI({ofAuthInfo, ofBookmark}), LRow.FRebuilt);
      // Rebuilding is stable: the rebuilt text splits into the same parts.
      EXPECT_EQ(TZnURI(LRow.FRebuilt).GetFullURI({ofAuthInfo, ofBookmark}), LRow.FRebuilt);
    } else {
      EXPECT_THROW(LURI.GetFullURI(), EZnURIException);
    }
  }
}

TEST(ZnURI, HostOfEveryRowIsTheOnePythonFinds) {
  std::vector<std::string> LTexts;
  for (const TURIRow& LRow : GURIRows) LTexts.push_back(LRow.FText);
  const auto LHosts = PythonHosts(LTexts);
  if (!LHosts) GTEST_SKIP() << "python3 is not available";
  for (size_t I = 0; I < LTexts.size(); ++I) {
    // urlsplit returns host names in lower case, so the host is lowered before comparing.
    EXPECT_EQ(LowerCase(TZnURI(LTexts[I]).Host()), (*LHosts)[I]) << LTexts[I];
  }
}

TEST(ZnURI, URIReadDropsUserInformationAndBookmarkAndRaisesWithoutProtocolOrHost) {
  TZnURI LURI("http://u:p@h:80/x?q#b");
  // The port disappears as well, because 80 is the default for http.
  EXPECT_EQ(LURI.URI(), "http://h/x?q");
  // LastURI keeps the user information and the bookmark, yet still leaves out the port.
  EXPECT_EQ(LURI.LastURI(), "http://u:p@h/x?q#b");
  EXPECT_EQ(LURI.GetFullURI({ofBookmark}), "http://h/x?q#b");

  try {
    // This text lacks a host too, so the message shows that the protocol is checked first.
    TZnURI("dir/x").URI();
    FAIL() << "no protocol";
  } catch (const EZnURIException& E) {
    EXPECT_STREQ(E.what(), "Protocol field is empty");
  }
  try {
    // Nothing stands between "//" and the next "/", which leaves the host empty.
    TZnURI("http:///x").URI();
    FAIL() << "no host";
  } catch (const EZnURIException& E) {
    EXPECT_STREQ(E.what(), "Host field is empty");
  }
}

TEST(ZnURI, EncodersAndDecoder) {
  // "%4x" is no valid escape and is dropped whole, all three characters; "%41" then gives "A".
  EXPECT_EQ(TZnURI::URLDecode("a%4x%41"), "aA");
  EXPECT_EQ(TZnURI::URLDecode("a+b"), "a+b");
  // Hex digits count in either case, and a lone "%" at the end is dropped.
  EXPECT_EQ(TZnURI::URLDecode("%7e%7E%"), "~~");
  // "&" separates parameters and has to survive, so whole parameter strings can be passed but not
  // values that contain it.
  EXPECT_EQ(TZnURI::ParamsEncode("a b&c"), "a%20b&c");
  EXPECT_EQ(TZnURI::ParamsEncode("*#%<> []!~\x7F\x80\xFF"), "%2A%23%25%3C%3E%20%5B%5D!~%7F%80%FF");
  // A plus sign is escaped in a path, although the decoder would leave it alone.
  EXPECT_EQ(TZnURI::PathEncode("a+b c"), "a%2Bb%20c");
  EXPECT_EQ(TZnURI::PathEncode(std::string("\x01~\x7F\x80\xFF", 5)), "%01~%7F%80%FF");
  // Path and params each follow their own encoder's rules, and the result omits user information
  // and bookmark, as URI() does.
  EXPECT_EQ(TZnURI::URLEncode("http://u:p@h/a b/c+d.htm?x=a b#frag"), "http://h/a%20b/c%2Bd.htm?x=a%20b");
  EXPECT_THROW(TZnURI::URLEncode("a b.htm"), EZnURIException);

  std::string LAll;
  for (int C = 0; C < 256; ++C) LAll += static_cast<char>(C);
  // All 256 byte values survive the round trip only if "%" itself is escaped as "%25"; left bare,
  // the decoder would take it for the start of an escape.
  EXPECT_EQ(TZnURI::URLDecode(TZnURI::PathEncode(LAll)), LAll);
  EXPECT_EQ(TZnURI::URLDecode(TZnURI::ParamsEncode(LAll)), LAll);

  std::string LPath = "dir\\sub\\file.htm";
  // Works in place on the string it is given.
  TZnURI::NormalizePath(LPath);
  EXPECT_EQ(LPath, "dir/sub/file.htm");
}

}  // namespace
}  // namespace Zarn
