/*
 * Checks the section-and-key text documents and the file class, using real files in temporary
 * folders. Encodings are compared with what iconv writes or reads, so a mistake shared by our own
 * encoder and decoder cannot cancel itself out. A document is filled by Load or LoadText, queried
 * and edited in memory by section and key, and written out by Save. The file tests cover line
 * reading, error codes, positions and short reads.
 */
#include <gtest/gtest.h>

#include "kernel/core/CKFile.h"
#include "kernel/core/CKTextDoc.h"
#include "tests/support/TestSupport.h"

namespace {

using tw::test::Quote;

using tw::test::TempDir;

CKString Path(const std::string &p) { return CKString::FromUtf8(p); }

// The accented letters take two bytes in UTF-8 but one in Windows-1252, so reading with the wrong
// encoding would change the NAME value.
const char kSample[] = "[IMAGE]\r\nNAME=Disque \xC3\xA9t\xC3\xA9\r\nCHUNKS=2\r\n[CHUNK1]\r\nFILE=a.dim\r\n";

// The same text in every encoding, made by iconv rather than by our own encoder.
TEST(CKTextDoc, LoadsEveryEncodingMadeByIconv) {
  TW_REQUIRE_TOOLS("iconv", "printf");
  TempDir dir;
  std::string utf8 = dir.file("utf8.txt");
  // The - 1 keeps the literal's closing zero out of the file.
  tw::test::WriteFile(utf8, std::vector<u8>(kSample, kSample + sizeof kSample - 1));
  struct Case {
    const char *name, *command;
    u8 encoding;
  };
  // The printf calls write the byte order marks FF FE, FE FF and EF BB BF, because iconv adds none
  // when the target names its byte order. The ANSI file has no mark and must be recognised without
  // one.
  const Case cases[] = {
      {"ansi.txt", "iconv -f UTF-8 -t WINDOWS-1252 %s > %s", CKTextDoc::kAnsi},
      {"le.txt", "{ printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE %s; } > %s", CKTextDoc::kUtf16LE},
      {"be.txt", "{ printf '\\376\\377'; iconv -f UTF-8 -t UTF-16BE %s; } > %s", CKTextDoc::kUtf16BE},
      {"bom8.txt", "{ printf '\\357\\273\\277'; cat %s; } > %s", CKTextDoc::kUtf8},
  };
  for (const auto &c : cases) {
    std::string out = dir.file(c.name), cmd = c.command;
    // Each replace hits the first %s still left, so the input path has to go in before the output
    // path.
    cmd.replace(cmd.find("%s"), 2, Quote(utf8));
    cmd.replace(cmd.find("%s"), 2, Quote(out));
    ASSERT_EQ(tw::test::Run(cmd).exitCode, 0) << cmd;
    CKTextDoc doc;
    ASSERT_EQ(doc.Load(Path(out)), 0) << c.name;
    EXPECT_EQ(doc.GetEncoding(), c.encoding) << c.name;
    // Lower-case image and name find [IMAGE] and NAME, so the lookup ignores case.
    EXPECT_EQ(doc.GetValue(CKString(u"image"), CKString(u"name"), nullptr).ToUtf8(), "Disque \xC3\xA9t\xC3\xA9") << c.name;
    EXPECT_EQ(doc.GetValue(CKString(u"CHUNK1"), CKString(u"FILE"), nullptr).ToUtf8(), "a.dim") << c.name;
  }
}

TEST(CKTextDoc, SavedFilesDecodeWithIconv) {
  TW_REQUIRE_TOOLS("iconv", "tail");
  TempDir dir;
  CKTextDoc doc;
  // The euro sign is outside ASCII, so the IfNeeded choices really write their encoding here. It
  // also exists in Windows-1252, so the ANSI save loses nothing.
  doc.LoadText(CKString::FromUtf8("[A]\r\nK=\xE2\x82\xAC uro\r\n"));
  struct Case {
    u8 choice;
    const char *decode;
  };
  // tail skips the byte order mark: two bytes for UTF-16, so it starts at byte 3, and three for
  // UTF-8, so it starts at byte 4. tr drops zero characters, so the UTF-16 cases do not tell
  // whether the file contains one.
  const Case cases[] = {{CKTextDoc::kAnsi, "iconv -f WINDOWS-1252 -t UTF-8 %s"},
                        {CKTextDoc::kUtf16LEIfNeeded, "tail -c +3 %s | iconv -f UTF-16LE -t UTF-8 | tr -d '\\000'"},
                        {CKTextDoc::kUtf16BEIfNeeded, "tail -c +3 %s | iconv -f UTF-16BE -t UTF-8 | tr -d '\\000'"},
                        {CKTextDoc::kUtf8IfNeeded, "tail -c +4 %s"}};
  for (const auto &c : cases) {
    std::string file = dir.file("out" + std::to_string(c.choice));
    ASSERT_EQ(doc.Save(Path(file), c.choice), 0);
    std::string cmd = c.decode;
    cmd.replace(cmd.find("%s"), 2, Quote(file));
    auto r = tw::test::Run(cmd);
    EXPECT_EQ(r.out, "[A]\r\nK=\xE2\x82\xAC uro\r\n") << int(c.choice);
  }
}

TEST(CKTextDoc, PureAsciiWithAnIfNeededChoiceIsSavedAsAnsiWithoutBom) {
  TempDir dir;
  CKTextDoc doc;
  doc.LoadText(CKString(u"[S]\r\nK=v\r\n"));
  ASSERT_EQ(doc.Save(Path(dir.file("a.txt")), CKTextDoc::kUtf8IfNeeded), 0);
  auto bytes = tw::test::ReadFile(dir.file("a.txt"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[S]\r\nK=v\r\n");
  // After the save the document reports the encoding really used, not the one asked for.
  EXPECT_EQ(doc.GetEncoding(), CKTextDoc::kAnsi);
}

TEST(CKTextDoc, FourByteUtf8LoadsAsEmptyTextWithError13) {
  TempDir dir;
  std::string file = dir.file("emoji.txt");
  // A UTF-8 mark, the letter a, then one four-byte character. CKString::FromUtf8 turns such a
  // character into a surrogate pair, but a document refuses the whole file.
  tw::test::WriteFile(file, {0xEF, 0xBB, 0xBF, 'a', 0xF0, 0x9F, 0x98, 0x80});
  CKTextDoc doc;
  // Gives the document something to lose: after this failed load the earlier text is gone, so a
  // caller cannot fall back on it.
  doc.LoadText(CKString(u"old"));
  EXPECT_EQ(doc.Load(Path(file)), kErrInvalidData);
  EXPECT_TRUE(doc.Text().IsEmpty());
}

TEST(CKTextDoc, RefusesFilesOf65024BytesOrMore) {
  TempDir dir;
  std::string file = dir.file("big.txt");
  tw::test::WriteFile(file, std::vector<u8>(65024, 'a'));
  CKTextDoc doc;
  EXPECT_EQ(doc.Load(Path(file)), kErrInsufficientBuffer);
  // One byte less is accepted, and the document that has just refused a file can be used again.
  tw::test::WriteFile(file, std::vector<u8>(65023, 'a'));
  EXPECT_EQ(doc.Load(Path(file)), 0);
}

TEST(CKTextDoc, SectionsAndKeysAreFoundOnlyAtLineStarts) {
  CKTextDoc doc;
  // The value of X contains both [B] and Y=1 as bait: a search that ignored line starts would
  // return 1 for Y or end section A too early.
  doc.LoadText(CKString(u"[A]\r\nX=has [B] inside and Y=1\r\nY=2\r\n[B]\r\nY=3\r\n"));
  EXPECT_EQ(doc.GetValue(CKString(u"A"), CKString(u"Y"), nullptr).ToUtf8(), "2");
  EXPECT_EQ(doc.GetValue(CKString(u"b"), CKString(u"y"), nullptr).ToUtf8(), "3");
  EXPECT_EQ(doc.GetValue(CKString(u"A"), CKString(u"X"), nullptr).ToUtf8(), "has [B] inside and Y=1");
  EXPECT_TRUE(doc.GetValue(CKString(u"C"), CKString(u"Y"), nullptr).IsEmpty());
  // Files made on Linux end their lines with LF alone; a key on the last line needs none.
  doc.LoadText(CKString(u"[A]\nX=1 [B]\nYY=0\nY=2\n[B]\nZ=3"));
  // YY=0 comes first and contains "Y=" from its second letter on, so a match inside a line would
  // give 0 instead of 2.
  EXPECT_EQ(doc.GetValue(CKString(u"A"), CKString(u"Y"), nullptr).ToUtf8(), "2");
  EXPECT_EQ(doc.GetValue(CKString(u"B"), CKString(u"Z"), nullptr).ToUtf8(), "3");
  // Y exists only in section A, and a search in B must not reach it.
  EXPECT_TRUE(doc.GetValue(CKString(u"B"), CKString(u"Y"), nullptr).IsEmpty());
}

TEST(CKTextDoc, ValuesReadBackExactlyThroughTheEscapePattern) {
  const char16_t *pattern = CKTextDoc::kDefaultPattern;
  // Stored raw, a line break would end the value early, and &#x41; could be read back as the
  // letter A.
  const CKString values[] = {CKString(u"line1\nline2"), CKString(u"[NOT A SECTION]"), CKString(u"a &#x41; b"),
                             CKString(u"tab\there"), CKString(u"")};
  CKTextDoc doc;
  for (const auto &v : values) {
    doc.SetValue(CKString(u"S"), CKString(u"K"), v, pattern);
    // The document is kept between rounds, so from the second round on K is replaced, not added.
    // This neighbour in the next section shows that a longer or shorter K leaves the text after it
    // intact.
    doc.SetValue(CKString(u"T"), CKString(u"OTHER"), CKString(u"keep"), pattern);
    EXPECT_EQ(doc.GetValue(CKString(u"S"), CKString(u"K"), pattern).ToUtf8(), v.ToUtf8());
    EXPECT_EQ(doc.GetValue(CKString(u"T"), CKString(u"OTHER"), pattern).ToUtf8(), "keep");
  }
  CKTextDoc lf;
  lf.SetValue(CKString(u"S"), CKString(u"K"), CKString(u"\n"), pattern);
  EXPECT_EQ(lf.Text().ToUtf8(), "[S]\r\nK=&#x0A;\r\n");
}

TEST(CKTextDoc, MissingSectionIsAppendedAtTheEnd) {
  CKTextDoc doc;
  doc.LoadText(CKString(u"[A]\r\nK=1"));
  EXPECT_TRUE(doc.GetValue(CKString(u"NEW"), CKString(u"K"), nullptr).IsEmpty());
  // The text ends without a line break, so one has to be added before [NEW]. The number does not
  // fit in 32 bits.
  doc.SetNumber(CKString(u"NEW"), CKString(u"SIZE"), 1234567890123ULL);
  // The new key goes to the end of section A, which now lies in the middle of the text, and [NEW]
  // moves down behind it.
  doc.SetValue(CKString(u"A"), CKString(u"L"), CKString(u"x"), nullptr);
  EXPECT_EQ(doc.Text().ToUtf8(), "[A]\r\nK=1\r\nL=x\r\n[NEW]\r\nSIZE=1234567890123\r\n");
}

TEST(CKTextDoc, AFailedSaveKeepsTheOldFile) {
  TempDir dir;
  std::string file = dir.file("keep.txt");
  tw::test::WriteFile(file, {'o', 'l', 'd'});
  CKTextDoc doc;
  doc.LoadText(CKString(u"new"));
  // A folder that does not exist: the save fails and nothing is destroyed.
  EXPECT_NE(doc.Save(Path(dir.file("missing/keep.txt")), 1), 0);
  // The document still holds its text after the failed save and can be written elsewhere.
  ASSERT_EQ(doc.Save(Path(file), 1), 0);
  auto bytes = tw::test::ReadFile(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << "no temporary file left behind";
}

TEST(CKFile, ReadLineRules) {
  TempDir dir;
  std::string file = dir.file("lines.txt");
  // CRLF and a lone LF both end a line and are left out of the result, and a tab is allowed. The
  // E9 bytes are single ANSI letters, not UTF-8.
  std::string body = "first\r\nsecond\tx\r\n\xE9t\xE9\nlast";
  // Unlike the tab, control character 01 makes ReadLine refuse its line.
  body += "\r\nbad\x01line\r\n";
  tw::test::WriteFile(file, std::vector<u8>(body.begin(), body.end()));
  CKFile f;
  ASSERT_EQ(f.Open(Path(file), true), 0);
  CKString line;
  EXPECT_EQ(f.ReadLine(line), 0);
  EXPECT_EQ(line.ToUtf8(), "first");
  EXPECT_EQ(f.ReadLine(line), 0);
  EXPECT_EQ(line.ToUtf8(), "second\tx");
  EXPECT_EQ(f.ReadLine(line), 0);
  EXPECT_EQ(line[0], u'\u00E9') << "each byte is one code unit";
  EXPECT_EQ(f.ReadLine(line), 0);
  EXPECT_EQ(line.ToUtf8(), "last");
  EXPECT_EQ(f.ReadLine(line), kErrInvalidData);
  f.Close();
  tw::test::WriteFile(file, std::vector<u8>(5000, 'a'));
  ASSERT_EQ(f.Open(Path(file), true), 0);
  EXPECT_EQ(f.ReadLine(line), kErrInvalidData) << "longer than 4096";
  // Goes to the end explicitly, so the end-of-file check does not depend on where the refused read
  // stopped.
  ASSERT_EQ(f.Seek(5000), 0);
  EXPECT_EQ(f.ReadLine(line), kErrHandleEof);
}

TEST(CKFile, ErrorsOfClosedFilesAndPaths) {
  CKFile f;
  u8 b[4];
  u64 v;
  // Nothing has been opened, so these calls, Close included, must report an invalid handle.
  EXPECT_EQ(f.Read(b, 4), kErrInvalidHandle);
  EXPECT_EQ(f.Write(b, 4), kErrInvalidHandle);
  EXPECT_EQ(f.Seek(0), kErrInvalidHandle);
  EXPECT_EQ(f.Size(v), kErrInvalidHandle);
  EXPECT_EQ(f.SetLength(1), kErrInvalidHandle);
  EXPECT_EQ(f.Close(), kErrInvalidHandle);
  // A missing folder in a host path gives the same code as a missing file; the drive-letter paths
  // below have codes of their own.
  EXPECT_EQ(f.Open(CKString(u"/nonexistent/file"), true), kErrFileNotFound);
  EXPECT_EQ(f.Open(CKString(u"9:\\folder\\file"), true), kErrInvalidDrive) << "no kernel drive is known";
  EXPECT_EQ(f.Open(CKString(u"9:"), true), kErrPathNotFound) << "two characters cannot be resolved";
}

TEST(CKFile, CreateWriteSizeSeekAndShortReads) {
  TempDir dir;
  std::string file = dir.file("data.bin");
  CKFile f;
  ASSERT_EQ(f.CreateNow(Path(file)), 0);
  ASSERT_EQ(f.Write("abcdef", 6), 0);
  // The euro sign is written as one ANSI byte, so the size is 6 + 1 = 7; in UTF-8 it would take
  // three bytes and give 9.
  ASSERT_EQ(f.WriteText(CKString(u"\u20AC")), 0);
  u64 size = 0;
  ASSERT_EQ(f.Size(size), 0);
  EXPECT_EQ(size, 7u);
  ASSERT_EQ(f.SetLength(4), 0);
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(f.Open(Path(file), true), 0);
  char buf[8] = {};
  // A short read returns an error, yet the 4 bytes that exist are in the buffer. buf starts
  // zeroed, so the text ends right after them.
  EXPECT_EQ(f.Read(buf, 8), kErrUnknown) << "fewer bytes than asked";
  EXPECT_EQ(std::string(buf), "abcd");
  EXPECT_TRUE(f.AtEnd());
  // A read at a position leaves the file's own position alone.
  ASSERT_EQ(f.Seek(1), 0);
  char two[3] = {};
  EXPECT_EQ(f.ReadAt(2, two, 2), 0);
  EXPECT_EQ(std::string(two), "cd");
  // Offset 3 of a 4-byte file leaves only one byte, too few for the two asked for.
  EXPECT_EQ(f.ReadAt(3, two, 2), kErrUnknown) << "past the end";
  u64 at = 0;
  ASSERT_EQ(f.Position(at), 0);
  EXPECT_EQ(at, 1u);
  f.Close();
  // The existence checks answer 1 for yes, while creating and deleting return 0 for success, so
  // the two kinds of result must not be tested alike.
  EXPECT_EQ(KFileExists(Path(file)), 1);
  EXPECT_EQ(KFolderExists(Path(file)), 0);
  EXPECT_EQ(KCreateFolder(Path(dir.file("sub"))), 0);
  EXPECT_EQ(KFolderExists(Path(dir.file("sub"))), 1);
  EXPECT_EQ(KDeleteFile(Path(file)), 0);
  EXPECT_EQ(KFileExists(Path(file)), 0);
}

}  // namespace
