/*
 * Tests the UUE, XXE and yEnc attachment blocks that stand directly in the text of a message.
 * Round trips build a message, save it, load it again and compare the attachment's bytes and the
 * remaining body lines. The fault cases load handwritten blocks and check what is kept, what is
 * dropped and where reading resumes. The last test exchanges files with the uudeview tools in both
 * directions and is skipped where they are not installed.
 */
#include <Zarn/Protocols/Mail/ZnMessageCoderUUE.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Protocols/Mail/ZnAttachmentMemory.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderYenc.h>

#include "Protocols/Mail/ZnMailTestSupport.h"
#include "Protocols/Mail/ZnMessageIOTestSupport.h"

using namespace Zarn;
using ZnMailTest::AttachmentBytes;
using ZnMailTest::HaveProgram;
using ZnMailTest::Load;
using ZnMailTest::Pattern;
using ZnMailTest::Saved;

namespace {

// Returns the saved text of a message with one body line and one attachment in the given coding.
// Plain text encoding makes the writer put the block into the body text and not into a MIME part.
std::string PlainWithAttachment(const std::string& AEncoding, const std::string& AData) {
  TZnMessage LMsg;
  LMsg.SetEncoding(mePlainText);
  LMsg.Body().Add("before");
  // The constructor receives the message's part collection, and no separate call adds the
  // attachment.
  auto* LAtt = new TZnAttachmentMemory(&LMsg.MessageParts(), AData);
  LAtt->SetFileName("data.bin");
  LAtt->SetContentTransfer(AEncoding);
  return Saved(LMsg);
}

// Binary mode keeps the bytes unchanged. A missing file gives an empty string, so the caller's
// comparison fails instead of an exception being thrown.
std::string ReadFile(const std::string& APath) {
  std::ifstream LIn(APath, std::ios::binary);
  std::stringstream LBuf;
  LBuf << LIn.rdbuf();
  return LBuf.str();
}

}  // namespace

// Our writer and reader agree byte for byte in every block coding, including a 14-byte
// UUE line (whose length character is ".") and a large attachment.
TEST(ZnMessageCoderUUE, RoundTrips) {
  for (const char* LEncoding : {"UUE", "XXE", "yEnc"}) {
    // The sizes cover no data, a group of three bytes left incomplete, the 45 bytes of a classic
    // full UUE line, data longer than one such line, and 10 << 20 = 10485760 bytes.
    for (size_t LSize : {size_t(0), size_t(1), size_t(14), size_t(45), size_t(100), size_t(10 << 20)}) {
      SCOPED_TRACE(std::string(LEncoding) + " " + std::to_string(LSize));
      const std::string LData = Pattern(LSize);
      const std::string LOut = PlainWithAttachment(LEncoding, LData);
      TZnMessage LBack;
      Load(LBack, LOut);
      ASSERT_EQ(LBack.MessageParts().Count(), 1);
      auto* LAtt = dynamic_cast<TZnAttachment*>(LBack.MessageParts().Items(0));
      ASSERT_NE(LAtt, nullptr);
      EXPECT_EQ(LAtt->FileName(), "data.bin");
      EXPECT_EQ(AttachmentBytes(LAtt), LData);
      // The lines of the block must not leak into the body, so just the line added before the
      // attachment remains.
      EXPECT_EQ(ZnTest::Lines(LBack.Body()), (std::vector<std::string>{"before"}));
      // UUE and XXE blocks both open with "begin", so the reader has to tell them apart from the
      // data; ContentTransfer shows which coding it settled on.
      if (std::string(LEncoding) != "yEnc") {
        EXPECT_EQ(LAtt->ContentTransfer(), LEncoding);
      }
    }
  }
}

// The fault table of the block readers.
TEST(ZnMessageCoderUUE, Faults) {
  {
    // A traversal name keeps only its last component.
    TZnMessage LMsg;
    // "#" is 35 - 32 = 3 bytes. "86)C" gives the six-bit values 24, 22, 9 and 35, which join to
    // 0x61 0x62 0x63, "abc". The backquote line has length zero and comes before "end".
    Load(LMsg, "Subject: x\r\n\r\ntext\r\nbegin 644 ../../.ssh/authorized_keys\r\n#86)C\r\n`\r\nend\r\nafter\r\n");
    ASSERT_EQ(LMsg.MessageParts().Count(), 1);
    EXPECT_EQ(dynamic_cast<TZnAttachment*>(LMsg.MessageParts().Items(0))->FileName(), "authorized_keys");
    EXPECT_EQ(AttachmentBytes(LMsg.MessageParts().Items(0)), "abc");
    EXPECT_EQ(ZnTest::Lines(LMsg.Body()), (std::vector<std::string>{"text", "after"}));
  }
  {
    // "begin" without "end": the "." line ends the block and the message.
    TZnMessage LMsg;
    Load(LMsg, "Subject: x\r\n\r\nbegin 644 a\r\n#86)C\r\n.\r\nNEXT REPLY\r\n");
    ASSERT_EQ(LMsg.MessageParts().Count(), 1);
    // What was decoded before the dot is kept although the block was never closed. "NEXT REPLY"
    // would show up in the body if reading went past the dot.
    EXPECT_EQ(AttachmentBytes(LMsg.MessageParts().Items(0)), "abc");
    EXPECT_EQ(LMsg.Body().Count(), 0);
  }
  {
    // An unknown coding drops the block; reading goes on.
    TZnMessage LMsg;
    Load(LMsg, "Subject: x\r\n\r\nbegin 644 a\r\n~~~~\r\nend\r\nafter\r\n");
    EXPECT_EQ(LMsg.MessageParts().Count(), 0);
    // "~" is in neither the UUE nor the XXE alphabet. Once the block is dropped, "end" no longer
    // closes anything and is read as ordinary text.
    EXPECT_EQ(ZnTest::Lines(LMsg.Body()), (std::vector<std::string>{"end", "after"}));
  }
  {
    // yEnc: a bad CRC drops only that block; a traversal name is cleaned; the next block reads.
    TZnMessage LMsg;
    // yEnc adds 42 to each byte, so 0x8b, 0x8c and 0x8d are "abc", whose CRC-32 is 352441c2. Both
    // blocks hold the same data and just the stated checksum differs. The first name also contains
    // a space.
    Load(LMsg,
         "Subject: x\r\n\r\n=ybegin line=128 size=3 name=../../x y\r\n\x8b\x8c\x8d\r\n=yend size=3 crc32=00000000\r\n"
         "middle\r\n=ybegin line=128 size=3 name=../ok\r\n\x8b\x8c\x8d\r\n=yend size=3 crc32=352441c2\r\n");
    ASSERT_EQ(LMsg.MessageParts().Count(), 1);
    EXPECT_EQ(dynamic_cast<TZnAttachment*>(LMsg.MessageParts().Items(0))->FileName(), "ok");
    EXPECT_EQ(AttachmentBytes(LMsg.MessageParts().Items(0)), "abc");
    EXPECT_EQ(ZnTest::Lines(LMsg.Body()), (std::vector<std::string>{"middle"}));
  }
  {
    // An escape at a line's end, a part whose begin is above its end, a wrong count.
    for (const char* LBlock : {"=ybegin size=1 name=a\r\nab=\r\n=yend\r\n",
                               "=ybegin size=1 name=a\r\n=ypart begin=5 end=1\r\n\x8b\r\n=yend\r\n",
                               "=ybegin size=99999999999999999999 name=a\r\n\x8b\r\n=yend\r\n",
                               "=ybegin size=2 name=a\r\n\x8b\r\n=yend\r\n"}) {
      TZnMessage LMsg;
      Load(LMsg, std::string("Subject: x\r\n\r\n") + LBlock + "after\r\n");
      EXPECT_EQ(LMsg.MessageParts().Count(), 0) << LBlock;
      // Just the last body line is compared, so this checks that reading resumed after the block,
      // not which of its lines were left in the body.
      EXPECT_EQ(LMsg.Body().Get(LMsg.Body().Count() - 1), "after") << LBlock;
    }
  }
  // The value is beyond 32 bits, and the parameter is found between others, before a name that
  // contains a space.
  EXPECT_EQ(ZnYencParameter("=ybegin part=2 size=10000000000 name=a b", "size"), 10000000000LL);
}

// Debian's uudeview decodes what we write, and we read what uuenview writes.
TEST(ZnMessageCoderUUE, AcrossUudeview) {
  if (!HaveProgram("/usr/bin/uudeview") || !HaveProgram("/usr/bin/uuenview"))
    GTEST_SKIP() << "uudeview is not installed (package uudeview)";
  const std::string LData = Pattern(5000);
  for (const char* LEncoding : {"UUE", "XXE", "yEnc"}) {
    SCOPED_TRACE(LEncoding);
    // A fresh directory for each coding, because each run writes data.bin and a leftover from the
    // previous one could hide a failure.
    ZnTest::TZnTempDir LDir;
    const std::string LMsgPath = LDir.Path() + "/msg.txt";
    {
      // The inner scope closes the file, so its content is on disk before the program starts.
      std::ofstream LOut(LMsgPath, std::ios::binary);
      LOut << PlainWithAttachment(LEncoding, LData);
    }
    std::string LOutput;
    // The options turn off prompts and progress output and set the target directory. The result is
    // judged by the decoded file; the program's output is shown if the comparison fails.
    ZnTest::RunProgram({"/usr/bin/uudeview", "-i", "-q", "-p", LDir.Path(), LMsgPath}, LOutput, LDir.Path(), "");
    EXPECT_EQ(ReadFile(LDir.Path() + "/data.bin"), LData) << LOutput;
  }
  // The flags select uuencoding, xxencoding and yEnc.
  for (const char* LFlag : {"-u", "-x", "-y"}) {
    SCOPED_TRACE(LFlag);
    ZnTest::TZnTempDir LDir;
    {
      std::ofstream LOut(LDir.Path() + "/file.bin", std::ios::binary);
      LOut << LData;
    }
    std::string LOutput;
    ZnTest::RunProgram({"/usr/bin/uuenview", LFlag, LDir.Path() + "/file.bin"}, LOutput, LDir.Path(), "");
    TZnMessage LMsg;
    // A header and its empty line go in front, so that the program's output is read as the message
    // body.
    TStringStream LIn("Subject: x\r\n\r\n" + LOutput);
    LMsg.LoadFromRawStream(LIn);
    ASSERT_EQ(LMsg.MessageParts().Count(), 1) << LOutput.substr(0, 300);
    EXPECT_EQ(AttachmentBytes(LMsg.MessageParts().Items(0)), LData);
  }
}
