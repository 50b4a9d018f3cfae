/*
 * Checks the ini class by comparing the exact text of the file on disk with what its read methods
 * return. Outside a batch a write is visible in the file straight away; between BeginUpdate and
 * EndUpdate only the object sees it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "framework/wkIniFiles.h"

namespace {
// The file is removed again because the tests need a free name: some start with no file at all,
// others write their own.
std::string TempName() {
  char Tmpl[] = "/tmp/wkiniXXXXXX";
  int Fd = mkstemp(Tmpl);
  close(Fd);
  unlink(Tmpl);
  return Tmpl;
}
std::string ReadAll(const std::string& F) {
  std::ifstream In(F);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}
}  // namespace

TEST(IniFile, WritesInOrderAndKeepsOtherKeys) {
  std::string F = TempName();
  {
    std::ofstream Out(F);
    Out << "; comment\n[Other]\nx = 1\n\n[Download]\nURL=old\nKeep=yes\n";
  }
  TIniFile Ini(F);
  // Sections and keys match regardless of case, so this replaces the URL line in place, with the
  // key now spelled as given here. LocalFile, a new key, goes to the end of its section.
  Ini.WriteString("download", "url", "http://h/a");
  Ini.WriteString("Download", "LocalFile", "/tmp/a");
  Ini.WriteInt64("New", "Big", 5LL << 30);
  EXPECT_EQ(ReadAll(F),
            "; comment\n[Other]\nx = "
            "1\n\n[Download]\nurl=http://h/a\nKeep=yes\nLocalFile=/tmp/a\n[New]\nBig=5368709120\n");
  EXPECT_EQ(Ini.ReadString("OTHER", "X", "d"), "1");
  EXPECT_EQ(Ini.ReadInt64("New", "Big", 0), 5LL << 30);
  // 5368709120 exceeds 2147483647, so the default comes back rather than a truncated number; "yes"
  // below is no number and gives its default too.
  EXPECT_EQ(Ini.ReadInteger("New", "Big", 7), 7);  // out of the 32-bit range
  EXPECT_EQ(Ini.ReadInteger("Download", "Keep", 3), 3);
  EXPECT_EQ(Ini.ReadString("Nope", "x", "dflt"), "dflt");
  unlink(F.c_str());
}

TEST(IniFile, NewFileIsOwnerOnlyAndFailedWriteRaises) {
  std::string F = TempName();
  TIniFile Ini(F);
  // Reading from a file that does not exist yields the default and raises nothing.
  EXPECT_EQ(Ini.ReadString("A", "B", "none"), "none");
  Ini.WriteInteger("A", "B", -5);
  struct stat St {};
  ASSERT_EQ(stat(F.c_str(), &St), 0);
  // The mask drops the file type bits, leaving the permissions.
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  EXPECT_EQ(Ini.ReadInteger("A", "B", 0), -5);
  unlink(F.c_str());
  TIniFile Bad("/nonexistent-dir/settings.ini");
  try {
    Bad.WriteString("A", "B", "C");
    FAIL();
  } catch (const EIniFileException& E) {
    EXPECT_EQ(E.Message(), "Unable to write to /nonexistent-dir/settings.ini");
  }
}

TEST(IniFile, ValuesReadBackAsWritten) {
  std::string F = TempName();
  TIniFile Ini(F);
  // Reading trims and removes one pair of quotes: these are written quoted.
  for (const std::string V :
       {"/home/u/name ", " lead", "\x12/tmp/q", "'quoted'", "\"q\"", "\"", "a \"b\" c", ""}) {
    Ini.WriteString("S", "K", V);
    // The default differs from every value in the list, so an empty string read back proves the
    // key was found.
    EXPECT_EQ(Ini.ReadString("S", "K", "default"), V) << V;
  }
  Ini.WriteString("S", "K", "plain value");
  // A value that trimming would not change is written without quotes, and the repeated writes have
  // left a single line.
  EXPECT_EQ(ReadAll(F), "[S]\nK=plain value\n");
  unlink(F.c_str());
}

// A batch of writes reaches the file at its end, whole, in one rewrite; reads in
// between see it; a batch that never ends (an exception on the way) leaves the
// file as it was.
TEST(IniFile, ABatchOfWritesLandsAtItsEndOrNotAtAll) {
  const std::string Before = "[Download]\nURL=old\nKeep=yes\n";
  for (const bool Ends : {true, false}) {
    SCOPED_TRACE(Ends);
    std::string F = TempName();
    {
      std::ofstream Out(F);
      Out << Before;
    }
    struct stat Old {};
    ASSERT_EQ(stat(F.c_str(), &Old), 0);
    {
      // The inner block destroys Ini before the file is examined, so the round without EndUpdate
      // also shows that destruction does not write the pending changes.
      TIniFile Ini(F);
      Ini.BeginUpdate();
      Ini.WriteString("Download", "URL", "http://h/a");
      Ini.WriteInteger("Plan", "Count", 2);
      Ini.DeleteKey("Download", "Keep");
      EXPECT_EQ(Ini.ReadString("Download", "URL", ""), "http://h/a");
      EXPECT_EQ(Ini.ReadInteger("Plan", "Count", 0), 2);
      EXPECT_FALSE(Ini.ValueExists("Download", "Keep"));
      EXPECT_EQ(ReadAll(F), Before) << "nothing on the disk during the batch";
      if (Ends) Ini.EndUpdate();
    }
    struct stat New {};
    ASSERT_EQ(stat(F.c_str(), &New), 0);
    if (Ends) {
      EXPECT_EQ(ReadAll(F), "[Download]\nURL=http://h/a\n[Plan]\nCount=2\n");
      // A different inode number means another file took over the name, instead of the old one
      // being overwritten in place.
      EXPECT_NE(New.st_ino, Old.st_ino) << "rewritten through a new file";
    } else {
      EXPECT_EQ(ReadAll(F), Before);
      EXPECT_EQ(New.st_ino, Old.st_ino);
    }
    unlink(F.c_str());
  }
}
