#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text/wkIdnTranslator.h"
#include "text/wkUriUtils.h"

namespace {

struct Fields {
  std::string Scheme, UserName, Password, Host;
  int32_t Port;
  std::string UrlPath, ExtraInfo, Anchor;
};

void ExpectFields(const TwkUrlParser& P, const Fields& F, const std::string& Context) {
  EXPECT_EQ(P.Scheme, F.Scheme) << Context;
  EXPECT_EQ(P.UserName, F.UserName) << Context;
  EXPECT_EQ(P.Password, F.Password) << Context;
  EXPECT_EQ(P.Host, F.Host) << Context;
  EXPECT_EQ(P.Port, F.Port) << Context;
  EXPECT_EQ(P.UrlPath, F.UrlPath) << Context;
  EXPECT_EQ(P.ExtraInfo, F.ExtraInfo) << Context;
  EXPECT_EQ(P.Anchor, F.Anchor) << Context;
}

}  // namespace

TEST(UrlParser, EveryFieldParsesAndRoundTrips) {
  TwkUrlParser P;
  P.Parse("HTTP://user:pass@host.example:8080/dir/file.txt?q=1&r=2#frag");
  ExpectFields(P, {"http", "user", "pass", "host.example", 8080, "/dir/file.txt", "?q=1&r=2", "#frag"},
               "full");
  EXPECT_EQ(P.GetUrl(), "http://user:pass@host.example:8080/dir/file.txt?q=1&r=2#frag");
  EXPECT_EQ(P.UrlType(), utHttp);

  TwkUrlParser Copy("utf-8");
  Copy.Assign(P);
  EXPECT_EQ(Copy.Charset, "utf-8");
  EXPECT_EQ(Copy.GetUrl(), P.GetUrl());
  Copy.Clear();
  EXPECT_EQ(Copy.GetUrl(), "");
  EXPECT_EQ(Copy.Charset, "utf-8");
}

TEST(UrlParser, ParseForms) {
  struct Case {
    std::string Url;
    Fields Expected;
  } Cases[] = {
      {"www.example.com/a/b", {"http", "", "", "www.example.com", 80, "/a/b", "", ""}},
      {"host./x", {"http", "", "", "host", 80, "./x", "", ""}},
      {"host../x", {"http", "", "", "host", 80, "../x", "", ""}},
      {"mailto:John@example.com", {"mailto", "John", "", "example.com", 25, "", "", ""}},
      {"MAILTO:a@b", {"mailto", "a", "", "b", 25, "", "", ""}},
      {"./a/b", {"", "", "", "", 0, "./a/b", "", ""}},
      {"../a", {"", "", "", "", 0, "../a", "", ""}},
      {"ftp://u@h/f", {"ftp", "u", "", "h", 21, "/f", "", ""}},
      {"ftp://u:p:q@h", {"ftp", "u", "p:q", "h", 21, "", "", ""}},
      {"https://h", {"https", "", "", "h", 443, "", "", ""}},
      {"gopher://h", {"gopher", "", "", "h", 70, "", "", ""}},
      {"file://h/x", {"file", "", "", "h", 0, "/x", "", ""}},
      {"Foo://h:7", {"foo", "", "", "h", 7, "", "", ""}},
      {"http://h:/", {"http", "", "", "h", 80, "/", "", ""}},
      {"http://h/p#a?b", {"http", "", "", "h", 80, "/p", "", "#a?b"}},
      {"http://h/p?q#a", {"http", "", "", "h", 80, "/p", "?q", "#a"}},
      {"http://h/a@b:c", {"http", "", "", "h", 80, "/a@b:c", "", ""}},
      {"http://[::1]:8080/x", {"http", "", "", "[::1]", 8080, "/x", "", ""}},
      // After a scheme a host may end in a dot; the host follows the last "@".
      {"http://host.example./x", {"http", "", "", "host.example.", 80, "/x", "", ""}},
      {"ftp://me@mail.example:pw@h/f", {"ftp", "me@mail.example", "pw", "h", 21, "/f", "", ""}},
      {"http://u@[fe80::1]/", {"http", "u", "", "[fe80::1]", 80, "/", "", ""}},
      {"", {"", "", "", "", 0, "", "", ""}},
  };
  TwkUrlParser P;
  for (const Case& C : Cases) {
    P.Parse(C.Url);
    ExpectFields(P, C.Expected, C.Url);
  }
}

TEST(UrlParser, BuildForms) {
  struct Case {
    std::string Url, Expected;
  } Cases[] = {
      {"http://host:80/x", "http://host/x"},
      {"http://host:8080/x", "http://host:8080/x"},
      {"https://host:443", "https://host/"},
      {"mailto:john@example.com", "mailto:john@example.com"},
      {"http://user@host/", "http://user@host/"},
      {"http://u:@host/", "http://u@host/"},
      {"http://host/a b", "http://host/a%20b"},
      {"http://host/%41?x=%41", "http://host/%41?x=%41"},
      {"http://host/100%", "http://host/100%25"},
      {"http://host/p#", "http://host/p#"},
      {"http://host/p#a b", "http://host/p#a%20b"},
      {"http://b\xC3\xBC"
       "cher.de/",
       "http://xn--bcher-kva.de/"},
      {"http://Host.Example.COM.", "http://Host.Example.COM./"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
  };
  TwkUrlParser P;
  for (const Case& C : Cases) {
    P.Parse(C.Url);
    EXPECT_EQ(P.GetUrl(), C.Expected) << C.Url;
  }
}

TEST(UrlParser, BuildFromFieldsSetDirectly) {
  TwkUrlParser P;
  P.Scheme = "http";
  P.Host = "h";
  P.UrlPath = "a#b";
  P.ExtraInfo = "q#r";
  EXPECT_EQ(P.GetUrl(), "http://h/a%23b?q%23r");
  EXPECT_EQ(P.GetRequestUri(), "/a%23b?q%23r");
  P.Anchor = "#frag";
  EXPECT_EQ(P.GetUrl(), "http://h/a%23b?q%23r#frag");
  EXPECT_EQ(P.GetRequestUri(), "/a%23b?q%23r") << "the fragment is never sent";
  P.Host = "*";
  EXPECT_EQ(P.GetRequestUri(), "*");

  TwkUrlParser NoHost;
  NoHost.UserName = "u";
  NoHost.Password = "p";
  NoHost.UrlPath = "/x";
  EXPECT_EQ(NoHost.GetUrl(), "/x");  // user information is never written without a host

  // The path is converted to the parser's charset before it is escaped.
  TwkUrlParser Utf8("utf-8");
  Utf8.Parse("http://h/caf\xC3\xA9");
  EXPECT_EQ(Utf8.GetUrl(), "http://h/caf%C3%A9");
}

TEST(UrlParser, ResolveAgainstBase) {
  struct Case {
    std::string Base, Ref, Expected;
  } Cases[] = {
      {"http://u:p@h:8080/dir/sub/page", "img/a", "http://u:p@h:8080/dir/sub/img/a"},
      {"http://h/dir/sub/page", "../a", "http://h/dir/a"},
      {"http://h/dir/sub/page", "./a", "http://h/dir/sub/a"},
      {"http://h/dir/sub/page", "/x/y", "http://h/x/y"},
      {"http://h/dir/page", "..", "http://h/"},
      {"http://h/dir/page", ".", "http://h/dir/"},
      {"http://h/dir/page", "../../../../x", "http://h/x"},
      {"http://h/dir/page", "b?q#f", "http://h/dir/b?q#f"},
      {"https://h/dir/page", "other.example/x", "https://h/dir/other.example/x"},
      // The first segment of a relative reference is path text, user information
      // and port included.
      {"http://h/dir/page", "logo@2x.png", "http://h/dir/logo@2x.png"},
      {"http://h/dir/page", "./a:b/c", "http://h/dir/a:b/c"},
      {"http://h/dir/page", "1a:b", "http://h/dir/1a:b"},  // "1a" is no scheme
      {"http://h/dir/page", "x../a", "http://h/dir/x../a"},
      // A reference with a scheme of its own ignores the base's folder.
      {"http://h/dir/page", "ftp://o/x/../y", "ftp://o/y"},
      {"http://h/dir/page", "https://o", "https://o/"},
      {"http://h/dir/page", "mailto:a@b", "mailto:a@b"},
      // A network-path reference takes only the base's scheme.
      {"https://h/dir/page", "//cdn.example/lib.js", "https://cdn.example/lib.js"},
      {"", "h2/x", "http://h2/x"},
      // A base without "://" names a host, as Parse reads it, not a scheme.
      {"www.example.com:8080/dir/page", "a", "http://www.example.com:8080/dir/a"},
      // A "://" after a "/" is path text, not the end of a scheme.
      {"http://h/dir/page", "/out/http://o/x", "http://h/out/http://o/x"},
  };
  TwkUrlParser P;
  for (const Case& C : Cases) {
    P.ParseWithBase(C.Base, C.Ref);
    EXPECT_EQ(P.GetUrl(), C.Expected) << C.Base << " + " << C.Ref;
  }

  P.Parse("http://u:p@h:81/x");
  P.ParseWithBase("", "");
  ExpectFields(P, {"", "", "", "", 0, "", "", ""}, "two empty texts");
}

// RFC 3986 sections 5.4.1 and 5.4.2, every example. The RFC writes "//g" as
// "http://g"; built back, an empty path of an http URL is "/" (section 6.2.3).
TEST(UrlParser, ResolvesTheRfc3986Examples) {
  const std::pair<const char*, const char*> Cases[] = {
      // Normal examples.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},  // the strict reading
  };
  TwkUrlParser P;
  for (const auto& [Ref, Expected] : Cases) {
    P.ParseWithBase("http://a/b/c/d;p?q", Ref);
    EXPECT_EQ(P.GetUrl(), Expected) << Ref;
  }
  // A reference with a scheme and no authority keeps its path; nothing is
  // downloaded from it.
  P.ParseWithBase("http://a/b/c/d;p?q", "javascript:void(0)");
  EXPECT_EQ(P.Scheme, "javascript");
  EXPECT_EQ(P.Host, "");
  EXPECT_EQ(P.UrlType(), utOther);
}

// User name and password are decoded once split and escaped again when built, so
// an escaped "@" or ":" is part of them and reaches the server as the user meant.
TEST(UrlParser, UserInformationIsPercentDecoded) {
  struct Case {
    const char* Url;
    const char* UserName;
    const char* Password;
    const char* Built;
  } Cases[] = {
      {"http://us%40er:p%3Ass@host/", "us@er", "p:ss", "http://us%40er:p%3Ass@host/"},
      {"ftp://a%20b:%C3%A9%25@h/f", "a b", "\xC3\xA9%", "ftp://a%20b:%C3%A9%25@h/f"},
      {"http://me@mail.example:pw@h/", "me@mail.example", "pw", "http://me%40mail.example:pw@h/"},
      {"http://u:p%2Fq%3F%23@h/", "u", "p/q?#", "http://u:p%2Fq%3F%23@h/"},
      {"http://u-._~!$&'()*+,;=:x@h/", "u-._~!$&'()*+,;=", "x", "http://u-._~!$&'()*+,;=:x@h/"},
      // Malformed escapes stay as they are written, and so do control bytes: a
      // line break must not reach a login command.
      {"http://a%zz%4:b%@h/", "a%zz%4", "b%", "http://a%25zz%254:b%25@h/"},
      {"ftp://u%0D%0AX:p%00@h/", "u%0D%0AX", "p%00", "ftp://u%0D%0AX:p%00@h/"},
      {"ftp://u\r\nX:p\x7F@h/", "u%0D%0AX", "p%7F", "ftp://u%0D%0AX:p%7F@h/"},
  };
  TwkUrlParser P;
  for (const Case& C : Cases) {
    P.Parse(C.Url);
    EXPECT_EQ(P.UserName, C.UserName) << C.Url;
    EXPECT_EQ(P.Password, C.Password) << C.Url;
    EXPECT_EQ(P.GetUrl(), C.Built) << C.Url;
  }
  // Fields set directly are escaped when built.
  TwkUrlParser Set;
  Set.Parse("http://h/");
  Set.UserName = "dom\\user";
  Set.Password = "a:b@c";
  EXPECT_EQ(Set.GetUrl(), "http://dom%5Cuser:a%3Ab%40c@h/");
}

// A port is 1 to 65535 written in decimal; anything else is marked invalid rather
// than cut to 16 bits or replaced by the default port.
TEST(UrlParser, PortsOutsideTheRangeAreInvalid) {
  const std::pair<const char*, int32_t> Cases[] = {
      {"http://h:1/", 1},
      {"http://h:65535/", 65535},
      {"http://h:00080/", 80},
      {"http://h:0000000443/", 443},
      {"http://h:000/", TwkUrlParser::kPortInvalid},
      {"http://h:/", 80},
      {"http://h:65536/", TwkUrlParser::kPortInvalid},
      {"http://h:70000/", TwkUrlParser::kPortInvalid},
      {"http://h:4294967376/", TwkUrlParser::kPortInvalid},
      {"http://h:0/", TwkUrlParser::kPortInvalid},
      {"http://h:-1/", TwkUrlParser::kPortInvalid},
      {"http://h:+80/", TwkUrlParser::kPortInvalid},
      {"http://h:8o/", TwkUrlParser::kPortInvalid},
      {"http://h: 80/", TwkUrlParser::kPortInvalid},
  };
  TwkUrlParser P;
  for (const auto& [Url, Port] : Cases) {
    P.Parse(Url);
    EXPECT_EQ(P.Port, Port) << Url;
  }
}

TEST(UrlParser, LocalFileNameStaysInFolder) {
  struct Case {
    std::string Url, Folder, Expected;
  } Cases[] = {
      {"http://h/dir/file.zip", "/tmp/dl", "/tmp/dl/file.zip"},
      {"http://h/dir/file.zip", "/tmp/dl/", "/tmp/dl/file.zip"},
      {"http://h/dir/", "/tmp/dl", "/tmp/dl/"},
      {"http://h", "/tmp/dl", "/tmp/dl/"},
      {"http://h/f", "", "f"},
      {"http://h/%2e%2e", "/tmp/dl", "/tmp/dl/%2e%2e"},  // not decoded
      {"", "/tmp/dl", "/tmp/dl"},
      // Names that would leave the folder or name another path.
      {"http://h/a/..", "/tmp/dl", "/tmp/dl/"},
      {"http://h/a/.", "/tmp/dl", "/tmp/dl/"},
      {"http://h/..", "", ""},
      {"http://h/a\\..\\..\\etc", "/tmp/dl", "/tmp/dl/etc"},
      {"http://h/a\\..", "/tmp/dl", "/tmp/dl/"},
      {"http://h/C:evil", "/tmp/dl", "/tmp/dl/evil"},
      {std::string("http://h/..\0x", 13), "/tmp/dl", "/tmp/dl/"},
  };
  TwkUrlParser P;
  for (const Case& C : Cases) EXPECT_EQ(P.GetLocalFileName(C.Url, C.Folder), C.Expected) << C.Url;
}

// Hostile texts: parsing never fails, building fails only with the IDN error, and
// a local name never leaves its folder.
TEST(UrlParser, HostileInput) {
  std::mt19937 Random(42);
  const std::string Alphabet = "@[]:%/.\\?#a1 \x80\xC3\xFF\x01";
  std::vector<std::string> Texts;
  for (int n = 0; n < 3000; ++n) {
    std::string T;
    const size_t Length = Random() % 40;
    for (size_t i = 0; i < Length; ++i) T += Alphabet[Random() % Alphabet.size()];
    Texts.push_back(T);
  }
  for (const char* Piece : {"@", "[", "]", ":", "%", "/", "../", "\xFF", "a:", "[::"})
    for (const char* Prefix : {"", "http://"}) {
      std::string T = Prefix;
      while (T.size() < 1000000) T += Piece;
      Texts.push_back(T);
    }

  TwkUrlParser P;
  for (const std::string& T : Texts) {
    P.ParseWithBase("http://h/dir/page", T);
    try {
      (void)P.GetUrl();
    } catch (const EwkIdnError&) {
    }
    const std::string Name = P.GetLocalFileName(T, "/tmp/dl");
    if (Name == "/tmp/dl") continue;  // no URL at all
    ASSERT_EQ(Name.substr(0, 8), "/tmp/dl/") << T.substr(0, 40);
    const std::string Own = Name.substr(8);
    EXPECT_EQ(Own.find_first_of(std::string("/\\:\0", 4)), std::string::npos) << T.substr(0, 40);
    EXPECT_TRUE(Own != "." && Own != "..");
  }
}
