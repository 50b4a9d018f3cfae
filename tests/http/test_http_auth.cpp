#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "http/wkHeaderFieldList.h"
#include "http/wkHttpAuth.h"
#include "text/wkUriUtils.h"
#include "../common/wkTestSource.h"

namespace {

TStringList Challenges(std::initializer_list<const char*> Lines) {
  TStringList List;
  for (const char* Line : Lines) List.Add(Line);
  return List;
}

struct AuthResult {
  bool Ok = false;
  bool NeedsNewConnection = false;
  std::string Value;
};

AuthResult Authorize(const TStrings& Offered, const std::string& User, const std::string& Password,
                     const std::string& Url = "http://www.nowhere.org/dir/index.html",
                     const std::string& Method = "GET") {
  TwkUrlParser Parser;
  Parser.Parse(Url);
  AuthResult R;
  R.NeedsNewConnection = true;  // must be overwritten either way
  R.Value = "stale";
  R.Ok = TwkHttpAuthorization::Authorize(Parser, Method, User, Password, Offered, nullptr,
                                         R.NeedsNewConnection, R.Value);
  return R;
}

std::string Item(const std::string& Value, const std::string& Name) {
  return TwkHeaderFieldList().GetFieldItem(Value, Name);
}

// Stands in for the NTLM/Negotiate scheme, which registers itself after Basic and
// Digest: answers a "Negotiate" line while enabled.
bool GFakeNegotiateEnabled = false;
class TFakeNegotiate : public TwkHttpAuthorization {
 public:
  using TwkHttpAuthorization::Authorize;
  void Authorize(const TwkUrlParser&, const std::string&, TObject*, const TStrings& Challenges,
                 const std::string&, const std::string&) override {
    SetSchemeValue(GFakeNegotiateEnabled && !FindChallenge(Challenges, "Negotiate").empty() ? "Negotiate T"
                                                                                            : "");
  }
};

// The response that Python's urllib digest handler computes for the same request.
std::string PythonResponse(const std::string& User, const std::string& Password, const std::string& Realm,
                           const std::string& Nonce, const std::string& Uri, const std::string& Qop,
                           const std::string& Algorithm, const std::string& CNonce) {
  const std::string Dir = wk::test::SourceDir() + "/tests/http";
  std::string Command = "/usr/bin/python3 '" + Dir + "/digest_reference.py'";
  for (const std::string& Arg :
       {User, Password, Realm, Nonce, Uri, std::string("GET"), Qop, Algorithm, CNonce}) {
    EXPECT_EQ(Arg.find('\''), std::string::npos);
    Command += " '" + Arg + "'";
  }
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  if (!Pipe) return "popen failed";
  std::string Out;
  char Buffer[256];
  while (fgets(Buffer, sizeof(Buffer), Pipe.get()) != nullptr) Out += Buffer;
  return Trim(Out);
}

}  // namespace

TEST(HttpAuth, RegistryTriesTheLastRegisteredSchemeFirst) {
  static bool Registered = false;
  if (!Registered) TwkHttpAuthorization::RegisterAuthorization(std::make_unique<TFakeNegotiate>());
  Registered = true;
  TStringList Offered = Challenges({"Negotiate", "Digest realm=\"r\", nonce=\"n\"", "Basic realm=\"r\""});

  GFakeNegotiateEnabled = true;
  EXPECT_EQ(Authorize(Offered, "u", "p").Value, "Negotiate T");
  GFakeNegotiateEnabled = false;
  AuthResult Digest = Authorize(Offered, "u", "p");
  EXPECT_TRUE(Digest.Ok);
  EXPECT_TRUE(StartsText("Digest ", Digest.Value)) << Digest.Value;
  // Digest needs a user name; Basic then answers with an empty user id.
  AuthResult Basic = Authorize(Offered, "", "p");
  EXPECT_EQ(Basic.Value, "Basic OnA=");
  EXPECT_TRUE(Basic.NeedsNewConnection);
}

TEST(HttpAuth, Basic) {
  struct Case {
    const char* User;
    const char* Password;
    bool Ok;
    const char* Value;
  } Cases[] = {
      {"Aladdin", "open sesame", true, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"user", "", true, "Basic dXNlcjo="},
      {"", "secret", true, "Basic OnNlY3JldA=="},  // ":secret", as RFC 7617 has it
      {"", "", false, ""},
      // Long credentials stay on one line.
      {"a-rather-long-user-name-of-forty-characters", "and-an-equally-long-password-of-fifty-characters!",
       true,
       "Basic YS1yYXRoZXItbG9uZy11c2VyLW5hbWUtb2YtZm9ydHktY2hhcmFjdGVyczphbmQtYW4tZXF1YWxseS1sb25nLXBhc3N3b3"
       "JkLW9mLWZpZnR5LWNoYXJhY3RlcnMh"},
  };
  TStringList Offered = Challenges({"Basic"});
  for (const Case& C : Cases) {
    AuthResult R = Authorize(Offered, C.User, C.Password);
    EXPECT_EQ(R.Ok, C.Ok) << C.User << ":" << C.Password;
    EXPECT_EQ(R.Value, C.Value) << C.User << ":" << C.Password;
    EXPECT_EQ(R.NeedsNewConnection, C.Ok);
  }
  EXPECT_FALSE(Authorize(Challenges({"Bearer realm=\"x\""}), "u", "p").Ok);
  EXPECT_FALSE(Authorize(TStringList(), "u", "p").Ok);
}

// RFC 2617 section 3.5. The challenge also carries the example's cnonce and an nc of
// 0, which the scheme takes over (a server's challenge never has them), so that the
// answer can be compared with the RFC's.
TEST(HttpAuth, DigestGivesTheRfc2617Example) {
  TStringList Offered = Challenges(
      {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
       "cnonce=\"0a4f113b\", nc=00000000"});
  AuthResult R = Authorize(Offered, "Mufasa", "Circle Of Life");
  ASSERT_TRUE(R.Ok);
  EXPECT_EQ(R.Value,
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", qop=auth, "
            "uri=\"/dir/index.html\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, "
            "cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
            "response=\"6629fae49393a05397450978507c4ef1\"");
  EXPECT_FALSE(R.NeedsNewConnection);
}

TEST(HttpAuth, DigestRefusesAUserNameThatWouldBreakTheHeader) {
  TStringList Offered = Challenges({"Digest realm=\"r\", nonce=\"abc\", qop=\"auth\""});
  for (const char* User : {"a\r\nX-Injected: 1", "a\nb", "quo\"te"})
    EXPECT_FALSE(Authorize(Offered, User, "p").Ok) << User;
}

TEST(HttpAuth, DigestMakesAFreshRandomClientNonce) {
  const char* Offers[] = {"auth,auth-int", "auth-int, auth", "AUTH"};
  std::set<std::string> Seen;
  for (const char* Qop : Offers) {
    std::string Line = std::string("Digest realm=\"r\", nonce=\"abc\", qop=\"") + Qop + "\"";
    AuthResult R = Authorize(Challenges({Line.c_str()}), "u", "p");
    ASSERT_TRUE(R.Ok) << Qop;
    EXPECT_EQ(Item(R.Value, "qop"), "auth");
    EXPECT_EQ(Item(R.Value, "nc"), "00000001");
    // Items the server did not send are left out rather than sent empty.
    EXPECT_EQ(R.Value.find("opaque="), std::string::npos) << R.Value;
    EXPECT_EQ(R.Value.find("algorithm="), std::string::npos) << R.Value;
    std::string CNonce = Item(R.Value, "cnonce");
    ASSERT_EQ(CNonce.size(), 32u) << CNonce;
    EXPECT_EQ(CNonce.substr(0, 2), "wk");
    EXPECT_EQ(CNonce.find_first_not_of("0123456789abcdef", 2), std::string::npos) << CNonce;
    Seen.insert(CNonce);
  }
  for (int I = 0; I < 50; ++I) Seen.insert(GenerateClientNonce());
  EXPECT_EQ(Seen.size(), 53u);
}

TEST(HttpAuth, DigestMatchesPythonsHandler) {
  struct Case {
    const char* Algorithm;
    const char* Qop;
    const char* Url;
  } Cases[] = {
      {"md5-sess", "auth", "http://h/dir/index.html?x=1&y=%C3%A4"},
      {"MD5-sess", "auth,auth-int", "http://h/"},
      {"md5", "auth", "http://h/a/b.bin"},
      {"", "", "http://h/file.txt"},
      {"MD5", "", "http://h/"},
      {"SHA-256", "auth", "http://h/a/b.bin"},
      {"SHA-256-sess", "auth", "http://h/"},
      {"SHA-512-256", "auth", "http://h/x?y=1"},
      {"sha-512-256-sess", "auth,auth-int", "http://h/"},
      {"SHA-256", "", "http://h/plain"},
  };
  for (const Case& C : Cases) {
    std::string Line = std::string("Digest realm=\"files@h\", nonce=\"5f3a9d1c0b\", opaque=\"op\"");
    if (*C.Algorithm) Line += std::string(", algorithm=") + C.Algorithm;
    if (*C.Qop) Line += std::string(", qop=\"") + C.Qop + "\"";
    AuthResult R = Authorize(Challenges({Line.c_str()}), "Mufasa", "Circle Of Life", C.Url);
    ASSERT_TRUE(R.Ok) << Line;
    std::string Uri = Item(R.Value, "uri");
    std::string CNonce = Item(R.Value, "cnonce");
    if (!*C.Qop) {
      // Without qop there is no client nonce and no count.
      EXPECT_EQ(CNonce, "");
      EXPECT_EQ(Item(R.Value, "nc"), "");
      EXPECT_EQ(R.Value.find("qop="), std::string::npos);
      EXPECT_EQ(R.Value.find("algorithm="), std::string::npos);
    }
    std::string Algorithm = *C.Algorithm ? LowerCase(C.Algorithm) : "md5";
    EXPECT_EQ(Item(R.Value, "response"), PythonResponse("Mufasa", "Circle Of Life", "files@h", "5f3a9d1c0b",
                                                        Uri, *C.Qop ? "auth" : "", Algorithm, CNonce))
        << Line << " -> " << R.Value;
  }
}

TEST(HttpAuth, DigestDeclinesWhatItCannotAnswer) {
  const char* Lines[] = {
      "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512, qop=\"auth\"",
      "Digest realm=\"r\", nonce=\"n\", algorithm=\"md5-sess2\"",
      // A session key needs the client nonce that only a qop exchange carries.
      "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess",
      // Only "auth" is answered: an auth-int answer would need the body's digest.
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"",
  };
  for (const char* Line : Lines) {
    EXPECT_FALSE(Authorize(Challenges({Line}), "u", "p").Ok) << Line;
    // With Basic offered too, the registry falls back to it.
    EXPECT_EQ(Authorize(Challenges({Line, "Basic realm=\"r\""}), "u", "p").Value, "Basic dTpw") << Line;
  }
}

// RFC 7616 section 3.9.1, both algorithms. As above, the challenge carries the
// example's cnonce so that the answer can be compared with the RFC's.
TEST(HttpAuth, DigestGivesTheRfc7616Examples) {
  const std::pair<const char*, const char*> Cases[] = {
      {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
      {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  for (const auto& [Algorithm, Response] : Cases) {
    const std::string Line =
        std::string("Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=") +
        Algorithm +
        ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
        "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", "
        "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", nc=0";
    AuthResult R = Authorize(Challenges({Line.c_str()}), "Mufasa", "Circle of Life");
    ASSERT_TRUE(R.Ok) << Algorithm;
    EXPECT_EQ(R.Value,
              std::string("Digest username=\"Mufasa\", realm=\"http-auth@example.org\", qop=auth, "
                          "algorithm=") +
                  Algorithm +
                  ", uri=\"/dir/index.html\", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                  "nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
                  "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", response=\"" +
                  Response + "\"");
  }
}

// A scheme is the leading token of a challenge: a scheme name inside another
// challenge's parameters must never select that scheme, least of all Basic, which
// would send the password in clear to a server that asked for Digest.
TEST(HttpAuth, SchemesAreMatchedByTheirLeadingToken) {
  struct Case {
    std::vector<const char*> Offered;
    const char* Scheme;  // the answer's scheme, "" for none
  } Cases[] = {
      {{"Digest realm=\"basic\", nonce=\"n\", algorithm=SHA-256"}, "Digest"},
      {{"Digest realm=\"basic\", nonce=\"n\", algorithm=SHA-512"}, ""},
      {{"Bearer realm=\"Basic realm\", scope=\"Digest\""}, ""},
      {{"XBasic realm=\"r\""}, ""},
      {{"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\""}, "Basic"},
      {{"basic"}, "Basic"},
      {{"Bearer", "DIGEST realm=\"r\", nonce=\"n\""}, "Digest"},
  };
  for (const Case& C : Cases) {
    TStringList Offered;
    for (const char* Line : C.Offered) Offered.Add(Line);
    AuthResult R = Authorize(Offered, "u", "p");
    const std::string Scheme = R.Value.substr(0, R.Value.find(' '));
    EXPECT_EQ(R.Ok ? Scheme : "", C.Scheme) << C.Offered[0];
  }

  TStringList Offered =
      Challenges({"Basic realm=\"x\"", "NTLM", "digest realm=\"Digest\"", "Negotiate abc=="});
  EXPECT_EQ(FindChallenge(Offered, "Digest"), "digest realm=\"Digest\"");
  EXPECT_EQ(FindChallenge(Offered, "ntlm"), "NTLM");
  EXPECT_EQ(FindChallenge(Offered, "negotiate"), "Negotiate abc==");
  EXPECT_EQ(FindChallenge(Offered, "realm"), "");
  EXPECT_EQ(FindChallenge(Offered, "Bearer"), "");
  // One line may hold several challenges; the one asked for is cut out.
  EXPECT_EQ(
      FindChallenge(Challenges({"Newauth realm=\"a, Basic b\", Basic realm=\"simple\", NTLM"}), "basic"),
      "Basic realm=\"simple\"");
}

// Each challenge written as scheme, then "token68" or name=value pairs, in brackets.
TEST(HttpAuth, ChallengesSplitByTheRfc7235Grammar) {
  const std::pair<std::string, std::string> Cases[] = {
      {"Basic realm=\"x\"", "[Basic realm=x]"},
      {"Negotiate abc+/==, NTLM", "[Negotiate 'abc+/=='][NTLM]"},
      {"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\"",
       "[Newauth realm=apps type=1 title=Login to \"apps\"][Basic realm=simple]"},
      {"Digest realm = \"a, b=c\" ,nonce=n,, qop=\"auth,auth-int\"",
       "[Digest realm=a, b=c nonce=n qop=auth,auth-int]"},
      {"Digest , nonce=1", "[Digest nonce=1]"},
      {"Basic, Digest", "[Basic][Digest]"},
      {"Digest realm=\"open", "[Digest realm=open]"},
      {"Digest realm=\"a\\\\b\"", "[Digest realm=a\\b]"},
      {"  ,, ", ""},
      {"=x, Basic", "[Basic]"},
  };
  for (const auto& [Value, Expected] : Cases) {
    std::string Got;
    for (const TwkAuthChallenge& C : ParseChallenges(Value)) {
      Got += "[" + C.Scheme;
      if (!C.Token68.empty()) Got += " '" + C.Token68 + "'";
      for (const auto& [N, V] : C.Params) Got += " " + N + "=" + V;
      Got += "]";
    }
    EXPECT_EQ(Got, Expected) << Value;
  }
}

// Auth parameters are read with the quoted-string rules: a quoted value is one
// value, whatever words, commas or escaped quotes it holds.
TEST(HttpAuth, DigestItemsFollowQuotedStringRules) {
  struct Case {
    const char* Line;
    const char* Realm;
    bool Qop;
  } Cases[] = {
      {"Digest realm=\"a \\\"quoted\\\" realm\", nonce=\"n\", qop=\"auth\"", "a \"quoted\" realm", true},
      {"Digest realm=\"x qop=none, y\", nonce=\"n\"", "x qop=none, y", false},
      {"Digest realm=\"back\\\\slash\", nonce=\"n\", qop=auth", "back\\slash", true},
      {"Digest nonce=\"n\", realm=r, qop=auth", "r", true},
  };
  for (const Case& C : Cases) {
    AuthResult R = Authorize(Challenges({C.Line}), "Mufasa", "Circle Of Life");
    ASSERT_TRUE(R.Ok) << C.Line;
    // The answer carries the realm as a quoted string that reads back as it was.
    const std::vector<TwkAuthChallenge> Answer = ParseChallenges(R.Value);
    ASSERT_EQ(Answer.size(), 1u) << R.Value;
    EXPECT_EQ(Answer[0].Param("realm"), C.Realm) << R.Value;
    EXPECT_EQ(Answer[0].HasParam("qop"), C.Qop) << R.Value;
    EXPECT_EQ(Answer[0].Param("response"),
              PythonResponse("Mufasa", "Circle Of Life", C.Realm, "n", "/dir/index.html", C.Qop ? "auth" : "",
                             "md5", Answer[0].Param("cnonce")))
        << R.Value;
  }
}

// A server's challenge is outside input: huge items, quotes that never close and
// bytes above 127 must give some answer (or none) quickly and safely.
TEST(HttpAuth, HostileDigestChallenges) {
  auto Started = std::chrono::steady_clock::now();
  const std::string Huge(2 << 20, 'x');
  struct Case {
    std::string Line;
    bool Ok;
  } Cases[] = {
      {"Digest realm=\"" + Huge, true},
      {"Digest realm=\"r\", nonce=\"" + Huge + "\", qop=\"auth\"", true},
      {"Digest " + std::string(1 << 20, ',') + "nonce=1", true},
      {"Digest realm=\"\xC3\xA4\xFF\", nonce=\"\x80\x81\", qop=\"auth\", nc=zzzzzzzzzzzz, stale=TRUE", true},
      {"Digest nc=FFFFFFFF, cnonce=\"c\", qop=auth, nonce=n", true},
      {"Digest qop=\"", false},
      {"Digest =,=;\"'\"'", true},
  };
  for (const Case& C : Cases) {
    AuthResult R = Authorize(Challenges({C.Line.c_str()}), "u", "p");
    EXPECT_EQ(R.Ok, C.Ok) << C.Line.substr(0, 80);
    if (R.Ok) {
      EXPECT_EQ(Item(R.Value, "response").size(), 32u) << C.Line.substr(0, 80);
    }
  }
  // The count wraps instead of overflowing.
  AuthResult Wrapped = Authorize(Challenges({Cases[4].Line.c_str()}), "u", "p");
  EXPECT_EQ(Item(Wrapped.Value, "nc"), "00000000");
  EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(20));
}
