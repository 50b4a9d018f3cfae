#include <gtest/gtest.h>

#include "cli/wkCliTarget.h"

namespace {

TEST(CliTarget, NamesFromUrls) {
  struct TCase {
    const char* URL;
    const char* Name;
  };
  const TCase Cases[] = {
      {"http://h/files/a.zip", "a.zip"},
      {"http://h/files/my%20file.zip", "my file.zip"},
      {"http://h/files/..%2F..%2Fetc%2Fpasswd", "passwd"},  // a decoded "/" cuts the name
      {"http://h/files/..", ""},
      {"http://h/files/", ""},
      {"http://h", ""},
      {"http://h/get?id=1", ""},
      {"http://h/a.zip#part", ""},
      {"ftp://u:p@h:21/pub/x.tar.gz", "x.tar.gz"},
      {"http://h/%0Aevil", "evil"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(NameFromUrl(C.URL), C.Name) << C.URL;
}

TEST(CliTarget, NamesFromContentDisposition) {
  struct TCase {
    const char* Value;
    const char* Name;
  };
  const TCase Cases[] = {
      {"attachment; filename=report.pdf", "report.pdf"},
      {"attachment; filename=\"annual report.pdf\"", "annual report.pdf"},
      {"attachment; filename=\"a b.txt\"; size=3", "a b.txt"},
      {"attachment; name=x; FILENAME=y.bin", "y.bin"},
      {"attachment; filename=dir\\sub\\report.pdf", "report.pdf"},
      {"attachment; filename=\"../report.pdf\"", "report.pdf"},
      {"attachment; filename=C:report.pdf", "report.pdf"},
      {"attachment; filename=\"..\"", ""},
      {"attachment; filename=\"\"", ""},
      {"attachment", ""},
      {"inline; filename=\"a\r\nb\"", "ab"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(NameFromContentDisposition(C.Value), C.Name) << C.Value;
}

TEST(CliTarget, OutputAndStateFiles) {
  TwkCliOptions O;
  O.URL = "http://h/pub/a.iso";
  TwkCliTarget T = ResolveTarget(O);
  EXPECT_EQ(T.LocalFile, "a.iso");
  EXPECT_EQ(T.StatePath, "a.iso.wkget");
  O.Directory = "/data";
  T = ResolveTarget(O);
  EXPECT_EQ(T.Folder, "/data/");
  EXPECT_EQ(T.LocalFile, "/data/a.iso");
  EXPECT_EQ(T.StatePath, "/data/a.iso.wkget");
  O.OutputFile = "b.iso";
  EXPECT_EQ(ResolveTarget(O).LocalFile, "/data/b.iso");
  O.OutputFile = "/elsewhere/c.iso";
  EXPECT_EQ(ResolveTarget(O).LocalFile, "/elsewhere/c.iso");
  // No name yet: the state file is named after the URL, the same for the same URL
  // (with or without the login in it), another for another one.
  O.OutputFile.clear();
  O.URL = "http://u:p@h/get?id=1";
  T = ResolveTarget(O);
  EXPECT_EQ(T.LocalFile, "");
  EXPECT_EQ(T.StatePath.rfind("/data/.wkget-", 0), 0u) << T.StatePath;
  O.URL = "http://h/get?id=1";
  EXPECT_EQ(ResolveTarget(O).StatePath, T.StatePath);
  O.URL = "http://h/get?id=2";
  EXPECT_NE(ResolveTarget(O).StatePath, T.StatePath);
}

}  // namespace
