/*
 * Checks the HTTP and FTP proxy settings objects: their defaults, copying, and two text forms.
 * Values go in through setters and come back through getters, either on the same object, on a copy
 * filled by Assign, or on a second object that reads the published text. Each test builds its own
 * objects, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "http/wkFtpUtils.h"
#include "http/wkHttpUtils.h"

TEST(ProxySettings, DefaultsAndClear) {
  TwkHttpProxySettings Http;
  EXPECT_EQ(Http.GetAuthorizationType(), atAutoDetect);
  EXPECT_EQ(Http.GetPort(), 8080);
  // The joined string equals "" only if all three parts are empty, so one comparison covers them
  // all.
  EXPECT_EQ(Http.GetUserName() + Http.GetPassword() + Http.GetServer(), "");
  TwkFtpProxySettings Ftp;
  EXPECT_EQ(Ftp.GetProxyType(), ptNone);
  EXPECT_EQ(Ftp.GetPort(), 21);
  EXPECT_EQ(Ftp.GetUserName() + Ftp.GetPassword() + Ftp.GetServer(), "");

  // These values differ from the defaults, so the checks after Clear fail if a reset is skipped.
  Http.SetAuthorizationType(atBasic);
  Http.SetServer("proxy");
  Http.SetPort(3128);
  Http.SetPassword("p");
  Http.Clear();
  EXPECT_EQ(Http.GetAuthorizationType(), atAutoDetect);
  EXPECT_EQ(Http.GetPort(), 8080);
  EXPECT_EQ(Http.GetServer() + Http.GetPassword(), "");
}

TEST(ProxySettings, AssignCopiesEverySettingOfItsOwnClassOnly) {
  TwkHttpProxySettings Http, HttpCopy;
  Http.SetAuthorizationType(atBasic);
  Http.SetUserName("u");
  Http.SetPassword("p");
  Http.SetServer("s");
  Http.SetPort(1);
  HttpCopy.Assign(&Http);
  EXPECT_EQ(HttpCopy.GetAuthorizationType(), atBasic);
  // Distinct values joined in a fixed order expose swapped fields as well as lost ones: user "u",
  // password "p" and server "s" give "ups".
  EXPECT_EQ(HttpCopy.GetUserName() + HttpCopy.GetPassword() + HttpCopy.GetServer(), "ups");
  EXPECT_EQ(HttpCopy.GetPort(), 1);

  TwkFtpProxySettings Ftp, FtpCopy;
  Ftp.SetProxyType(ptHttpConnect);
  Ftp.SetUserName("fu");
  Ftp.SetPassword("fp");
  Ftp.SetServer("fs");
  Ftp.SetPort(2121);
  FtpCopy.Assign(&Ftp);
  EXPECT_EQ(FtpCopy.GetProxyType(), ptHttpConnect);
  EXPECT_EQ(FtpCopy.GetUserName() + FtpCopy.GetPassword() + FtpCopy.GetServer(), "fufpfs");
  EXPECT_EQ(FtpCopy.GetPort(), 2121);

  EXPECT_THROW(FtpCopy.Assign(&Http), EConvertError);
  EXPECT_THROW(HttpCopy.Assign(&Ftp), EConvertError);
  // The refused Assign must leave the target as it was, so the server copied earlier is still
  // there.
  EXPECT_EQ(FtpCopy.GetServer(), "fs");
}

TEST(ProxySettings, ProxyText) {
  struct Case {
    const char* Scheme;
    const char* Server;
    int Port;
    const char* Expected;
  } Cases[] = {
      {"http", "proxy.local", 8080, "http=http://proxy.local:8080"},
      {"https", "proxy.local", 3128, "https=https://proxy.local:3128"},
      {"http", "http://proxy.local", 8080, "http=http://proxy.local:8080"},
      {"https", "HTTP://proxy.local", 8080, "https=HTTP://proxy.local:8080"},
      {"http", "ftp://gate", 21, "http=ftp://gate:21"},
      {"ftp", "gate", 21, "ftp=ftp://gate:21"},
      {"http", "", 8080, ""},
  };
  for (const Case& C : Cases) EXPECT_EQ(FormatProxyText(C.Scheme, C.Server, C.Port), C.Expected) << C.Server;

  TwkHttpProxySettings Http;
  Http.SetServer("p");
  EXPECT_EQ(Http.GetProxyText("https"), "https=https://p:8080");
  TwkFtpProxySettings Ftp;
  EXPECT_EQ(Ftp.GetProxyText(), "");
  Ftp.SetServer("f");
  EXPECT_EQ(Ftp.GetProxyText(), "ftp=ftp://f:21");
}

TEST(ProxySettings, PublishedTextRoundTripsWithoutThePassword) {
  TwkHttpProxySettings Http;
  Http.SetAuthorizationType(atBasic);
  Http.SetUserName("u");
  Http.SetPassword("secret");
  Http.SetServer("proxy");
  Http.SetPort(3128);
  std::string Text = WritePublishedText(Http, "TwkHttpProxySettings");
  EXPECT_EQ(Text.find("secret"), std::string::npos) << Text;
  TwkHttpProxySettings HttpBack;
  // The four values read are authorization type, user name, server and port; the password is not
  // among them.
  EXPECT_EQ(ReadPublishedText(HttpBack, Text), 4);
  EXPECT_EQ(HttpBack.GetAuthorizationType(), atBasic);
  EXPECT_EQ(HttpBack.GetUserName() + HttpBack.GetServer(), "uproxy");
  EXPECT_EQ(HttpBack.GetPort(), 3128);
  EXPECT_EQ(HttpBack.GetPassword(), "");

  // Stored always: the defaults are written too.
  TwkFtpProxySettings Ftp;
  Text = WritePublishedText(Ftp, "TwkFtpProxySettings");
  EXPECT_NE(Text.find("ProxyType: Enum = ptNone"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Port: Integer = 21"), std::string::npos) << Text;
  Ftp.SetProxyType(ptAccount);
  Ftp.SetPassword("fp");
  TwkFtpProxySettings FtpBack;
  // The source holds "fp", so "given" can only come from the appended line: reading accepts a
  // password.
  ReadPublishedText(FtpBack,
                    WritePublishedText(Ftp, "TwkFtpProxySettings") + "Password: String = \"given\"\n");
  EXPECT_EQ(FtpBack.GetProxyType(), ptAccount);
  EXPECT_EQ(FtpBack.GetPassword(), "given");
}
