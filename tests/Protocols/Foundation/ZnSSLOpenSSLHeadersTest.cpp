// The run-time binding: Load through a resolver that can make any file or name missing, the
// report of what failed, the real libraries, and the UTCTime decoder.
#include <Zarn/Protocols/Foundation/ZnSSLOpenSSLHeaders.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "Support/ZnPeerProcess.h"

using namespace Zarn;

namespace {

/// The system loader, with the files and names of a test row taken away, counting calls.
class TFakeResolver {
public:
  // Matched whole against the string given to OpenLibrary, so a row must spell the file exactly as
  // Load asks for it.
  std::set<std::string> MissingFiles;
  std::set<std::string> MissingNames;
  // Opens and name lookups count, whether they succeed or not; closing a library does not.
  int Calls = 0;

  // Puts wrappers around the default resolver into the global one. The wrappers hold a pointer to
  // this object and read its sets at each call, so the object must outlive every Load made through
  // them, and a change to the sets takes effect without a new Install.
  void Install() {
    const TZnSSLResolver LReal = DefaultSSLResolver();
    GSSLResolver.OpenLibrary = [this, LReal](const char* AFileName, std::string& VError) -> void* {
      ++Calls;
      if (MissingFiles.count(AFileName)) {
        VError = std::string(AFileName) + ": cannot open shared object file";
        return nullptr;
      }
      return LReal.OpenLibrary(AFileName, VError);
    };
    GSSLResolver.FindEntry = [this, LReal](void* ALibrary, const char* AName) -> void* {
      ++Calls;
      return MissingNames.count(AName) ? nullptr : LReal.FindEntry(ALibrary, AName);
    };
    // Passed through unwrapped, so it holds no pointer to this object: TearDown can still close
    // libraries after the test's local resolver is gone.
    GSSLResolver.CloseLibrary = LReal.CloseLibrary;
  }
};

class ZnSSLBinding : public ::testing::Test {
protected:
  // The binding and the resolver are global, so both are reset for the next test. Unload comes
  // first, while the resolver the libraries were opened with is still in place.
  void TearDown() override {
    Unload();
    GSSLResolver = DefaultSSLResolver();
  }
};

TEST_F(ZnSSLBinding, LoadReportsWhatIsMissing) {
  struct TRow {
    const char* Title;
    std::set<std::string> Files;
    std::set<std::string> Names;
    // Independent of Report: a missing optional entry is listed, yet Load still succeeds.
    bool Loaded;
    // The complete expected text, leading space included. The names stand in the order Load
    // reports them, not in the sorted order of the set: SSL_CTX_new comes before DES_ecb_encrypt.
    const char* Report;
  };
  const TRow LRows[] = {
      {"all present", {}, {}, true, ""},
      {"no libssl", {"libssl.so.3"}, {}, false,
       "Failed to load libssl.so.3: libssl.so.3: cannot open shared object file."},
      {"no libcrypto", {"libcrypto.so.3"}, {}, false,
       "Failed to load libcrypto.so.3: libcrypto.so.3: cannot open shared object file."},
      {"neither", {"libssl.so.3", "libcrypto.so.3"}, {}, false,
       "Failed to load libcrypto.so.3: libcrypto.so.3: cannot open shared object file. "
       "Failed to load libssl.so.3: libssl.so.3: cannot open shared object file."},
      // One of the entry points an older report left out.
      {"SSL_CIPHER_get_bits", {}, {"SSL_CIPHER_get_bits"}, false, " SSL_CIPHER_get_bits"},
      {"two required", {}, {"SSL_CTX_new", "DES_ecb_encrypt"}, false, " SSL_CTX_new DES_ecb_encrypt"},
      // Several globals stand on OPENSSL_init_ssl: it is named once.
      {"replacement of gone names", {}, {"OPENSSL_init_ssl"}, false, " OPENSSL_init_ssl"},
      {"an entry the TLS handlers need", {}, {"SSL_set1_host"}, false, " SSL_set1_host"},
      {"optional ones", {}, {"X509_digest", "EVP_md5"}, true, " X509_digest EVP_md5"},
      {"optional name hash", {}, {"X509_NAME_hash_ex"}, true, " X509_NAME_hash_ex"},
  };
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(LRow.Title);
    TFakeResolver LResolver;
    LResolver.MissingFiles = LRow.Files;
    LResolver.MissingNames = LRow.Names;
    LResolver.Install();
    EXPECT_EQ(LRow.Loaded, Load());
    EXPECT_EQ(LRow.Report, WhichFailedToLoad());
    // A second Load after success touches nothing; after a failure it binds again.
    LResolver.Calls = 0;
    EXPECT_EQ(LRow.Loaded, Load());
    if (LRow.Loaded)
      EXPECT_EQ(0, LResolver.Calls);
    else
      EXPECT_GT(LResolver.Calls, 0);
    // Without this the binding from "all present" would survive, and Load in the "no libssl" row
    // would return true without asking the resolver.
    Unload();
  }
}

TEST_F(ZnSSLBinding, FailedLoadBindsAgainOnceTheNameIsThere) {
  TFakeResolver LResolver;
  LResolver.MissingNames = {"SSL_CTX_new"};
  LResolver.Install();
  EXPECT_FALSE(Load());
  // A failed Load must leave no entry bound that a caller could mistake for a usable one.
  EXPECT_EQ(nullptr, ZnSslCtxNew);
  LResolver.MissingNames.clear();
  EXPECT_TRUE(Load());
  EXPECT_NE(nullptr, ZnSslCtxNew);
  EXPECT_EQ("", WhichFailedToLoad());
}

TEST_F(ZnSSLBinding, RealLibrariesBindEverything) {
  // Fatal on failure, because the calls below go through pointers that Load fills in.
  ASSERT_TRUE(Load()) << WhichFailedToLoad();
  EXPECT_EQ("", WhichFailedToLoad());
  // Names gone from OpenSSL 3 are bound to our own functions.
  EXPECT_EQ(nullptr, ZnSslMethodV2());
  EXPECT_EQ(nullptr, ZnSslMethodClientV3());
  EXPECT_EQ(1, ZnSslCryptoNumLocks());
  EXPECT_GT(ZnSslAddSslAlgorithms(), 0);
  EXPECT_NE(nullptr, ZnSslMethodClientV23());
  EXPECT_EQ(nullptr, ZnSSLERR_func_error_string(0));
  // DES through the binding: the FIPS 81 example key 0123456789ABCDEF on "Now is t".
  DES_cblock LKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const_DES_cblock LInput = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't'};
  DES_cblock LOutput;
  DES_key_schedule LSchedule;
  // Sets the parity bit of each byte in place, so it must precede the key schedule. Every byte
  // here already has an odd number of one bits (0x23 has three), so the example key stays as it
  // is.
  ZnDES_set_odd_parity(&LKey);
  ZnDES_set_key(&LKey, &LSchedule);
  ZnDES_ecb_encrypt(&LInput, &LOutput, &LSchedule, DES_ENCRYPT);
  const uint8_t LExpected[8] = {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15};
  EXPECT_EQ(0, memcmp(LExpected, LOutput, 8));
  Unload();
  Unload();  // harmless
  EXPECT_TRUE(Load());
}

TEST(ZnSSLLinking, LibraryHasNoOpenSSLDependency) {
  const std::string LReadelf = ZnTest::FindProgram("readelf");
  if (LReadelf.empty()) GTEST_SKIP() << "readelf (binutils) is not installed";
  Dl_info LInfo{};
  // Looks up which loaded object holds this function, which gives the path of the file to inspect
  // without knowing the build layout.
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&WhichFailedToLoad), &LInfo));
  std::string LOutput;
  ASSERT_EQ(0, ZnTest::RunProgram({LReadelf, "-d", LInfo.dli_fname}, LOutput));
  // Shows that readelf really listed dependencies; on empty output the two checks below would pass
  // for nothing.
  EXPECT_NE(std::string::npos, LOutput.find("NEEDED")) << LOutput;
  EXPECT_EQ(std::string::npos, LOutput.find("libssl")) << LOutput;
  EXPECT_EQ(std::string::npos, LOutput.find("libcrypto")) << LOutput;
}

// ---------------------------------------------------------------------------------------
// UTCTime text

struct TDecoded {
  // 1 for decoded, 0 for refused; Decode presets -1, which no row expects.
  int Result;
  uint16_t Year, Month, Day, Hour, Min, Sec;
  // Both carry the sign of the zone: "-05x30" gives -5 and -30.
  int32_t TZHour, TZMin;
};

// The ASN1_STRING borrows the buffer of AText instead of copying it, so it is valid only during
// this call, and the const_cast relies on the decoder just reading.
TDecoded Decode(const std::string& AText) {
  ASN1_STRING LString{};
  LString.length = static_cast<int>(AText.size());
  LString.type = V_ASN1_UTCTIME;
  LString.data = reinterpret_cast<unsigned char*>(const_cast<char*>(AText.data()));
  // The sevens are markers: a refused text must leave them all in place, which shows that nothing
  // is written before the whole text is accepted.
  TDecoded L{-1, 7, 7, 7, 7, 7, 7, 7, 7};
  L.Result = ZnSslUCTTimeDecode(&LString, L.Year, L.Month, L.Day, L.Hour, L.Min, L.Sec, L.TZHour, L.TZMin);
  return L;
}

TEST(ZnSslUCTTimeDecode, Table) {
  struct TRow {
    const char* Text;
    TDecoded Expected;
  };
  // Two-digit years turn at 50: 49 gives 2049, 50 gives 1950. A missing Z means zone 0, and the
  // character between zone hours and minutes is not checked, as the x shows. A bad digit in the
  // seconds, or no seconds at all, refuses the text.
  const TRow LRows[] = {
      {"991231235959Z", {1, 1999, 12, 31, 23, 59, 59, 0, 0}},
      {"491231235959Z", {1, 2049, 12, 31, 23, 59, 59, 0, 0}},
      {"500101000000Z", {1, 1950, 1, 1, 0, 0, 0, 0, 0}},
      {"000229120000", {1, 2000, 2, 29, 12, 0, 0, 0, 0}},
      {"991231235959+05:30", {1, 1999, 12, 31, 23, 59, 59, 5, 30}},
      {"991231235959-05x30", {1, 1999, 12, 31, 23, 59, 59, -5, -30}},
      // The four-digit zone is one character short of the minutes' place: zone 0.
      {"991231235959+0530", {1, 1999, 12, 31, 23, 59, 59, 0, 0}},
      {"99123123595a+05:30", {0, 7, 7, 7, 7, 7, 7, 7, 7}},
      {"9912312359", {0, 7, 7, 7, 7, 7, 7, 7, 7}},
      {"", {0, 7, 7, 7, 7, 7, 7, 7, 7}},
  };
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(LRow.Text);
    const TDecoded L = Decode(LRow.Text);
    const TDecoded& E = LRow.Expected;
    // Compared field by field, so a failure names the part that differs.
    EXPECT_EQ(E.Result, L.Result);
    EXPECT_EQ(E.Year, L.Year);
    EXPECT_EQ(E.Month, L.Month);
    EXPECT_EQ(E.Day, L.Day);
    EXPECT_EQ(E.Hour, L.Hour);
    EXPECT_EQ(E.Min, L.Min);
    EXPECT_EQ(E.Sec, L.Sec);
    EXPECT_EQ(E.TZHour, L.TZHour);
    EXPECT_EQ(E.TZMin, L.TZMin);
  }
}

}  // namespace
