/*
 * Pins the results of small text helpers: entity encoding and its way back, searches by character
 * set, trimming, list joining and splitting. The searches count positions from 1 and give 0 when
 * nothing is found.
 */
#include <gtest/gtest.h>

#include <Zarn/Protocols/Foundation/ZnStrings.h>

namespace Zarn {
namespace {

TEST(ZnStrings, EntitiesEncodeOnceAndDecodeBack) {
  EXPECT_EQ(StrHtmlEncode("a<b & \"c\">'"), "a&lt;b &amp; &quot;c&quot;&gt;'");
  EXPECT_EQ(StrXHtmlEncode("it's"), "it&apos;s");
  EXPECT_EQ(StrHtmlEncode("&lt;"), "&amp;lt;") << "an entity in the text is text";
  // The apostrophe is added for the XHTML pair only, since just that encoder turns it into an
  // entity.
  for (const char* LText : {"a<b & \"c\">", "&lt;&amp;", "plain", "&&;"}) {
    EXPECT_EQ(StrHtmlDecode(StrHtmlEncode(LText)), LText);
    EXPECT_EQ(StrXHtmlDecode(StrXHtmlEncode(std::string(LText) + "'")), std::string(LText) + "'");
  }
  EXPECT_EQ(StrHtmlDecode("&amp;lt;"), "&lt;") << "decoded once";
}

TEST(ZnStrings, CharacterClassSearches) {
  EXPECT_EQ(FindFirstOf("xy", "abcyx"), 4);
  EXPECT_EQ(FindFirstOf("", "abc"), 0);
  EXPECT_EQ(FindFirstOf("z", "abc"), 0);
  EXPECT_EQ(FindFirstNotOf(" \t", " \tab"), 3);
  // With an empty set the first character already counts as outside it, hence 1; an empty text has
  // none, hence 0.
  EXPECT_EQ(FindFirstNotOf("", "abc"), 1);
  EXPECT_EQ(FindFirstNotOf("a", ""), 0);
  EXPECT_EQ(FindFirstNotOf("ab", "abba"), 0);
  EXPECT_EQ(TrimAllOf("<>", "<<a<b>>"), "a<b");
  EXPECT_EQ(TrimAllOf("x", "xxx"), "");
  EXPECT_TRUE(IsWhiteString(" \t "));
  EXPECT_TRUE(IsWhiteString(""));
  EXPECT_FALSE(IsWhiteString(" \r"));
  EXPECT_EQ(BinToHexStr(0xAF), "AF");
  EXPECT_EQ(CommaAdd("", "a"), "a");
  EXPECT_EQ(CommaAdd("a", "b"), "a,b");

  std::string LLeft, LRight;
  // Only the first separator splits; without one the right part is emptied, not left at its old
  // value.
  SplitString("key: value: more", ": ", LLeft, LRight);
  EXPECT_EQ(LLeft, "key");
  EXPECT_EQ(LRight, "value: more");
  SplitString("alone", ": ", LLeft, LRight);
  EXPECT_EQ(LLeft, "alone");
  EXPECT_EQ(LRight, "");
}

}  // namespace
}  // namespace Zarn
