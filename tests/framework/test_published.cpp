/*
 * These tests write published properties to text, read them back, and store registry values under
 * a temporary root. TSample registers a getter, a setter and mostly a default for its properties,
 * and the text tests drive it only through that list. One test writes sample A and loads the text
 * into sample B, another feeds hand-written bad lines and checks what survives. The registry test
 * writes through one object, destroys it and reads through a second, so the values must have
 * reached the disk. Its root folder is set on the class, so it has to be set before a key is
 * opened and reset at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "framework/wkPropertyStream.h"
#include "framework/wkRegistry.h"

namespace {

// A small component with one property of each kind, setters that ignore values
// out of range (as components do) and a password.
class TSample : public TComponent, public IPublishedProperties {
 public:
  using TComponent::TComponent;
  // This must equal the default given to AddInteger below. An untouched Count then compares as
  // default and is left out of the text.
  int64_t Count = 5;
  bool Flag = false;
  std::string Text, Password;
  int Mode = 1;
  uint32_t Flags = 0;
  TStringList Lines;
  int LoadedCalls = 0;
  bool SawLoadingInSetter = false;
  // It drops zero and negative values, so reading -3 leaves 5. It also notes whether a load was in
  // progress, which is how the round trip proves that values arrive through the setter and not by
  // direct assignment.
  void SetCount(int64_t V) {
    if (IsLoading()) SawLoadingInSetter = true;
    if (V > 0) Count = V;
  }
  void GetPublishedProperties(TPropertyList& L) override {
    L.AddInteger(
        "Count", [this] { return Count; }, [this](int64_t V) { SetCount(V); }, 5);
    L.AddBoolean(
        "Flag", [this] { return Flag; }, [this](bool V) { Flag = V; }, false);
    L.AddString(
        "Text", [this] { return Text; }, [this](const std::string& V) { Text = V; });
    L.AddString(
        "Password", [this] { return Password; }, [this](const std::string& V) { Password = V; }, "", true);
    L.AddEnum(
        "Mode", {"mdA", "mdB", "mdC"}, [this] { return Mode; }, [this](int V) { Mode = V; }, 1);
    // Each name stands for one bit in list order, so Flags = 5 (bits 0 and 2) is written as [fA,
    // fC].
    L.AddSet(
        "Flags", {"fA", "fB", "fC"}, [this] { return Flags; }, [this](uint32_t V) { Flags = V; }, 0);
    L.AddStrings("Lines", Lines);
  }

 protected:
  void Loaded() override { ++LoadedCalls; }
};

}  // namespace

TEST(PublishedText, WritesNonDefaultsAndReadsThemBackThroughSetters) {
  TSample A(nullptr);
  A.Count = 7;
  // The quote, backslash, line feed and control byte would each break a quoted one-line value
  // unless escaped, and the UTF-8 bytes must come back unchanged.
  A.Text = "quote \" back\\slash\nnew line \x01 and UTF-8 \xc3\xa4";
  A.Password = "secret";
  A.Mode = 2;
  A.Flags = 5;
  A.Lines.Add("a, b");
  A.Lines.Add("");
  std::string Text = WritePublishedText(A, "TSample");
  EXPECT_EQ(Text.find("secret"), std::string::npos) << "passwords are never written";
  EXPECT_EQ(Text.find("Flag:"), std::string::npos) << "defaults are not written";
  EXPECT_NE(Text.find("  Flags: Set = [fA, fC]\n"), std::string::npos);
  TSample B(nullptr);
  // B gets its own password first. As the text carries none, "keep" must survive the load.
  B.Password = "keep";
  ReadComponentText(B, Text);
  EXPECT_EQ(B.Count, 7);
  EXPECT_EQ(B.Text, A.Text);
  EXPECT_EQ(B.Mode, 2);
  EXPECT_EQ(B.Flags, 5u);
  ASSERT_EQ(B.Lines.Count(), 2);
  EXPECT_EQ(B.Lines[0], "a, b");
  EXPECT_EQ(B.Password, "keep");
  EXPECT_TRUE(B.SawLoadingInSetter);
  EXPECT_EQ(B.LoadedCalls, 1);
}

TEST(PublishedText, ReadingSkipsWhatItCannotUse) {
  TSample S(nullptr);
  int N = ReadPublishedText(S,
                            "object TSample\n"
                            "  Count: Integer = -3\n"      // the setter ignores it
                            "  Unknown: Integer = 4\n"     // no such property
                            "  Flag: String = \"True\"\n"  // wrong kind
                            "  Mode: Enum = mdZ\n"         // no such value
                            "  Text: String = \"unterminated\n"
                            "  Flags: Set = [fB, nope]\n"
                            "  Lines: Strings = (\"x\" \"y\")\n"
                            "garbage line\n"
                            "  Password: String = \"old-file\"\n"
                            "end\n");
  EXPECT_EQ(S.Count, 5);
  EXPECT_EQ(S.Mode, 1);
  // One unknown name spoils the whole set: fB is valid, yet Flags stays 0 and not 2.
  EXPECT_EQ(S.Flags, 0u);
  EXPECT_EQ(S.Lines.Count(), 2);
  EXPECT_EQ(S.Password, "old-file") << "a stored password is still read";
  EXPECT_EQ(N, 3);
}

TEST(Registry, ValuesRoundTripInOwnerOnlyFilesInsideTheRoot) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // literal pointer.
  char Tmpl[] = "/tmp/wkregXXXXXX";
  std::string Root = mkdtemp(Tmpl);
  TRegistry::SetRootFolder(Root + "/registry");
  {
    TRegistry R;
    EXPECT_FALSE(R.OpenKey("Software\\Demo", false));
    ASSERT_TRUE(R.OpenKey("Software\\Demo", true));
    // The explicit length of 3 keeps the leading zero byte, at which a plain C string would end.
    R.WriteBinaryData("Data", std::string("\0\x01\xff", 3));
    R.WriteString("Name", "x");
    R.WriteInteger("N", -2);
  }
  TRegistry R;
  ASSERT_TRUE(R.OpenKey("software\\demo", false)) << "key names do not differ by case";
  EXPECT_EQ(R.GetDataSize("data"), 3);
  EXPECT_EQ(R.ReadBinaryData("Data"), std::string("\0\x01\xff", 3));
  EXPECT_EQ(R.ReadInteger("N"), -2);
  EXPECT_THROW(R.ReadInteger("Name"), ERegistryException);
  EXPECT_FALSE(R.ValueExists("Missing"));
  struct stat St {};
  ASSERT_EQ(stat((Root + "/registry/software/demo.key").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  // Names that look like paths stay inside the root.
  TRegistry Evil;
  // Only the backslash separates keys. The slash belongs to the last name and becomes %2F, and
  // each ".." becomes %2E%2E, so the path on disk cannot climb out of the root.
  ASSERT_TRUE(Evil.OpenKey("..\\..\\etc\\passwd/x", true));
  EXPECT_EQ(Evil.GetCurrentPath(), "..\\..\\etc\\passwd/x");
  EXPECT_EQ(stat((Root + "/registry/%2E%2E/%2E%2E/etc/passwd%2Fx.key").c_str(), &St), 0);
  std::string Cmd = "rm -rf '" + Root + "'";
  EXPECT_EQ(std::system(Cmd.c_str()), 0);
  TRegistry::SetRootFolder("");
}
