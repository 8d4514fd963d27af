/*
 * Tests TRegistryStore, which keeps a tree of registry keys and values in one text file in the
 * regedit export formats. Some tests write through the store and compare the file's exact text;
 * others put a file in place first and read it through the store, so reader and writer are checked
 * apart. The rest deal with the world around the file: changes by other writers, paths that cannot
 * be written, a lock held by someone else, a pipe at the store's name, and two processes writing
 * at once. Fixture tests work on real files in a folder of their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "AtomicFile.h"
#include "TRegistryStore.h"
#include "TestSupport.h"

namespace {


// Keys are given relative to the user's root; the file shows them below HKEY_CURRENT_USER.
const std::string kKey = "SOFTWARE\\QUARN Ovrance\\ZOLT Win";

TRegValue Binary(const std::string& bytes) {
  TRegValue v;
  v.kind = TRegValue::Binary;
  v.bytes = bytes;
  return v;
}

// The order of the members matters: path_ is built from dir_ and store_ from path_. The subfolder
// in path_ is not made here. A first write through the store creates it, but a test that places
// the file by hand has to call mkdir first.
class RegistryStore : public ::testing::Test {
 protected:
  TTempDir dir_;
  std::string path_ = dir_ / "QUARN Ovrance/registry.reg";
  TRegistryStore store_{path_};
};

TEST_F(RegistryStore, MissingFileIsAnEmptyRegistry) {
  EXPECT_FALSE(store_.KeyExists(kKey));
  EXPECT_FALSE(store_.Read(kKey, "PARDirectory"));
  EXPECT_TRUE(store_.ValueNames(kKey).empty());
  EXPECT_TRUE(store_.SubKeys("SOFTWARE").empty());
  EXPECT_TRUE(store_.DeleteValue(kKey, "X"));  // nothing to delete, nothing written
  EXPECT_FALSE(FileExists(path_));
}

TEST_F(RegistryStore, ValuesRoundTripInTheRegedit4Format) {
  // Every byte value once, so that NUL, quotes, line ends and bytes above 127 all have to survive
  // the trip through the text file.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  ASSERT_TRUE(store_.WriteString(kKey, "Path", "C:\\Data \"quoted\" \xB0"));
  ASSERT_TRUE(store_.WriteDWord(kKey, "Count", 42));
  ASSERT_TRUE(store_.Write(kKey, "Small", Binary(std::string("\x01\x02\xff", 3))));
  ASSERT_TRUE(store_.Write(kKey, "All", Binary(all)));
  ASSERT_TRUE(store_.Write(kKey, "None", Binary("")));
  ASSERT_TRUE(store_.WriteString(kKey, "", "default"));
  // A line break is allowed in a value, and quotes and backslashes in a name. A line break in a
  // name is refused, as a later test shows.
  ASSERT_TRUE(store_.WriteString(kKey, "Na\\me \"x\"", "two\r\nlines"));
  ASSERT_TRUE(store_.WriteString(kKey + "\\Status", "Empty", ""));

  struct stat st;
  ASSERT_EQ(::stat(ExtractFilePath(path_).c_str(), &st), 0);
  // The store made this folder itself, and only its owner may enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A separate object has nothing in memory from the writes above, so what it returns must come
  // from the file.
  TRegistryStore other(path_);  // a second reader of the same file
  EXPECT_EQ(other.ReadString(kKey, "path"), "C:\\Data \"quoted\" \xB0");
  EXPECT_EQ(other.ReadInteger(kKey, "COUNT"), 42);
  EXPECT_EQ(other.ReadString(kKey, "Count"), "42");
  EXPECT_EQ(other.Read(kKey, "Small")->bytes, std::string("\x01\x02\xff", 3));
  EXPECT_EQ(other.Read(kKey, "All")->bytes, all);
  // An empty binary value is still a value with a kind, distinct from one that does not exist.
  EXPECT_EQ(other.Read(kKey, "None")->kind, TRegValue::Binary);
  EXPECT_EQ(other.Read(kKey, "None")->bytes, "");
  EXPECT_EQ(other.ReadString(kKey, ""), "default");
  EXPECT_EQ(other.ReadString(kKey, "na\\ME \"X\""), "two\r\nlines");
  EXPECT_EQ(other.ReadString(kKey + "\\status", "Empty"), "");
  // Names come back in the order they were first written, with the default value under the empty
  // name.
  EXPECT_EQ(other.ValueNames(kKey),
            (std::vector<std::string>{"Path", "Count", "Small", "All", "None", "", "Na\\me \"x\""}));

  const std::string text = ReadFile(path_);
  EXPECT_EQ(text.compare(0, 12, "REGEDIT4\r\n\r\n"), 0);
  for (const char* line : {"[HKEY_CURRENT_USER\\SOFTWARE\\QUARN Ovrance\\ZOLT Win]\r\n",
                           "\"Path\"=\"C:\\\\Data \\\"quoted\\\" \xB0\"\r\n", "\"Count\"=dword:0000002a\r\n",
                           "\"Small\"=hex:01,02,ff\r\n", "\"None\"=hex:\r\n", "@=\"default\"\r\n",
                           "[HKEY_CURRENT_USER\\SOFTWARE\\QUARN Ovrance\\ZOLT Win\\Status]\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(BareLineFeeds(text), 0u);
  // Long binary values are broken into lines of at most 80 columns.
  size_t start = 0;
  // The length leaves out the CR LF. On one line, the 256-byte value would take 767 columns for
  // its digits and commas alone (256 x 2 + 255).
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    EXPECT_LE(end - start, 80u);
}

TEST_F(RegistryStore, KeysAndNamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  ASSERT_TRUE(store_.WriteDWord(kKey, "Width", 1));
  ASSERT_TRUE(store_.WriteDWord("software\\quarn ovrance\\zolt win", "WIDTH", 2));
  // Leading, doubled and trailing backslashes do not count, so this lands beside "ZOLT Win" under
  // the same parent.
  ASSERT_TRUE(store_.WriteDWord("\\Software\\\\QUARN Ovrance\\Holbrin\\", "SiteNumber", 3));
  EXPECT_EQ(store_.ReadInteger(kKey, "width"), 2);
  EXPECT_EQ(store_.ValueNames(kKey), std::vector<std::string>{"Width"});
  EXPECT_EQ(store_.SubKeys("software\\QUARN OVRANCE"), (std::vector<std::string>{"ZOLT Win", "Holbrin"}));
  EXPECT_EQ(store_.ReadInteger("SOFTWARE\\QUARN Ovrance\\HOLBRIN", "sitenumber"), 3);
  // Each parent key gets a section of its own, even without values. The second write changed Width
  // in place, and the spelling "Software" of the third did not replace "SOFTWARE".
  EXPECT_EQ(ReadFile(path_),
            "REGEDIT4\r\n\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE]\r\n\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\QUARN Ovrance]\r\n\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\QUARN Ovrance\\ZOLT Win]\r\n"
            "\"Width\"=dword:00000002\r\n\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\QUARN Ovrance\\Holbrin]\r\n"
            "\"SiteNumber\"=dword:00000003\r\n\r\n");
}

TEST_F(RegistryStore, IntegersAndTextsInTheFormsAReaderExpects) {
  // Blanks on both sides are accepted here, unlike in TryStrToInt, which refuses a blank after the
  // number.
  ASSERT_TRUE(store_.WriteString(kKey, "Decimal", " -12 "));
  ASSERT_TRUE(store_.WriteString(kKey, "Word", "12abc"));
  // A dword is read back as a signed number: 0xFFFFFFFE is 4294967294, less 2^32 gives -2. The
  // text form follows the same reading.
  ASSERT_TRUE(store_.WriteDWord(kKey, "Minus", 0xFFFFFFFEu));
  ASSERT_TRUE(store_.Write(kKey, "Bin", Binary("\x05")));
  EXPECT_EQ(store_.ReadInteger(kKey, "Decimal"), -12);
  EXPECT_FALSE(store_.ReadInteger(kKey, "Word"));
  EXPECT_EQ(store_.ReadInteger(kKey, "Minus"), -2);
  EXPECT_EQ(store_.ReadString(kKey, "Minus"), "-2");
  EXPECT_FALSE(store_.ReadInteger(kKey, "Bin"));
  EXPECT_FALSE(store_.ReadString(kKey, "Bin"));
}

TEST_F(RegistryStore, MalformedHexadecimalValuesAreNotRead) {
  ::mkdir(ExtractFilePath(path_).c_str(), 0700);
  // The bad characters sit right next to the valid ranges: ':' follows '9' in ASCII and 'g'
  // follows 'f', so a range check that is off by one would let them in. In "Half" one bad byte
  // spoils the whole value. The good entries stand between bad ones to show that a refused line
  // costs only itself.
  WriteFile(path_,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\" + kKey +
                "]\r\n"
                "\"G\"=dword:0000000g\r\n"
                "\"Colon\"=dword:0000000:\r\n"
                "\"Good\"=dword:0000001F\r\n"
                "\"Zz\"=hex:zz\r\n"
                "\"Half\"=hex:01,0g\r\n"
                "\"Bytes\"=hex:0a,FF\r\n"
                "\"Type\"=hex(q):01\r\n");
  EXPECT_FALSE(store_.Read(kKey, "G"));
  EXPECT_FALSE(store_.Read(kKey, "Colon"));
  EXPECT_FALSE(store_.Read(kKey, "Zz"));
  EXPECT_FALSE(store_.Read(kKey, "Half"));
  EXPECT_FALSE(store_.Read(kKey, "Type"));
  EXPECT_EQ(store_.ReadInteger(kKey, "Good"), 31);
  ASSERT_TRUE(store_.Read(kKey, "Bytes"));
  EXPECT_EQ(store_.Read(kKey, "Bytes")->bytes, "\x0a\xff");
}

TEST_F(RegistryStore, ImportsAWindowsExport) {
  ::mkdir(ExtractFilePath(path_).c_str(), 0700);
  // Besides plain values this holds a comment line, hex data continued after a backslash, a value
  // deleted by a later "=-" line, a key deleted by a "[-" header, and a key under another root.
  // The sections say "Software" where kKey says "SOFTWARE", so each lookup also relies on
  // comparing without case.
  const std::string exported =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; exported from a workstation\r\n"
      "[HKEY_CURRENT_USER\\Software\\QUARN Ovrance]\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\ZOLT Win]\r\n"
      "\"PARDirectory\"=\"C:\\\\Program Files\\\\ZOLT\\\\Par\"\r\n"
      "\"DefaultPalmCom\"=dword:00000003\r\n"
      "@=\"root value\"\r\n"
      "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,\\\r\n"
      "  00,00\r\n"
      "\"Gone\"=\"x\"\r\n"
      "\"Gone\"=-\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\ZOLT Win\\Holbrin]\r\n"
      "\"SiteName\"=\"Ny-\xC5lesund\"\r\n"
      "\"SiteLat\"=hex:00,00,00,00,00,e8,53,40,00,00,00,00,00,00,00,00,00,00,00,00,00,\\\r\n"
      "  00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,01\r\n"
      "\"Wide\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\Old]\r\n"
      "\"A\"=\"1\"\r\n"
      "\r\n"
      "[-HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\Old]\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
      "\"Kept\"=\"yes\"\r\n"
      "\r\n";
  WriteFile(path_, exported);
  EXPECT_EQ(store_.ReadString(kKey, "pardirectory"), "C:\\Program Files\\ZOLT\\Par");
  EXPECT_EQ(store_.ReadInteger(kKey, "DefaultPalmCom"), 3);
  EXPECT_EQ(store_.ReadString(kKey, ""), "root value");
  // hex(2) holds UTF-16 with the low byte first: 25,00 is '%', 54,00 is 'T'. The closing 00,00
  // ends the text and is not part of it.
  EXPECT_EQ(store_.ReadString(kKey, "Expand"), "%TEMP%");
  EXPECT_FALSE(store_.Read(kKey, "Gone"));
  // In a single-byte file the byte C5 comes back unchanged; it is not turned into UTF-8 as it is
  // for a UTF-16 file.
  EXPECT_EQ(store_.ReadString(kKey + "\\Holbrin", "SiteName"), "Ny-\xC5lesund");
  const auto lat = store_.Read(kKey + "\\Holbrin", "SiteLat");
  ASSERT_TRUE(lat);
  // The bytes on both sides of the continued line have to be joined to reach this size.
  ASSERT_EQ(lat->bytes.size(), 38u);
  EXPECT_EQ(lat->bytes.substr(0, 8), std::string("\x00\x00\x00\x00\x00\xe8\x53\x40", 8));
  EXPECT_FALSE(store_.KeyExists("Software\\QUARN Ovrance\\Old"));
  EXPECT_FALSE(store_.KeyExists("SOFTWARE\\Other"));  // another root is not the user's

  // A write keeps everything the file held, the foreign root and odd types included.
  ASSERT_TRUE(store_.WriteDWord(kKey, "DefaultPalmCom", 4));
  const std::string text = ReadFile(path_);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"Kept\"=\"yes\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("\"Wide\"=hex(b):01,00,00,00,00,00,00,00\r\n"), std::string::npos);
  EXPECT_EQ(store_.ReadString(kKey, "PARDirectory"), "C:\\Program Files\\ZOLT\\Par");
  EXPECT_EQ(store_.ReadInteger(kKey, "DefaultPalmCom"), 4);
  EXPECT_EQ(store_.Read(kKey + "\\Holbrin", "SiteLat")->bytes, lat->bytes);
  EXPECT_EQ(store_.ReadString(kKey, "Expand"), "%TEMP%");
}

TEST_F(RegistryStore, ImportsAUtf16Export) {
  ::mkdir(ExtractFilePath(path_).c_str(), 0700);
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\ZOLT Win\\Holbrin]\r\n"
      "\"SiteName\"=\"Ny-\xC5lesund \xE2\x82\xAC\"\r\n";
  // Widened to UTF-16: ASCII as is, 0xC5 as U+00C5, the three bytes E2 82 AC as U+20AC.
  std::string utf16 = "\xFF\xFE";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xC5) {
      // The explicit length is needed because the second byte is NUL, which would otherwise end
      // the string.
      utf16 += std::string("\xC5\x00", 2);
    } else if (c == 0xE2) {
      utf16 += std::string("\xAC\x20", 2);
      // Steps over the other two bytes of the three-byte sequence, which has become one UTF-16
      // unit.
      i += 2;
    } else {
      utf16 += static_cast<char>(c);
      utf16 += '\0';
    }
  }
  WriteFile(path_, utf16);
  // Text from a UTF-16 file is handed out as UTF-8, so U+00C5 arrives as the two bytes C3 85.
  EXPECT_EQ(store_.ReadString(kKey + "\\Holbrin", "SiteName"), "Ny-\xC3\x85lesund \xE2\x82\xAC");
}

// A Windows export (UTF-16, "Windows Registry Editor Version 5.00") is read as UTF-8 and
// written back in its own format and encoding: a value written goes in as its characters,
// values no write touched keep their text, texts inside hex values stay UTF-16, and a lone CR
// ends a line as in a text file.
TEST_F(RegistryStore, AUtf16ExportIsWrittenBackInItsFormatAndEncoding) {
  ::mkdir(ExtractFilePath(path_).c_str(), 0700);
  const std::u16string exported =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\ZOLT Win]\r\n"
      u"\"AutoRecordPath\"=\"/data/Donn\u00E9es/\"\r\n"
      u"\"BaseASCIIName\"=\"\u65E5\u672C\"\r\n"
      u"\"Other\"=\"??\"\r"  // a lone CR
      u"\"Site\"=\"\u0141\u00F3d\u017A\"\r\n"
      u"\"Expand\"=hex(2):25,00,e9,00,25,00,00,00\r\n"
      u"\"Multi\"=hex(7):61,00,00,00,3a,04,00,00,00,00\r\n"
      u"\"Speed\"=dword:00000009\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\ZOLT Win\\\u00C9t\u00E9]\r\n"
      u"\"K\"=\"\u015A\u00F3d\u017A\"\r\n\r\n";
  WriteFile(path_, "\xFF\xFE" + Utf16Bytes(exported));
  // The literal is split because a hex escape takes in every hex digit that follows: in "\xA9es"
  // the 'e' would become part of the escape.
  EXPECT_EQ(store_.ReadString(kKey, "AutoRecordPath"),
            "/data/Donn\xC3\xA9"
            "es/");
  EXPECT_EQ(store_.ReadString(kKey, "BaseASCIIName"), "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(store_.ReadString(kKey, "Other"), "??");
  EXPECT_EQ(store_.ReadString(kKey, "Site"),
            "\xC5\x81\xC3\xB3"
            "d\xC5\xBA");
  EXPECT_EQ(store_.ReadString(kKey, "Expand"), "%\xC3\xA9%");
  EXPECT_EQ(store_.SubKeys(kKey), (std::vector<std::string>{"\xC3\x89t\xC3\xA9"}));
  EXPECT_EQ(store_.ReadString(kKey + "\\\xC3\x89t\xC3\xA9", "K"),
            "\xC5\x9A\xC3\xB3"
            "d\xC5\xBA");

  // The valid pairs C3 A9 go into the file as U+00E9. The lone B0 is not valid UTF-8 and goes in
  // as U+00B0 instead of making the write fail.
  ASSERT_TRUE(store_.WriteString(kKey, "PlugInsDirectory", "/opt/\xC3\xA9t\xC3\xA9 \xB0/"));
  // A quoted text in the file cannot span lines, so a value with a line break is written as
  // hex(1): UTF-16 bytes with a closing zero, U+65E5 appearing as e5,65.
  ASSERT_TRUE(store_.WriteString(kKey, "Lines", "a\r\n\xE6\x97\xA5"));
  // Apart from the two new values, which join the end of their key's section, only the lone CR
  // after "Other" differs: it is now CR LF.
  const std::u16string expected =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\ZOLT Win]\r\n"
      u"\"AutoRecordPath\"=\"/data/Donn\u00E9es/\"\r\n"
      u"\"BaseASCIIName\"=\"\u65E5\u672C\"\r\n"
      u"\"Other\"=\"??\"\r\n"
      u"\"Site\"=\"\u0141\u00F3d\u017A\"\r\n"
      u"\"Expand\"=hex(2):25,00,e9,00,25,00,00,00\r\n"
      u"\"Multi\"=hex(7):61,00,00,00,3a,04,00,00,00,00\r\n"
      u"\"Speed\"=dword:00000009\r\n"
      u"\"PlugInsDirectory\"=\"/opt/\u00E9t\u00E9 \u00B0/\"\r\n"
      u"\"Lines\"=hex(1):61,00,0d,00,0a,00,e5,65,00,00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\ZOLT Win\\\u00C9t\u00E9]\r\n"
      u"\"K\"=\"\u015A\u00F3d\u017A\"\r\n\r\n";
  EXPECT_EQ(ReadFile(path_), "\xFF\xFE" + Utf16Bytes(expected));
  EXPECT_EQ(store_.ReadString(kKey, "Lines"), "a\r\n\xE6\x97\xA5");
  EXPECT_EQ(store_.ReadString(kKey, "Site"),
            "\xC5\x81\xC3\xB3"
            "d\xC5\xBA");
  // A file of the program's own keeps the REGEDIT4 format.
  TRegistryStore own(dir_ / "own.reg");
  ASSERT_TRUE(own.WriteString(kKey, "Site", "\xC3\xA9"));
  EXPECT_EQ(ReadFile(dir_ / "own.reg").substr(0, 10), "REGEDIT4\r\n");
}

TEST_F(RegistryStore, DeleteKeyTakesItsSubkeysOnly) {
  // "A\BC" and "AB" begin with the same letters as the keys deleted below but are not under them.
  // Deleting by a bare text prefix would take them too, so the match has to end at a backslash or
  // at the end of the key.
  ASSERT_TRUE(store_.WriteDWord("A", "v", 1));
  ASSERT_TRUE(store_.WriteDWord("A\\B", "v", 2));
  ASSERT_TRUE(store_.WriteDWord("A\\B\\C", "v", 3));
  ASSERT_TRUE(store_.WriteDWord("A\\BC", "v", 4));
  ASSERT_TRUE(store_.WriteDWord("AB", "v", 5));
  EXPECT_EQ(store_.SubKeys("a"), (std::vector<std::string>{"B", "BC"}));
  ASSERT_TRUE(store_.DeleteKey("a\\b"));
  EXPECT_FALSE(store_.KeyExists("A\\B"));
  EXPECT_FALSE(store_.KeyExists("A\\B\\C"));
  EXPECT_EQ(store_.ReadInteger("A\\BC", "v"), 4);
  EXPECT_EQ(store_.ReadInteger("A", "v"), 1);
  ASSERT_TRUE(store_.DeleteKey("A"));
  EXPECT_FALSE(store_.KeyExists("A\\BC"));
  EXPECT_EQ(store_.ReadInteger("AB", "v"), 5);
  EXPECT_TRUE(store_.DeleteKey("A"));  // already gone
  EXPECT_FALSE(store_.DeleteKey(""));  // the user's root stays
  EXPECT_TRUE(store_.KeyExists("AB"));
}

TEST_F(RegistryStore, ParentsOfAKeyExistAndNewKeysJoinTheirParentsTree) {
  ::mkdir(ExtractFilePath(path_).c_str(), 0700);
  // The file has bare line feeds and no section for X, which exists only as the parent of a deeper
  // key.
  WriteFile(path_, "REGEDIT4\n\n[HKEY_CURRENT_USER\\X\\Deep\\Key]\n\"a\"=\"1\"\n\n[HKEY_CURRENT_USER\\Y]\n");
  EXPECT_TRUE(store_.KeyExists("X"));
  EXPECT_EQ(store_.SubKeys("X"), std::vector<std::string>{"Deep"});
  ASSERT_TRUE(store_.CreateKey("x\\Other"));
  // Creating a key writes out its parent X, but X\Deep still gets no section of its own. The new
  // key follows the last key below X instead of going after Y, and the line ends become CR LF.
  EXPECT_EQ(ReadFile(path_),
            "REGEDIT4\r\n\r\n"
            "[HKEY_CURRENT_USER\\X]\r\n\r\n"
            "[HKEY_CURRENT_USER\\X\\Deep\\Key]\r\n\"a\"=\"1\"\r\n\r\n"
            "[HKEY_CURRENT_USER\\X\\Other]\r\n\r\n"
            "[HKEY_CURRENT_USER\\Y]\r\n\r\n");
}

TEST_F(RegistryStore, ChangesByAnotherWriterAreSeenAtOnce) {
  ASSERT_TRUE(store_.WriteString(kKey, "V", "aaaa"));
  EXPECT_EQ(store_.ReadString(kKey, "V"), "aaaa");
  // Replaced behind the store's back with a file of the same size, within the same second.
  const std::string text = ReadFile(path_);
  std::string changed = text;
  changed.replace(changed.find("aaaa"), 4, "bbbb");
  ASSERT_TRUE(WriteFileAtomic(path_, changed));
  EXPECT_EQ(store_.ReadString(kKey, "V"), "bbbb");
  // A rewrite in place keeps the file's identity as well as its size, so a store that looked only
  // at those two would still answer "bbbb".
  WriteFile(path_, text);  // and rewritten in place
  EXPECT_EQ(store_.ReadString(kKey, "V"), "aaaa");
}

TEST_F(RegistryStore, UnwritableOrUnreadableFilesFailWithoutLoss) {
  WriteFile(dir_ / "plain", "x");
  // A plain file stands where the folder would have to be, so the folder cannot be created.
  TRegistryStore underFile(dir_ / "plain/registry.reg");
  EXPECT_FALSE(underFile.WriteDWord(kKey, "A", 1));
  EXPECT_FALSE(underFile.CreateKey(kKey));

  ::mkdir((dir_ / "taken.reg").c_str(), 0700);
  TRegistryStore taken(dir_ / "taken.reg");
  EXPECT_FALSE(taken.WriteDWord(kKey, "A", 1));
  EXPECT_TRUE(DirectoryExists(dir_ / "taken.reg"));

  ASSERT_TRUE(store_.WriteString(kKey, "Name", "ok"));
  // A line break in a name or a key would break up the line that holds it, so both are refused.
  // The list of names below shows that the refused writes left nothing behind in the store.
  EXPECT_FALSE(store_.WriteString(kKey, "Line\nBreak", "x"));
  EXPECT_FALSE(store_.WriteString(kKey + "\nX", "Name", "x"));
  EXPECT_EQ(store_.ValueNames(kKey), std::vector<std::string>{"Name"});
}

TEST(RegistryStoreDefault, FollowsTheConfigFolder) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied because the pointer from getenv may no longer be valid after setenv changes the
  // variable.
  const std::string savedValue = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(TRegistryStore::DefaultPath(), "/cfg/QUARN Ovrance/registry.reg");
  EXPECT_EQ(TRegistryStore().FilePath(), "/cfg/QUARN Ovrance/registry.reg");
  const std::string home = std::getenv("HOME");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the base directory rules say
  EXPECT_EQ(TRegistryStore::DefaultPath(), home + "/.config/QUARN Ovrance/registry.reg");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(TRegistryStore::DefaultPath(), home + "/.config/QUARN Ovrance/registry.reg");
  ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
}

// A program of the user that hangs holding the store's lock: a write waits a few seconds,
// fails, and the store stays as it was; the next writes fail without waiting again.
TEST_F(RegistryStore, AHeldLockIsWaitedForOnlyAFewSeconds) {
  ASSERT_TRUE(store_.WriteString(kKey, "Name", "old"));
  THeldLock held(path_ + ".lock", ::geteuid());
  ASSERT_TRUE(held.Held());
  // The writes run on a thread of their own so that the test can stop waiting. If each of the 20
  // waited for the lock, say three seconds, they would need 60 and miss the limit of 40.
  auto writes = std::async(std::launch::async, [&] {
    int written = 0;
    for (int i = 0; i < 20; ++i) written += store_.WriteString(kKey, "Name", "new") ? 1 : 0;
    return written;
  });
  const bool ended = writes.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
  // Released before the ASSERT: the future from std::async waits for its thread when destroyed, so
  // leaving the test with the lock still held could hang it.
  held.Release();
  ASSERT_TRUE(ended) << "the writes still wait for the lock";
  EXPECT_EQ(writes.get(), 0);
  // A new store reads the file itself, so this shows what is on disk rather than what store_
  // remembers.
  EXPECT_EQ(TRegistryStore(path_).ReadString(kKey, "Name"), "old");
  EXPECT_TRUE(store_.WriteString(kKey, "Name", "new"));
}

// A lock that one holder kept for the whole wait is given up on, with the lock as the reason;
// once another holder has it, the next write waits again and gets in when he lets go: only a
// lock held for good is not waited for again.
TEST_F(RegistryStore, ALockGivenUpOnIsWaitedForAgainOnceAnotherHolderHasIt) {
  ASSERT_TRUE(store_.WriteString(kKey, "Name", "old"));
  auto first = std::make_unique<THeldLock>(path_ + ".lock", ::geteuid());
  ASSERT_TRUE(first->Held());
  EXPECT_FALSE(store_.WriteString(kKey, "Name", "new"));
  EXPECT_NE(store_.LastError().find(path_ + ".lock is held locked by another program"), std::string::npos)
      << store_.LastError();
  // The first holder has to let go before the second can take the lock.
  first.reset();
  THeldLock second(path_ + ".lock", ::geteuid());
  ASSERT_TRUE(second.Held());
  auto write = std::async(std::launch::async, [&] { return store_.WriteString(kKey, "Name", "new"); });
  // Gives the write time to start and meet the held lock. The pause is far shorter than the few
  // seconds a write waits, so the write should still be waiting when the lock is released.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  second.Release();
  ASSERT_EQ(write.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(write.get());
  EXPECT_EQ(TRegistryStore(path_).ReadString(kKey, "Name"), "new");
}

// A pipe at the store's name is neither waited on nor replaced: reads find nothing, a write
// fails with the reason.
TEST_F(RegistryStore, AStoreThatIsAPipeIsNeitherWaitedOnNorReplaced) {
  ASSERT_EQ(::mkdir(ExtractFilePath(path_).c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  // Opening a pipe with no one at the other end can block for good, so the store is used in a
  // child process. The results tell the failures apart: 1 means a read found something, 2 that the
  // write succeeded, 3 that the reason given was another one.
  const int rc = RunInChild([&] {
    TRegistryStore store(path_);
    if (store.KeyExists(kKey) || store.Read(kKey, "Name")) return 1;
    if (store.WriteString(kKey, "Name", "new")) return 2;
    return store.LastError().find("named pipe, not a regular file") != std::string::npos ? 0 : 3;
  });
  EXPECT_EQ(rc, 0) << "-1: hung on the pipe";
  struct stat st {};
  // lstat looks at the name without opening it, so this check cannot hang on the pipe.
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(RegistryStore, TwoProcessesWritingOneFileLoseNothing) {
  ASSERT_TRUE(store_.CreateKey(kKey));
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = ::fork();
    if (pids[p] == 0) {
      // Each child opens its own store, so the two share nothing but the file and its lock.
      TRegistryStore mine(path_);
      bool ok = true;
      // The write stands before "&& ok" so that it still runs after an earlier one has failed. The
      // child then leaves through _exit, which skips the destructors and exit handlers that belong
      // to the parent's test run.
      for (int i = 0; i < 100; ++i)
        ok = mine.WriteDWord(kKey, "P" + std::to_string(p) + "_" + std::to_string(i),
                             static_cast<uint32_t>(i)) &&
             ok;
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The names differ by process and number, 2 x 100 in all. A write based on an outdated copy of
  // the file would drop names the other process had just added, and the count would fall short.
  EXPECT_EQ(store_.ValueNames(kKey).size(), 200u);
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(store_.ReadInteger(kKey, "P" + std::to_string(p) + "_" + std::to_string(i)), i);
}

}  // namespace
