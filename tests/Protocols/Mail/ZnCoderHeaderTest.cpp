/*
 * Checks that mail header text survives encoding into RFC 2047 encoded words and decoding back,
 * and that Shift_JIS converts to ISO-2022-JP and back. One table of inputs feeds both the direct
 * checks and the comparison with Python's email package, so a new row runs through both unless its
 * encoding is '8'. Word length is checked on the encoded text, cut into words by a small splitter,
 * and content through DecodeHeader. iconv and Python serve as independent oracles; checks that
 * need them are left out when they are not installed.
 */
#include <Zarn/Protocols/Mail/ZnCoderHeader.h>

#include <gtest/gtest.h>

#include "Protocols/Mail/ZnMailTestSupport.h"

using namespace Zarn;

namespace {

/// The encoded words of AText (the text between "=?" and "?=" pieces) for length checks.
std::vector<std::string> EncodedWords(const std::string& AText) {
  std::vector<std::string> LWords;
  size_t LPos = 0;
  while ((LPos = AText.find("=?", LPos)) != std::string::npos) {
    // LQ is the third '?', which opens the text. The search for the end starts one past it because
    // the text may begin with '=': in =?ISO-8859-1?Q?=E9?= LQ is 14, where ?= already matches, but
    // the end is at 18.
    const size_t LQ = AText.find('?', AText.find('?', LPos + 2) + 1);
    const size_t LEnd = AText.find("?=", LQ + 1);
    if (LQ == std::string::npos || LEnd == std::string::npos) break;
    LWords.push_back(AText.substr(LPos, LEnd + 2 - LPos));
    // Without this step find would return the same word forever.
    LPos = LEnd + 2;
  }
  return LWords;
}

// FInput holds bytes already in FCharSet; FEncoding is 'Q', 'B' or '8', which passes them through
// unencoded.
struct TEncodeCase {
  std::string FInput;
  char FEncoding;
  std::string FCharSet;
  std::string FExpected;  // "" = only checked by properties
};

// The rows of 200 bytes force a split: in Q the frame takes 17 of the 75 characters and the other
// 58 hold 19 triplets such as =E9, so at least 11 words are needed. Every Q or B row needs a
// character other than a space, since the Python test passes find_first_not_of to substr, which
// throws on npos.
const std::vector<TEncodeCase>& EncodeCases() {
  static const std::vector<TEncodeCase> LCases = {
      {"Hello world", 'Q', "ISO-8859-1", "Hello world"},
      {"H\xE9llo w\xF6rld", 'Q', "ISO-8859-1", "=?ISO-8859-1?Q?H=E9llo_w=F6rld?="},
      {"Hello w\xF6rld again", 'Q', "ISO-8859-1", "Hello =?ISO-8859-1?Q?w=F6rld?= again"},
      {"Caf\xC3\xA9 cr\xC3\xA8me", 'B', "UTF-8", "=?UTF-8?B?Q2Fmw6kgY3LDqG1l?="},
      {"a?b=c_d \xE9", 'Q', "ISO-8859-1", "a?b=c_d =?ISO-8859-1?Q?=E9?="},
      {"Literal =?ISO-8859-1?Q?abc?= text", 'Q', "ISO-8859-1", "Literal =?ISO-8859-1?Q?=3D=3FISO-8859-1=3FQ=3Fabc=3F=3D?= text"},
      {"Pass \xE9 through", '8', "ISO-8859-1", "Pass \xE9 through"},
      {"tab\there \xE9\tx", 'Q', "ISO-8859-1", ""},
      {std::string(200, '\xE9'), 'Q', "ISO-8859-1", ""},
      {std::string(200, '\xE9'), 'B', "ISO-8859-1", ""},
      {"  lead and trail \xE9  ", 'B', "windows-1252", ""},
  };
  return LCases;
}

std::string LongUTF8Subject() {
  std::string LText;
  // One round mixes characters of one to four bytes and takes 15 bytes, so 40 rounds give 600, far
  // more than one word holds.
  for (int I = 0; I < 40; ++I) LText += "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ";
  return LText;
}

TEST(ZnCoderHeader, EncodeHeaderTable) {
  for (const auto& LCase : EncodeCases()) {
    SCOPED_TRACE(LCase.FInput);
    const std::string LEncoded = EncodeHeader(LCase.FInput, "", LCase.FEncoding, bit8, LCase.FCharSet);
    if (!LCase.FExpected.empty()) {
      EXPECT_EQ(LEncoded, LCase.FExpected);
    }
    for (const auto& LWord : EncodedWords(LEncoded)) {
      EXPECT_LE(LWord.size(), 75u) << LWord;
      if (LCase.FEncoding == 'B') {
        // LText is the index after the third '?'. Base64 must fill whole groups of four so that
        // each word decodes alone: =?UTF-8?B?Q2Fmw6kgY3LDqG1l?= has size 28 and LText 10, which
        // leaves 16.
        const size_t LText = LWord.find('?', LWord.find('?', 2) + 1) + 1;
        EXPECT_EQ((LWord.size() - 2 - LText) % 4, 0u) << LWord;
      }
    }
    if (LCase.FEncoding != '8') {
      EXPECT_EQ(DecodeHeader(LEncoded), LCase.FInput);
    }
  }
}

TEST(ZnCoderHeader, LongUTF8SubjectSplitsNoCharacter) {
  const std::string LSubject = LongUTF8Subject();
  for (char LEncoding : {'B', 'Q'}) {
    SCOPED_TRACE(LEncoding);
    const std::string LEncoded = EncodeHeader(LSubject, "", LEncoding, bit8, "UTF-8");
    const auto LWords = EncodedWords(LEncoded);
    ASSERT_GT(LWords.size(), 3u);
    // Neighbouring words are folded onto a new line that starts with a space; the decoder has to
    // drop both.
    EXPECT_NE(LEncoded.find("?=\r\n =?UTF-8?"), std::string::npos);
    for (const auto& LWord : LWords) {
      EXPECT_LE(LWord.size(), 75u);
      // Each word decodes on its own to whole UTF-8 characters.
      const std::string LBytes = DecodeHeader(LWord);
      size_t I = 0;
      while (I < LBytes.size()) {
        const auto B = static_cast<uint8_t>(LBytes[I]);
        // The lead byte gives the length: 0xE2 makes N 3, so two more bytes must follow. The
        // higher limits come first because 0xF0 is also above 0xE0.
        const size_t N = B < 0x80 ? 1 : B >= 0xF0 ? 4 : B >= 0xE0 ? 3 : 2;
        ASSERT_LE(I + N, LBytes.size()) << "a character is split in " << LWord;
        for (size_t K = 1; K < N; ++K) ASSERT_EQ(static_cast<uint8_t>(LBytes[I + K]) & 0xC0, 0x80);
        I += N;
      }
    }
    EXPECT_EQ(DecodeHeader(LEncoded), LSubject);
  }
}

TEST(ZnCoderHeader, PythonDecodesEveryEncodedOutput) {
  std::vector<std::string> LEncoded, LInputs;
  for (const auto& LCase : EncodeCases()) {
    // Skipped before either push, so that LInputs and LEncoded keep matching indexes.
    if (LCase.FEncoding == '8') continue;
    LInputs.push_back(LCase.FInput);
    LEncoded.push_back(EncodeHeader(LCase.FInput, "", LCase.FEncoding, bit8, LCase.FCharSet));
  }
  for (char LEncoding : {'B', 'Q'}) {
    LInputs.push_back(LongUTF8Subject());
    LEncoded.push_back(EncodeHeader(LongUTF8Subject(), "", LEncoding, bit8, "UTF-8"));
  }
  std::vector<std::string> LLines;
  // latin-1 maps each byte to the character of the same number, so the bytes come back without any
  // charset conversion. decode_header yields str when there is no encoded word, hence the
  // isinstance branch.
  if (!ZnMailTest::RunPythonCases(
          "    from email.header import decode_header\n"
          "    text = data.decode('latin-1').replace('\\r\\n ', ' ')\n"
          "    out = b''\n"
          "    for part, cs in decode_header(text):\n"
          "        out += part if isinstance(part, bytes) else part.encode('latin-1')\n"
          "    print(out.hex())\n",
          LEncoded, LLines))
    GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(LLines.size(), LEncoded.size());
  for (size_t I = 0; I < LEncoded.size(); ++I) {
    // python drops the whitespace that leads the header.
    const std::string LExpected = LInputs[I].substr(LInputs[I].find_first_not_of(' '));
    EXPECT_EQ(ZnMailTest::FromHex(LLines[I]), LExpected) << LEncoded[I];
  }
}

TEST(ZnCoderHeader, DecodeHeaderTable) {
  // Whitespace between adjacent encoded words is dropped, even a folded line, but kept next to
  // plain text. A malformed hex escape stays as written, and a word with a space inside, without
  // an end or in US-ASCII is left whole. Bytes stay in the word's own charset, except that
  // ISO-2022-JP becomes Shift_JIS. Six base64 characters give three bytes: the incomplete last
  // group yields nothing.
  const std::pair<std::string, std::string> LCases[] = {
      {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},
      {"=?ISO-8859-1?Q?a?=\r\n\t=?ISO-8859-1?B?Yg==?=", "ab"},
      {"=?ISO-8859-1?Q?a?= and =?ISO-8859-1?Q?b?=", "a and b"},
      {"=?utf-8?q?caf=C3=A9?=", "caf\xC3\xA9"},
      {"=?US-ASCII?Q?abc?=", "=?US-ASCII?Q?abc?="},
      {"=?ISO-8859-1?Q?bad=ZZhex?=", "bad=ZZhex"},
      {"=?ISO-8859-1?Q?end=4?=", "end=4"},
      {"=?ISO-8859-1?Q?with space?=", "=?ISO-8859-1?Q?with space?="},
      {"=?ISO-8859-1?Q?unterminated", "=?ISO-8859-1?Q?unterminated"},
      {"=?windows-1252?Q?=80?= =?KOI8-R?B?wQ==?=", "\x80\xC1"},
      {"=?KOI8-R?B?wQ==?= =?windows-1252?Q?=80?=", "\xC1\x80"},
      {"=?ISO-8859-1?B?YQBi?=", "ab"},
      {"=?ISO-8859-1?B?YWJjZA?=", "abc"},
      {"=?ISO-8859-1?Q?=3D=3FISO-8859-1=3FQ=3Fx=3F=3D?=", "=?ISO-8859-1?Q?x?="},
      {"=?ISO-2022-JP?B?GyRCJCIbKEI=?=", "\x82\xA0"},
      {"", ""},
  };
  for (const auto& [LInput, LExpected] : LCases) EXPECT_EQ(DecodeHeader(LInput), LExpected) << LInput;
}

TEST(ZnCoderHeader, AddressItems) {
  TZnEMailAddressItem LItem("John Smith <john@x.com>");
  EXPECT_EQ(EncodeAddressItem(&LItem, 'Q', bit8, "ISO-8859-1"), "\"John Smith\" <john@x.com>");
  TZnEMailAddressItem LBare("john@x.com");
  EXPECT_EQ(EncodeAddressItem(&LBare, 'Q', bit8, "ISO-8859-1"), "john@x.com");
  EXPECT_EQ(EncodeAddressItem(&LBare, 'Q', bit8, "ISO-8859-1", true), "\"john@x.com\" <john@x.com>");
  EXPECT_EQ(LBare.Name(), "john@x.com");
  TZnEMailAddressItem LAccent;
  LAccent.SetName("J\xF6rg, Dr.");
  LAccent.SetAddress("j@x.de");
  // The comma is written as =2C because the encoded word is not quoted, and a bare comma would end
  // the address in a list.
  EXPECT_EQ(EncodeAddressItem(&LAccent, 'Q', bit8, "ISO-8859-1"), "=?ISO-8859-1?Q?J=F6rg=2C_Dr=2E?= <j@x.de>");
  TZnEMailAddressItem LUnsafe;
  LUnsafe.SetAddress("a@x\r\nBcc: b@y");
  // A line break in the address would start a header line of its own, so encoding throws.
  EXPECT_THROW(EncodeAddressItem(&LUnsafe, 'Q', bit8, "ISO-8859-1"), EZnEmailParseError);

  TZnEMailAddressList LList;
  LList.SetEMailAddresses("a@x.com, B <b@y.com>");
  EXPECT_EQ(EncodeAddress(&LList, 'B', bit8, "UTF-8"), "a@x.com, \"B\" <b@y.com>");
  TZnEMailAddressList LEmpty;
  EXPECT_EQ(EncodeAddress(&LEmpty, 'B', bit8, "UTF-8"), "");

  // Decoding parses first, so a decoded comma stays inside its name.
  TZnEMailAddressList LDecoded;
  DecodeAddresses("=?ISO-8859-1?Q?Doe=2C_J=F6rg?= <j@x.de>, k@y.org", &LDecoded);
  ASSERT_EQ(LDecoded.Count(), 2);
  EXPECT_EQ(LDecoded.Items(0)->Name(), "Doe, J\xF6rg");
  EXPECT_EQ(LDecoded.Items(0)->Address(), "j@x.de");
}

TEST(ZnCoderHeader, ISO2022JPMatchesIconvAndPython) {
  // Kanji, hiragana, katakana and ASCII; iconv is the oracle for these.
  const std::vector<std::string> LFullWidth = {
      "\x88\x9f\x82\xa0" "A\x83\x41",            // kanji, hiragana, ASCII, katakana
      "\x93\xfa\x96\x7b\x8c\xea\x82\xc5\x82\xb7",  // nihongo desu
      "plain ascii only",
      "\x81\x40\x81\x5b\x9f\xfc\xe0\x40\xea\xa4",  // row edges
  };
  const std::string LIconv = "/usr/bin/iconv";
  for (const auto& LText : LFullWidth) {
    const std::string LOurs = Encode2022JP(LText);
    EXPECT_EQ(Decode2022JP(LOurs), LText);
    if (::access(LIconv.c_str(), X_OK) == 0) {
      std::string LOutput;
      ZnTest::TZnTempDir LDir;
      ASSERT_EQ(ZnTest::RunProgram({LIconv, "-f", "SHIFT_JIS", "-t", "ISO-2022-JP"}, LOutput, LDir.Path(), LText), 0);
      EXPECT_EQ(LOurs, LOutput) << ZnMailTest::ToHex(LText);
    }
  }
  // Half-width katakana become full-width, voiced and semi-voiced pairs one character:
  // iconv refuses them, so python's NFKC form of the same text is the oracle.
  const std::vector<std::string> LHalfWidth = {
      "\xb6\xde\xca\xdf\xb1",          // ga pa a
      "\xc4\xde\xcb\xdf\xcc\xde\xb3\xde",  // do pi bu vu
      "\xa1\xa2\xa3\xa4\xa5\xb0 \xdd",    // punctuation, long mark, n
      "\xb1\xb2\xb3\xb4\xb5\xa6\xa7\xaf",  // a i u e o wo small-a small-tsu
  };
  std::vector<std::string> LLines;
  if (!ZnMailTest::RunPythonCases("    import unicodedata\n"
                                  "    t = unicodedata.normalize('NFKC', data.decode('shift_jis'))\n"
                                  "    print(t.encode('iso2022_jp').hex())\n",
                                  LHalfWidth, LLines))
    GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(LLines.size(), LHalfWidth.size());
  // No round trip here: 0xB6 0xDE is joined into one full-width character, so the half-width form
  // is lost.
  for (size_t I = 0; I < LHalfWidth.size(); ++I)
    EXPECT_EQ(ZnMailTest::ToHex(Encode2022JP(LHalfWidth[I])), LLines[I]) << ZnMailTest::ToHex(LHalfWidth[I]);
}

// Some literals are cut after an escape because \x takes in every hex digit that follows, so \x40b
// would be one value. In the long decoding case ESC ( J is skipped, ESC $ B turns the next two
// bytes into 0x82 0xA0, ESC ( B returns to single bytes for the c, and the last lone byte is
// dropped.
TEST(ZnCoderHeader, ISO2022JPOddInput) {
  // User-defined area skipped with its trail byte; 0x80, 0xA0, 0xFD..0xFF dropped; a lead
  // byte at the end dropped.
  EXPECT_EQ(Encode2022JP("a\xF0\x40" "b\x80\xA0\xFD\xFE\xFF" "c\x88"), "abc");
  // A lead byte with an impossible trail gives nothing; the trail is read on its own.
  EXPECT_EQ(Encode2022JP("\x88\x0A" "x"), "\nx");
  // Unknown escape sequences are skipped; a lone byte in two-byte mode is dropped.
  EXPECT_EQ(Decode2022JP("\x1B(Jab\x1B$B$\"\x1B(Bc\x1B$B$"), "ab\x82\xA0" "c");
  EXPECT_EQ(Decode2022JP("\x1B"), "");
  // The ISO-2022-JP transfer turns Shift_JIS into JIS before the word is encoded.
  const std::string LEncoded = EncodeHeader("\x82\xa0", "", 'B', iso2022jp, "ISO-2022-JP");
  EXPECT_EQ(LEncoded, "=?ISO-2022-JP?B?GyRCJCIbKEI=?=");
  EXPECT_EQ(DecodeHeader(LEncoded), "\x82\xa0");
}

}  // namespace
