#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "framework/wkIniFiles.h"

namespace {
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
  Ini.WriteString("download", "url", "http://h/a");
  Ini.WriteString("Download", "LocalFile", "/tmp/a");
  Ini.WriteInt64("New", "Big", 5LL << 30);
  EXPECT_EQ(ReadAll(F),
            "; comment\n[Other]\nx = "
            "1\n\n[Download]\nurl=http://h/a\nKeep=yes\nLocalFile=/tmp/a\n[New]\nBig=5368709120\n");
  EXPECT_EQ(Ini.ReadString("OTHER", "X", "d"), "1");
  EXPECT_EQ(Ini.ReadInt64("New", "Big", 0), 5LL << 30);
  EXPECT_EQ(Ini.ReadInteger("New", "Big", 7), 7);  // out of the 32-bit range
  EXPECT_EQ(Ini.ReadInteger("Download", "Keep", 3), 3);
  EXPECT_EQ(Ini.ReadString("Nope", "x", "dflt"), "dflt");
  unlink(F.c_str());
}

TEST(IniFile, NewFileIsOwnerOnlyAndFailedWriteRaises) {
  std::string F = TempName();
  TIniFile Ini(F);
  EXPECT_EQ(Ini.ReadString("A", "B", "none"), "none");
  Ini.WriteInteger("A", "B", -5);
  struct stat St {};
  ASSERT_EQ(stat(F.c_str(), &St), 0);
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
    EXPECT_EQ(Ini.ReadString("S", "K", "default"), V) << V;
  }
  Ini.WriteString("S", "K", "plain value");
  EXPECT_EQ(ReadAll(F), "[S]\nK=plain value\n");
  unlink(F.c_str());
}
