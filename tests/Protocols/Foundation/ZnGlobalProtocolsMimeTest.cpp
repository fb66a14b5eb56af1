/*
 * Checks lookups between file extensions and MIME types against the fixed list, the system's
 * mime.types database, loaded rows and a caller's fill handler. The fixture points the
 * process-wide GSystemMimeTypesFile at a test data file before each test and restores it
 * afterwards, so a table must be filled while that redirection is in force. Some tests fill the
 * table with BuildCache, others rely on it being filled without that call.
 */
#include <gtest/gtest.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {
namespace {

class ZnMimeTable : public ::testing::Test {
protected:
  void SetUp() override {
    FSaved = GSystemMimeTypesFile;
    GSystemMimeTypesFile = ZARN_TEST_DATA_DIR "/mime.types";
  }
  void TearDown() override { GSystemMimeTypesFile = FSaved; }

private:
  std::string FSaved;
};

TEST_F(ZnMimeTable, FixedListAlone) {
  TZnMimeTable LTable(false);
  LTable.SetUseSystemTypes(false);
  LTable.BuildCache();
  EXPECT_EQ(LTable.GetFileMIMEType("REPORT.PDF"), "application/pdf");
  // The fixed list answers image/x-png and the database image/png, so this extension reveals which
  // source was used.
  EXPECT_EQ(LTable.GetFileMIMEType("/srv/www/logo.png"), "image/x-png");
  EXPECT_EQ(LTable.GetFileMIMEType("icon.xbm"), "image/xbm");
  EXPECT_EQ(LTable.GetFileMIMEType("README"), "application/octet-stream");
  EXPECT_EQ(LTable.GetFileMIMEType("a.unknown"), "application/octet-stream");
  EXPECT_EQ(LTable.GetDefaultFileExt("IMAGE/JPEG"), ".jpg");
  EXPECT_EQ(LTable.GetDefaultFileExt("text/html"), ".htm");
  EXPECT_EQ(LTable.GetDefaultFileExt("x/unknown"), "");
}

TEST_F(ZnMimeTable, SystemDatabaseReplacesAndAdds) {
  TZnMimeTable LTable;
  EXPECT_EQ(LTable.GetFileMIMEType("logo.png"), "image/png");
  EXPECT_EQ(LTable.GetFileMIMEType("photo.WEBP"), "image/webp");
  EXPECT_EQ(LTable.GetFileMIMEType("page.shtml"), "text/html");
  EXPECT_EQ(LTable.GetFileMIMEType("a.dup"), "application/x-later");
  EXPECT_EQ(LTable.GetFileMIMEType("a.mixed"), "application/vnd.mixed-case");
  EXPECT_EQ(LTable.GetFileMIMEType("REPORT.PDF"), "application/pdf");
  EXPECT_EQ(LTable.GetFileMIMEType("a.gif"), "image/gif");
  // .shtml also maps to text/html, so the reverse lookup depends on row order.
  EXPECT_EQ(LTable.GetDefaultFileExt("text/html"), ".htm") << "replaced rows keep their place";
  EXPECT_EQ(LTable.GetDefaultFileExt("image/png"), ".png");
  EXPECT_EQ(GetMIMETypeFromFile("photo.webp"), "image/webp");
  EXPECT_EQ(GetMIMEDefaultFileExt("image/webp"), ".webp");

  TStringList LRows;
  LTable.SaveToStrings(&LRows);
  for (int I = 0; I < LRows.Count(); ++I) {
    // IndexOfName returns the first match, so a repeated extension would give an index below I.
    EXPECT_EQ(LRows.IndexOfName(LRows.Names(I)), I) << "one row per extension: " << LRows[I];
  }

  // TearDown restores the path from FSaved, so the test may change it again. A missing database
  // leaves the fixed rows in use and raises no error.
  GSystemMimeTypesFile = ZARN_TEST_DATA_DIR "/no-such-mime.types";
  EXPECT_EQ(TZnMimeTable().GetFileMIMEType("logo.png"), "image/x-png");
}

TEST_F(ZnMimeTable, AddingAndLoadingRows) {
  TZnMimeTable LTable(false);
  // ADD_FAILURE records a failure without throwing, so the catch below can't swallow it.
  const auto LExpectRefused = [&LTable](const std::string& AExt, const std::string& AType, const char* AMessage) {
    try {
      LTable.AddMimeType(AExt, AType);
      ADD_FAILURE() << AExt << " " << AType << " was accepted";
    } catch (const EZnException& E) {
      EXPECT_EQ(E.Message(), AMessage);
    }
  };
  // The dot is added and both parts are lower-cased, which is why .Pdf is refused further down as
  // a duplicate.
  LTable.AddMimeType("PDF", "Application/PDF");
  EXPECT_EQ(LTable.GetFileMIMEType("x.pdf"), "application/pdf");
  LExpectRefused("", "a/b", RSMIMEExtensionEmpty);
  LExpectRefused(".x", "", RSMIMEMIMETypeEmpty);
  LExpectRefused(".Pdf", "a/b", RSMIMEMIMEExtAlreadyExists);

  TStringList LRows;
  // Two rows survive: xbm gains its dot, and the last .gif row is taken. .XBM repeats an
  // extension, =x/y has none, and the other two lines lack the = separator.
  LRows.SetText("xbm=a/b\n.XBM=c/d\n=x/y\nno separator\n.gif:image/gif\n.gif=image/gif\n");
  LTable.LoadFromStrings(&LRows);
  TStringList LSaved;
  LTable.SaveToStrings(&LSaved, ':');
  EXPECT_EQ(LSaved.Text(), ".xbm:a/b\r\n.gif:image/gif\r\n") << "the table was replaced";

  // An extension with an empty type raises an error, whereas the row with an empty extension above
  // was skipped.
  LRows.SetText(".e=\n");
  EXPECT_THROW(LTable.LoadFromStrings(&LRows), EZnException);
  EXPECT_THROW(LTable.LoadFromStrings(nullptr), EAssertionFailed);
}

TEST_F(ZnMimeTable, OnFillCacheTakesOverFilling) {
  TZnMimeTable LTable(false);
  int LCalls = 0;
  LTable.OnFillCache = [&LCalls](TObject* ASender) {
    // Calls are counted each time, but the row is added on the first one, because AddMimeType
    // refuses an extension that is already present.
    if (LCalls++ == 0) static_cast<TZnMimeTable*>(ASender)->AddMimeType(".zz", "x/zz");
  };
  LTable.BuildCache();
  EXPECT_EQ(LTable.GetFileMIMEType("a.zz"), "x/zz");
  EXPECT_EQ(LCalls, 1);
  EXPECT_EQ(LTable.GetFileMIMEType("a.pdf"), "application/octet-stream") << "no fixed rows";
  EXPECT_EQ(LCalls, 2) << "a miss asks the handler again";
}

}  // namespace
}  // namespace Zarn
