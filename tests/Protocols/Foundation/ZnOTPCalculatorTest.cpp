/*
 * Checks one-time password keys against published vectors for three hash algorithms, and the two
 * text forms of a key. Each row of the vector table goes through KeyOf, which picks the generator
 * for its algorithm, and the resulting 64-bit key is then rendered as hex and as six words. A
 * separate test feeds fixed keys straight to the formatters, so a formatting error can be told
 * apart from a hashing one.
 */
#include <gtest/gtest.h>

#include <Zarn/Protocols/Foundation/ZnOTPCalculator.h>

using namespace Zarn;

namespace {

// The values stream as plain numbers in failure messages: 0 is MD4, 1 is MD5, 2 is SHA1.
enum TAlgorithm { aMD4, aMD5, aSHA1 };

struct TOTPVector {
  TAlgorithm Algorithm;
  const char* PassPhrase;
  // Mixed case is deliberate in "TeSt": RFC 2289 has the seed lowered before hashing, so the
  // listed keys come out only if the calculator does that.
  const char* Seed;
  // Counts the hash passes made after the initial one, so 0 is the first key itself and 99
  // exercises the chain.
  int32_t Count;
  const char* Hex;
  const char* Words;
};

// The test vectors of RFC 2289, appendix C.
const TOTPVector GVectors[] = {
    {aMD4, "This is a test.", "TeSt", 0, "D1854218EBBB0B51", "ROME MUG FRED SCAN LIVE LACE"},
    {aMD4, "This is a test.", "TeSt", 1, "63473EF01CD0B444", "CARD SAD MINI RYE COL KIN"},
    {aMD4, "This is a test.", "TeSt", 99, "C5E612776E6C237A", "NOTE OUT IBIS SINK NAVE MODE"},
    {aMD4, "AbCdEfGhIjK", "alpha1", 0, "50076F47EB1ADE4E", "AWAY SEN ROOK SALT LICE MAP"},
    {aMD4, "AbCdEfGhIjK", "alpha1", 1, "65D20D1949B5F7AB", "CHEW GRIM WU HANG BUCK SAID"},
    {aMD4, "AbCdEfGhIjK", "alpha1", 99, "D150C82CCE6F62D1", "ROIL FREE COG HUNK WAIT COCA"},
    {aMD4, "OTP's are good", "correct", 0, "849C79D4F6F55388", "FOOL STEM DONE TOOL BECK NILE"},
    {aMD4, "OTP's are good", "correct", 1, "8C0992FB250847B1", "GIST AMOS MOOT AIDS FOOD SEEM"},
    {aMD4, "OTP's are good", "correct", 99, "3F3BF4B4145FD74B", "TAG SLOW NOV MIN WOOL KENO"},
    {aMD5, "This is a test.", "TeSt", 0, "9E876134D90499DD", "INCH SEA ANNE LONG AHEM TOUR"},
    {aMD5, "This is a test.", "TeSt", 1, "7965E05436F5029F", "EASE OIL FUM CURE AWRY AVIS"},
    {aMD5, "This is a test.", "TeSt", 99, "50FE1962C4965880", "BAIL TUFT BITS GANG CHEF THY"},
    {aMD5, "AbCdEfGhIjK", "alpha1", 0, "87066DD9644BF206", "FULL PEW DOWN ONCE MORT ARC"},
    {aMD5, "AbCdEfGhIjK", "alpha1", 1, "7CD34C1040ADD14B", "FACT HOOF AT FIST SITE KENT"},
    {aMD5, "AbCdEfGhIjK", "alpha1", 99, "5AA37A81F212146C", "BODE HOP JAKE STOW JUT RAP"},
    {aMD5, "OTP's are good", "correct", 0, "F205753943DE4CF9", "ULAN NEW ARMY FUSE SUIT EYED"},
    {aMD5, "OTP's are good", "correct", 1, "DDCDAC956F234937", "SKIM CULT LOB SLAM POE HOWL"},
    {aMD5, "OTP's are good", "correct", 99, "B203E28FA525BE47", "LONG IVY JULY AJAR BOND LEE"},
    {aSHA1, "This is a test.", "TeSt", 0, "BB9E6AE1979D8FF4", "MILT VARY MAST OK SEES WENT"},
    {aSHA1, "This is a test.", "TeSt", 1, "63D936639734385B", "CART OTTO HIVE ODE VAT NUT"},
    {aSHA1, "This is a test.", "TeSt", 99, "87FEC7768B73CCF9", "GAFF WAIT SKID GIG SKY EYED"},
    {aSHA1, "AbCdEfGhIjK", "alpha1", 0, "AD85F658EBE383C9", "LEST OR HEEL SCOT ROB SUIT"},
    {aSHA1, "AbCdEfGhIjK", "alpha1", 1, "D07CE229B5CF119B", "RITE TAKE GELD COST TUNE RECK"},
    {aSHA1, "AbCdEfGhIjK", "alpha1", 99, "27BC71035AAF3DC6", "MAY STAR TIN LYON VEDA STAN"},
    {aSHA1, "OTP's are good", "correct", 0, "D51F3E99BF8E6F0B", "RUST WELT KICK FELL TAIL FRAU"},
    {aSHA1, "OTP's are good", "correct", 1, "82AEB52D943774E4", "FLIT DOSE ALSO MEW DRUM DEFY"},
    {aSHA1, "OTP's are good", "correct", 99, "4F296A74FE1567EC", "AURA ALOE HURL WING BERG WAIT"},
};

// The generators take the seed before the pass phrase, the reverse of the row's field order. Both
// are strings, so a swap would compile and only show as wrong keys.
uint64_t KeyOf(const TOTPVector& V) {
  switch (V.Algorithm) {
    case aMD4: return TZnOTPCalculator::GenerateKeyMD4(V.Seed, V.PassPhrase, V.Count);
    case aMD5: return TZnOTPCalculator::GenerateKeyMD5(V.Seed, V.PassPhrase, V.Count);
    case aSHA1: return TZnOTPCalculator::GenerateKeySHA1(V.Seed, V.PassPhrase, V.Count);
  }
  // Reached only for a value outside the enumeration, since each enumerator returns above.
  return 0;
}

}  // namespace

TEST(ZnOTPCalculatorTest, RFC2289Vectors) {
  for (const auto& V : GVectors) {
    const uint64_t LKey = KeyOf(V);
    EXPECT_EQ(TZnOTPCalculator::ToHex(LKey), V.Hex) << V.Algorithm << " " << V.Seed << " " << V.Count;
    EXPECT_EQ(TZnOTPCalculator::ToSixWordFormat(LKey), V.Words) << V.Algorithm << " " << V.Seed << " " << V.Count;
  }
}

// The dictionary's ends and the checksum bits: all-zero bits give the first word six
// times; all-one bits (checksum 32 x 3 mod 4 = 0) end on the word at 0x7FC.
TEST(ZnOTPCalculatorTest, SixWordFormAtTheExtremes) {
  EXPECT_EQ(TZnOTPCalculator::ToSixWordFormat(0), "A A A A A A");
  // Six words of 11 bits hold 66 bits, the key and a 2-bit checksum. Five words take 55 one bits,
  // index 0x7FF each; the sixth takes the last 9 ones and the checksum 00, which is 0x7FC.
  EXPECT_EQ(TZnOTPCalculator::ToSixWordFormat(~uint64_t(0)), "YOKE YOKE YOKE YOKE YOKE YEAR");
  // The leading zero must stay, so the hex form is sixteen digits with the highest first.
  EXPECT_EQ(TZnOTPCalculator::ToHex(0x0123456789ABCDEFull), "0123456789ABCDEF");
}
