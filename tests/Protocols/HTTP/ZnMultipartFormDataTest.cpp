// The multipart/form-data stream: exact size for any read pattern, rewinds, escaped names,
// 64-bit sizes, and bodies that python3's email parser reads back field by field.

#include <Zarn/Protocols/HTTP/ZnMultipartFormData.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Support/ZnPeerProcess.h"

namespace Zarn {
namespace {

// Checks form bodies built from plain values, string lists, streams and a file against the sizes
// the stream reports; the small ones are read in full through ReadAll, the 5 GiB one is only
// measured. ReadAll starts at the current position and stops at the first read that returns
// nothing, so a test that reads the same stream twice seeks to 0 in between. Its guard bounds the
// loop, so a stream that never ends fails a comparison instead of hanging the test. The last test
// gives a whole body to python3 as an independent reader.
std::string ReadAll(TStream& AStream, int64_t AChunk) {
  std::string LResult;
  std::vector<char> LBuffer(static_cast<size_t>(AChunk));
  for (int LGuard = 0; LGuard < 10'000'000; ++LGuard) {
    const int64_t LGot = AStream.Read(LBuffer.data(), AChunk);
    if (LGot <= 0) break;
    LResult.append(LBuffer.data(), static_cast<size_t>(LGot));
  }
  return LResult;
}

TEST(ZnMultipartFormData, PlainAndStringListFieldsAndBoundary) {
  TZnMultiPartFormDataStream LStream;
  const std::string LB = LStream.Boundary();
  // Eight dashes and 32 lowercase hex digits make the 40 characters; the size test below counts on
  // this length.
  ASSERT_EQ(LB.size(), 40u);
  EXPECT_EQ(LB.substr(0, 8), "--------");
  EXPECT_EQ(LB.find_first_not_of("0123456789abcdef", 8), std::string::npos);
  EXPECT_NE(TZnMultiPartFormDataStream().Boundary(), LB) << "boundaries are random";
  EXPECT_EQ(LStream.RequestContentType(), "multipart/form-data; boundary=" + LB);

  LStream.AddFormField("a", "1");
  TStringList LLines;
  LLines.Add("x");
  LLines.Add("y");
  TZnFormDataField* LList = LStream.AddObject("list", "text/plain", &LLines);
  const std::string LBody = ReadAll(LStream, 4096);
  // The list's text ends each line with CRLF, the last one too, and the part adds a CRLF of its
  // own, hence the two in a row after "y".
  const std::string LListPart = "--" + LB + "\r\nContent-Disposition: form-data; name=\"list\"\r\nContent-Type: text/plain\r\n\r\nx\r\ny\r\n\r\n";
  EXPECT_EQ(LBody, "--" + LB + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" + LListPart + "--" + LB + "--\r\n");
  // A field's size covers its whole part, from the delimiter line to the closing CRLF, not just
  // the data.
  EXPECT_EQ(LList->FieldSize(), static_cast<int64_t>(LListPart.size()));
  EXPECT_EQ(LStream.Size(), static_cast<int64_t>(LBody.size()));
  EXPECT_EQ(LStream.Seek(0, soEnd), static_cast<int64_t>(LBody.size()));
}

TEST(ZnMultipartFormData, SizeEqualsBytesForAnyReadPatternAndRewinds) {
  TZnMultiPartFormDataStream LStream;
  LStream.AddFormField("plain", "value");
  // Longer than the largest small chunk (65536), so this one field has to be continued across
  // reads at every chunk size in the loop below.
  TStringStream LData(std::string(100'003, 'q'));
  LStream.AddObject("blob", "", &LData, "blob.bin");
  // An empty stream, like the empty value added after it, still contributes its header and closing
  // CRLF, so a read must step over zero data bytes without reporting the end.
  TStringStream LEmpty;
  LStream.AddObject("empty", "", &LEmpty);
  LStream.AddFormField("last", "");

  LStream.Seek(0, soBeginning);
  // The chunk of 1 MiB is larger than the whole body, which makes this the reference with the
  // fewest seams.
  const std::string LReference = ReadAll(LStream, 1 << 20);
  EXPECT_EQ(static_cast<int64_t>(LReference.size()), LStream.Size());
  EXPECT_EQ(LData.Position(), 0) << "a copied field stream is left at 0";
  for (const int64_t LChunk : {1, 7, 509, 65536}) {
    EXPECT_EQ(LStream.Seek(0, soBeginning), 0);
    EXPECT_EQ(ReadAll(LStream, LChunk), LReference) << "chunk " << LChunk;
  }
  // A rewind in the middle of a field stream starts over too.
  LStream.Seek(0, soBeginning);
  // The "plain" part takes 99 bytes and the header of "blob" about 150 more, so 300 bytes end a
  // little way into the q's.
  std::vector<char> LPart(300);
  LStream.Read(LPart.data(), 300);
  LStream.Seek(0, soBeginning);
  EXPECT_EQ(ReadAll(LStream, 4096), LReference);

  // The body is made from its fields, so the stream refuses both ways of changing it directly.
  EXPECT_THROW(LStream.Write("x", 1), EZnException);
  EXPECT_THROW(LStream.SetSize(0), EZnException);
}

TEST(ZnMultipartFormData, ObjectTypesContentTypesAndInjection) {
  TZnMultiPartFormDataStream LStream;
  TComponent LWrong;
  try {
    LStream.AddObject("f", "", &LWrong);
    ADD_FAILURE() << "a component is not a field object";
  } catch (const EZnInvalidObjectType& E) {
    EXPECT_STREQ(E.what(), "Unsupported object type. You can assign only one of the following types or their descendants: TStrings, TStream.");
  }
  // The rejected object left no half-made field behind.
  EXPECT_EQ(LStream.Fields().Count(), 0);
  TStringStream LData("d");
  // A line break in a content type raises, whereas one in a field or file name is escaped (see the
  // end of this test).
  EXPECT_THROW(LStream.AddObject("f", "text/plain\r\nX-Injected: 1", &LData, "a.txt"), EZnException);
  // With no content type given, the file name's extension decides; without a file name the type
  // falls back to application/octet-stream.
  EXPECT_EQ(LStream.AddObject("f", "", &LData, "a.txt")->ContentType(), "text/plain");
  EXPECT_EQ(LStream.AddObject("f", "", &LData)->ContentType(), "application/octet-stream");
  TStringList LList;
  TZnFormDataField* LField = LStream.AddObject("g", "", &LList);
  // The field hands back the caller's own list, not a copy, so the list has to live as long as the
  // field is read.
  EXPECT_EQ(LField->FieldStrings(), &LList);
  // Asking for the stream raises when the field holds a list, but gives nullptr when it holds a
  // plain value.
  EXPECT_THROW(LField->FieldStream(), EZnInvalidObjectType);
  EXPECT_EQ(LStream.AddFormField("p", "v")->FieldStream(), nullptr);

  TZnMultiPartFormDataStream LEscaped;
  // Left as they are, the quote would end the file name and start a second name parameter, and the
  // CRLF would start a new header line. Escaped as %22, %0D and %0A they stay inside the quoted
  // value.
  LEscaped.AddObject("n\"a\r\nme", "", &LData, "evil\"; name=\"x\r\n.txt");
  const std::string LBody = ReadAll(LEscaped, 4096);
  EXPECT_NE(LBody.find("name=\"n%22a%0D%0Ame\"; filename=\"evil%22; name=%22x%0D%0A.txt\"\r\n"), std::string::npos) << LBody;
}

TEST(ZnMultipartFormData, FilesOverFourGiBAreSizedWithoutReading) {
  ZnTest::TZnTempDir LDir;
  const std::string LPath = LDir.File("sparse.bin");
  const int LFd = ::open(LPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(LFd, 0);
  // Cut to 32 bits this size would become 1 GiB and 3 bytes, so a narrow integer anywhere in the
  // sum shows up as a wrong total.
  const int64_t LFileSize = (int64_t{5} << 30) + 3;  // 5 GiB and 3 bytes, holes only
  ASSERT_EQ(::ftruncate(LFd, LFileSize), 0);
  ::close(LFd);

  TZnMultiPartFormDataStream LStream;
  TZnFormDataField* LField = LStream.AddFile("big", LPath);
  const int64_t LHeader = static_cast<int64_t>(LField->FormatField().size());
  // FormatField gives the part's header including its empty line; the 2 is the CRLF after the
  // data.
  EXPECT_EQ(LField->FieldSize(), LHeader + LFileSize + 2);
  // The closing delimiter is the 40-character boundary plus 6: two dashes before it, two after it
  // and CRLF.
  EXPECT_EQ(LStream.Size(), LHeader + LFileSize + 2 + 40 + 6);
  EXPECT_EQ(LField->ContentType(), "application/octet-stream");
  EXPECT_THROW(LStream.AddFile("missing", LDir.File("none")), std::exception);
  EXPECT_EQ(LStream.Fields().Count(), 1);
}

TEST(ZnMultipartFormData, PythonEmailParserReadsEveryField) {
  const std::string LPython = ZnTest::FindProgram("python3");
  if (LPython.empty()) GTEST_SKIP() << "python3 is not installed";
  ZnTest::TZnTempDir LDir;
  TZnMultiPartFormDataStream LStream;
  LStream.AddFormField("title", "hello, \"world\"");
  TStringList LLines;
  LLines.Add("line one");
  // Begins like a delimiter line but breaks off after 20 of the boundary's 40 characters, so a
  // reader has to treat it as data.
  LLines.Add("--" + LStream.Boundary().substr(0, 20));
  LStream.AddObject("notes", "text/plain", &LLines);
  // The length is passed because the data starts with a NUL, where a plain C string would already
  // end.
  TStringStream LBinary(std::string("\0\r\n\x01\xff--", 7));
  LStream.AddObject("upload", "image/png", &LBinary, "my \"photo\"\r\n.png");
  TStringStream LNoName("raw");
  LStream.AddObject("raw", "", &LNoName);
  {
    TFileStream LOut(LDir.File("body"), fmCreate);
    // The parser learns the boundary from this header, so the body alone would not be read as
    // multipart.
    const std::string LHead = "Content-Type: " + LStream.RequestContentType() + "\r\n\r\n";
    LOut.WriteBuffer(LHead.data(), static_cast<int64_t>(LHead.size()));
    // Chunks of 13 bytes split delimiters and headers between reads.
    const std::string LBody = ReadAll(LStream, 13);
    ASSERT_EQ(static_cast<int64_t>(LBody.size()), LStream.Size());
    LOut.WriteBuffer(LBody.data(), static_cast<int64_t>(LBody.size()));
  }
  // A failed assert makes python3 exit with a nonzero status, which the check on RunProgram
  // reports along with the output. repr keeps NUL and 0xFF readable, and get_content_type answers
  // text/plain for "title", which has no Content-Type header.
  const std::string LScript =
      "import sys, email.parser, email.policy\n"
      "m = email.parser.BytesParser(policy=email.policy.HTTP).parse(open(sys.argv[1], 'rb'))\n"
      "assert m.is_multipart(), 'not multipart'\n"
      "for p in m.iter_parts():\n"
      "    cd = p.get('Content-Disposition')\n"
      "    print(repr((cd.params.get('name'), cd.params.get('filename'), p.get_content_type(),\n"
      "                p.get_payload(decode=True))))\n";
  std::string LOutput;
  ASSERT_EQ(ZnTest::RunProgram({LPython, "-c", LScript, LDir.File("body")}, LOutput, LDir.Path()), 0) << LOutput;
  // The email parser turns every line end of a payload into LF; the exact bytes are
  // checked above.
  EXPECT_EQ(LOutput,
            "('title', None, 'text/plain', b'hello, \"world\"')\n"
            "('notes', None, 'text/plain', b'line one\\n--" + LStream.Boundary().substr(0, 20) + "\\n')\n"
            "('upload', 'my %22photo%22%0D%0A.png', 'image/png', b'\\x00\\n\\x01\\xff--')\n"
            "('raw', None, 'application/octet-stream', b'raw')\n");
}

}  // namespace
}  // namespace Zarn
