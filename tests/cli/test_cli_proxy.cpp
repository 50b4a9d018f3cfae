#include <gtest/gtest.h>

#include <map>

#include "cli/wkCliProxy.h"

namespace {

TEST(CliProxy, ProxyTexts) {
  struct TCase {
    const char* Text;
    const char* Host;
    int Port;
    const char* User;
    const char* Password;
  };
  const TCase Cases[] = {
      {"proxy", "proxy", 8080, "", ""},
      {"http://proxy:3128/", "proxy", 3128, "", ""},
      {"HTTP://u:p%40ss@proxy:3128", "proxy", 3128, "u", "p@ss"},
      {"u@10.0.0.1:80", "10.0.0.1", 80, "u", ""},
      {"[::1]:3128", "[::1]", 3128, "", ""},
  };
  for (const TCase& C : Cases) {
    TwkCliProxy P;
    std::string Error;
    ASSERT_TRUE(ParseProxy(C.Text, P, Error)) << C.Text << ": " << Error;
    EXPECT_EQ(P.Host, C.Host) << C.Text;
    EXPECT_EQ(P.Port, C.Port) << C.Text;
    EXPECT_EQ(P.User, C.User) << C.Text;
    EXPECT_EQ(P.Password, C.Password) << C.Text;
  }
  for (const char* Bad :
       {"socks5://p:1080", "https://p", "p:0", "p:99999", "p:80x", "p/path", "", ":80", "[::1"}) {
    TwkCliProxy P;
    std::string Error;
    EXPECT_FALSE(ParseProxy(Bad, P, Error)) << Bad;
    EXPECT_FALSE(Error.empty());
  }
}

TEST(CliProxy, NoProxyLists) {
  struct TCase {
    const char* Host;
    int Port;
    const char* List;
    bool Direct;
  };
  const TCase Cases[] = {
      {"example.com", 80, "*", true},
      {"example.com", 80, "example.com", true},
      {"www.Example.COM", 80, "example.com", true},
      {"www.example.com", 80, ".example.com", true},
      {"badexample.com", 80, "example.com", false},
      {"example.com", 80, "other.org, example.com", true},
      {"127.0.0.1", 8080, "127.0.0.1:8080", true},
      {"127.0.0.1", 9090, "127.0.0.1:8080", false},
      {"[::1]", 80, "::1", true},
      {"example.com", 80, "", false},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(HostBypassesProxy(C.Host, C.Port, C.List), C.Direct) << C.Host << " / " << C.List;
}

TEST(CliProxy, TheVariableForEachScheme) {
  std::map<std::string, std::string> Env = {{"http_proxy", "hp:1"},
                                            {"HTTP_PROXY", "never:1"},
                                            {"HTTPS_PROXY", "sp:2"},
                                            {"ftp_proxy", "http://fp:3"},
                                            {"no_proxy", "local.test"}};
  auto Get = [&Env](const char* N) -> const char* {
    auto I = Env.find(N);
    return I == Env.end() ? nullptr : I->second.c_str();
  };
  struct TCase {
    const char* URL;
    const char* Host;  // "" for no proxy
    const char* Source;
  };
  const TCase Cases[] = {
      {"http://a.test/f", "hp", "http_proxy"}, {"https://a.test/f", "sp", "HTTPS_PROXY"},
      {"ftp://a.test/f", "fp", "ftp_proxy"},   {"http://x.local.test/f", "", ""},
      {"http://u:p@x.local.test:8/f", "", ""},
  };
  for (const TCase& C : Cases) {
    TwkCliOptions O;
    TwkCliProxy P;
    std::string Error;
    ASSERT_TRUE(ChooseProxy(O, C.URL, Get, P, Error)) << Error;
    EXPECT_EQ(P.Use, *C.Host != '\0') << C.URL;
    EXPECT_EQ(P.Host, C.Host) << C.URL;
    EXPECT_EQ(P.Source, C.Source) << C.URL;
  }
  // HTTP_PROXY alone is never used.
  Env.erase("http_proxy");
  TwkCliOptions O;
  TwkCliProxy P;
  std::string Error;
  ASSERT_TRUE(ChooseProxy(O, "http://a.test/f", Get, P, Error));
  EXPECT_FALSE(P.Use);
  // --proxy wins over the variables, --proxy-user over the user in the text,
  // --no-proxy over everything.
  O.Proxy = "http://u:pw@cmd:9";
  O.ProxyUser = "other";
  O.HasProxyUser = true;
  ASSERT_TRUE(ChooseProxy(O, "https://a.test/f", Get, P, Error));
  EXPECT_EQ(P.Host, "cmd");
  EXPECT_EQ(P.User, "other");
  EXPECT_EQ(P.Password, "pw");
  EXPECT_EQ(P.Source, "--proxy");
  O = TwkCliOptions();
  O.NoProxy = true;
  ASSERT_TRUE(ChooseProxy(O, "https://a.test/f", Get, P, Error));
  EXPECT_FALSE(P.Use);
  // A wrong variable is named in the message.
  Env["HTTPS_PROXY"] = "socks5://s:1";
  EXPECT_FALSE(ChooseProxy(TwkCliOptions(), "https://a.test/f", Get, P, Error));
  EXPECT_NE(Error.find("HTTPS_PROXY"), std::string::npos) << Error;
}

}  // namespace
