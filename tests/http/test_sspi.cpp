// NTLM and Negotiate authorization against the real GSS-API library: the client
// legs come from the units under test, the server's side from the NTLMSSP
// mechanism's acceptor, which checks the answers against a user file of its own.
#include <gssapi/gssapi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/wkHttpAuth.h"
#include "http/wkSspi.h"
#include "http/wkSspiAuth.h"
#include "text/wkEncoder.h"
#include "text/wkUriUtils.h"

// The NTLMSSP plug-in (gss-ntlmssp 1.2) leaks an OpenSSL library context for every
// credential; tests/lsan.supp names it. Its stacks pass through libcrypto, which
// has no frame pointers, so the plug-in's frames are only seen with the slow
// unwinder.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace {

// NTLM negotiate flags the tests look for.
constexpr uint32_t NtlmNegotiateUnicode = 0x00000001;
constexpr uint32_t NtlmRequestTarget = 0x00000004;
constexpr uint32_t NtlmNegotiateSign = 0x00000010;
constexpr uint32_t NtlmNegotiateSeal = 0x00000020;
constexpr uint32_t NtlmNegotiateNtlm = 0x00000200;

// The server's side: the user "alice" of domain "DOM" with password "secret" in a
// user file of the NTLMSSP mechanism, and no Kerberos cache or configuration that
// could lend the client other credentials.
class TSspiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char Template[] = "/tmp/wk-sspi-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Folder = Template;
    UserFile = Folder + "/users";
    FILE* F = fopen(UserFile.c_str(), "w");
    ASSERT_NE(F, nullptr);
    fputs("DOM:alice:secret\n", F);
    fclose(F);
    setenv("NTLM_USER_FILE", UserFile.c_str(), 1);
    setenv("KRB5CCNAME", ("FILE:" + Folder + "/no-cache").c_str(), 1);
    setenv("KRB5_CONFIG", "/dev/null", 1);
    unsetenv("NTLMUSER");
  }
  void TearDown() override {
    unlink(UserFile.c_str());
    rmdir(Folder.c_str());
  }
  std::string Folder;
  std::string UserFile;
};
TSspiEnvironment* GEnvironment =
    static_cast<TSspiEnvironment*>(::testing::AddGlobalTestEnvironment(new TSspiEnvironment));

gss_OID_desc NtlmOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
gss_OID_desc SpnegoOid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// One server connection's security context.
class TAcceptor {
 public:
  explicit TAcceptor(gss_OID Mechanism = &NtlmOid) {
    gss_OID_set_desc Mechanisms = {1, Mechanism};
    OM_uint32 Minor;
    OM_uint32 Major = gss_acquire_cred(&Minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &Mechanisms, GSS_C_ACCEPT,
                                       &FCred, nullptr, nullptr);
    EXPECT_EQ(Major, GSS_S_COMPLETE) << "acceptor credentials";
  }
  ~TAcceptor() {
    OM_uint32 Minor;
    if (FContext != GSS_C_NO_CONTEXT) gss_delete_sec_context(&Minor, &FContext, GSS_C_NO_BUFFER);
    if (FCred != GSS_C_NO_CREDENTIAL) gss_release_cred(&Minor, &FCred);
    if (FSource != GSS_C_NO_NAME) gss_release_name(&Minor, &FSource);
  }
  // Takes a client token; returns the server's answer token, Status the result.
  std::string Accept(const std::string& ClientToken) {
    gss_buffer_desc Input = {ClientToken.size(), const_cast<char*>(ClientToken.data())};
    gss_buffer_desc Output = GSS_C_EMPTY_BUFFER;
    OM_uint32 Minor;
    if (FSource != GSS_C_NO_NAME) gss_release_name(&Minor, &FSource);
    Status = gss_accept_sec_context(&Minor, &FContext, FCred, &Input, GSS_C_NO_CHANNEL_BINDINGS, &FSource,
                                    nullptr, &Output, nullptr, nullptr, nullptr);
    std::string Answer(static_cast<const char*>(Output.value), Output.length);
    gss_release_buffer(&Minor, &Output);
    return Answer;
  }
  std::string SourceName() const {
    if (FSource == GSS_C_NO_NAME) return std::string();
    OM_uint32 Minor;
    gss_buffer_desc Text = GSS_C_EMPTY_BUFFER;
    gss_display_name(&Minor, FSource, &Text, nullptr);
    std::string Result(static_cast<const char*>(Text.value), Text.length);
    gss_release_buffer(&Minor, &Text);
    // The NTLMSSP mechanism counts the terminating zero in the length.
    while (!Result.empty() && Result.back() == '\0') Result.pop_back();
    return Result;
  }
  OM_uint32 Status = GSS_S_FAILURE;

 private:
  gss_cred_id_t FCred = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t FContext = GSS_C_NO_CONTEXT;
  gss_name_t FSource = GSS_C_NO_NAME;
};

std::string Base64(const std::string& Bytes) { return TwkEncoder::EncodeToString(Bytes, cmBase64); }

std::string Unbase64(const std::string& Text) {
  TwkEncoder Encoder;
  Encoder.SetSuppressCrlf(true);
  TStringStream Out;
  Encoder.DecodeText(Text, Out);
  return Out.DataString();
}

// The token of a header value "Scheme token".
std::string TokenOf(const std::string& Value, const std::string& Scheme) {
  EXPECT_EQ(Value.rfind(Scheme + " ", 0), 0u) << Value;
  return Unbase64(Value.substr(Scheme.size() + 1));
}

uint32_t Le32(const std::string& B, size_t At) {
  if (At + 4 > B.size()) return 0;
  const auto* P = reinterpret_cast<const unsigned char*>(B.data() + At);
  return P[0] | (P[1] << 8) | (P[2] << 16) | (uint32_t(P[3]) << 24);
}

// An NTLM message's type (after the "NTLMSSP\0" signature), 0 when it has none.
uint32_t NtlmType(const std::string& Message) {
  if (Message.size() < 12 || Message.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) return 0;
  return Le32(Message, 8);
}

// A field of an authenticate message (a security buffer at At: length, room,
// offset), read as UTF-16LE text of ASCII characters.
std::string AuthenticateText(const std::string& Message, size_t At) {
  const uint32_t Length = Le32(Message, At) & 0xFFFF;
  const uint32_t Offset = Le32(Message, At + 4);
  std::string Text;
  if (Offset + Length > Message.size()) return "<out of bounds>";
  for (uint32_t I = 0; I + 1 < Length; I += 2) Text += Message[Offset + I];
  return Text;
}
constexpr size_t AuthenticateDomain = 28;
constexpr size_t AuthenticateUser = 36;

TStringList Lines(std::initializer_list<std::string> Items) {
  TStringList List;
  for (const auto& Item : Items) List.Add(Item);
  return List;
}

class SspiTest : public ::testing::Test {
 protected:
  SspiTest() { Url.Parse("http://127.0.0.1:8080/file.bin"); }
  // One leg of the scheme for Connection; Value is its SchemeValue.
  std::string Leg(TObject* Connection, const TStrings& Challenges, const std::string& User = "DOM\\alice",
                  const std::string& Password = "secret") {
    Scheme.Authorize(Url, "GET", Connection, Challenges, User, Password);
    return Scheme.GetSchemeValue();
  }
  TwkUrlParser Url;
  TwkHttpNtlmAuthorization Scheme;
  TObject ConnectionA;
  TObject ConnectionB;
};

TEST(SspiIdentity, SplitsDomainAndUserAndBuildsTheRecord) {
  struct Case {
    const char* UserName;
    const char* Domain;
    const char* User;
  } Cases[] = {
      {"DOM\\alice", "DOM", "alice"}, {"DOM/alice", "DOM", "alice"}, {"alice", "", "alice"},
      {"a/b\\c", "a/b", "c"},         {"a\\b/c", "a", "b/c"},        {"\\alice", "", "alice"},
  };
  for (const Case& C : Cases) {
    TwkAuthIdentity Identity(C.UserName, "pw");
    EXPECT_EQ(Identity.Domain, C.Domain) << C.UserName;
    EXPECT_EQ(Identity.User, C.User) << C.UserName;
    EXPECT_EQ(Identity.Password, "pw");
  }
  TwkAuthIdentity Identity("alice", "");
  const TwkSecWinntAuthIdentity& R = Identity.BuildIdentity();
  EXPECT_STREQ(R.User, "alice");
  EXPECT_EQ(R.UserLength, 5u);
  EXPECT_EQ(R.Domain, nullptr);
  EXPECT_EQ(R.DomainLength, 0u);
  EXPECT_EQ(R.Password, nullptr);
  EXPECT_EQ(R.PasswordLength, 0u);
  EXPECT_EQ(R.Flags, SEC_WINNT_AUTH_IDENTITY_ANSI);
  Identity.Domain = "DOM";
  Identity.Password = "pw";
  const TwkSecWinntAuthIdentity& Rebuilt = Identity.BuildIdentity();
  EXPECT_STREQ(Rebuilt.Domain, "DOM");
  EXPECT_STREQ(Rebuilt.Password, "pw");
  EXPECT_EQ(Rebuilt.PasswordLength, 2u);
}

TEST_F(SspiTest, FirstNtlmLegGivesANegotiateMessageAndAsksForANewConnection) {
  const std::string Value = Leg(&ConnectionA, Lines({"NTLM"}));
  const std::string Message = TokenOf(Value, "NTLM");
  ASSERT_EQ(NtlmType(Message), 1u) << Value;
  const uint32_t Flags = Le32(Message, 12);
  for (uint32_t Flag :
       {NtlmNegotiateUnicode, NtlmRequestTarget, NtlmNegotiateNtlm, NtlmNegotiateSign, NtlmNegotiateSeal})
    EXPECT_EQ(Flags & Flag, Flag) << std::hex << Flags << " lacks " << Flag;
  EXPECT_TRUE(Scheme.GetNeedsNewConnection());
  EXPECT_TRUE(Scheme.HasContext(&ConnectionA));
}

// The whole exchange: negotiate, the server's challenge, authenticate; the server
// must accept the answer as the given user, in both forms of a domain user name.
TEST_F(SspiTest, SecondNtlmLegAuthenticatesTheUserToARealServer) {
  for (const char* User : {"DOM\\alice", "DOM/alice"}) {
    TAcceptor Server;
    const std::string Negotiate = TokenOf(Leg(&ConnectionA, Lines({"NTLM"}), User), "NTLM");
    const std::string Challenge = Server.Accept(Negotiate);
    ASSERT_EQ(Server.Status, GSS_S_CONTINUE_NEEDED);
    ASSERT_EQ(NtlmType(Challenge), 2u);

    const std::string Value =
        Leg(&ConnectionA, Lines({"Basic realm=\"x\"", "  NTLM " + Base64(Challenge) + " "}), User);
    const std::string Authenticate = TokenOf(Value, "NTLM");
    ASSERT_EQ(NtlmType(Authenticate), 3u);
    EXPECT_EQ(AuthenticateText(Authenticate, AuthenticateUser), "alice");
    EXPECT_EQ(AuthenticateText(Authenticate, AuthenticateDomain), "DOM");
    EXPECT_FALSE(Scheme.GetNeedsNewConnection());
    EXPECT_FALSE(Scheme.HasContext(&ConnectionA)) << "a finished exchange frees its context";

    Server.Accept(Authenticate);
    EXPECT_EQ(Server.Status, GSS_S_COMPLETE) << User;
    EXPECT_EQ(Server.SourceName(), "DOM\\alice");
  }
}

TEST_F(SspiTest, WrongPasswordIsRefusedByTheServer) {
  TAcceptor Server;
  const std::string Challenge =
      Server.Accept(TokenOf(Leg(&ConnectionA, Lines({"NTLM"}), "DOM\\alice", "wrong"), "NTLM"));
  const std::string Authenticate =
      TokenOf(Leg(&ConnectionA, Lines({"NTLM " + Base64(Challenge)}), "DOM\\alice", "wrong"), "NTLM");
  Server.Accept(Authenticate);
  EXPECT_TRUE(GSS_ERROR(Server.Status));
}

// Interleaved exchanges on two connections: each must continue its own context.
TEST_F(SspiTest, TwoConnectionsHaveSeparateContexts) {
  TAcceptor ServerA;
  TAcceptor ServerB;
  const std::string ChallengeA = ServerA.Accept(TokenOf(Leg(&ConnectionA, Lines({"NTLM"})), "NTLM"));
  const std::string ChallengeB = ServerB.Accept(TokenOf(Leg(&ConnectionB, Lines({"NTLM"})), "NTLM"));
  EXPECT_EQ(Scheme.GetContextCount(), 2);

  ServerB.Accept(TokenOf(Leg(&ConnectionB, Lines({"NTLM " + Base64(ChallengeB)})), "NTLM"));
  EXPECT_EQ(ServerB.Status, GSS_S_COMPLETE);
  EXPECT_TRUE(Scheme.HasContext(&ConnectionA));
  EXPECT_FALSE(Scheme.HasContext(&ConnectionB));
  ServerA.Accept(TokenOf(Leg(&ConnectionA, Lines({"NTLM " + Base64(ChallengeA)})), "NTLM"));
  EXPECT_EQ(ServerA.Status, GSS_S_COMPLETE);
  EXPECT_EQ(Scheme.GetContextCount(), 0);

  // A connection that goes away mid-exchange takes only its own context along.
  Leg(&ConnectionA, Lines({"NTLM"}));
  Leg(&ConnectionB, Lines({"NTLM"}));
  Scheme.ReleaseContext(&ConnectionA);
  EXPECT_FALSE(Scheme.HasContext(&ConnectionA));
  EXPECT_TRUE(Scheme.HasContext(&ConnectionB));
}

// The registry tries this scheme first, and the scheme prefers Negotiate: an SPNEGO
// token that offers NTLMSSP (no Kerberos realm here) and carries its first message.
TEST_F(SspiTest, RegistryPrefersNegotiateOverNtlmOverThePasswordSchemes) {
  bool NeedsNewConnection = false;
  std::string Value;
  ASSERT_TRUE(TwkHttpAuthorization::Authorize(Url, "GET", "DOM\\alice", "secret",
                                              Lines({"Basic realm=\"x\"", "NTLM", "Negotiate"}), &ConnectionA,
                                              NeedsNewConnection, Value));
  const std::string Token = TokenOf(Value, "Negotiate");
  ASSERT_GT(Token.size(), 2u + 8u);
  EXPECT_EQ(Token[0], '\x60') << "a GSS-API initial context token";
  EXPECT_NE(Token.find(std::string(static_cast<char*>(SpnegoOid.elements), SpnegoOid.length)),
            std::string::npos);
  EXPECT_NE(Token.find(std::string(static_cast<char*>(NtlmOid.elements), NtlmOid.length)), std::string::npos);
  EXPECT_NE(Token.find(std::string("NTLMSSP\0\1\0\0\0", 12)), std::string::npos);
  EXPECT_TRUE(NeedsNewConnection);

  ASSERT_TRUE(TwkHttpAuthorization::Authorize(Url, "GET", "DOM\\alice", "secret",
                                              Lines({"Basic realm=\"x\"", "NTLM"}), &ConnectionB,
                                              NeedsNewConnection, Value));
  EXPECT_EQ(NtlmType(TokenOf(Value, "NTLM")), 1u);

  // Without either line the password schemes answer.
  ASSERT_TRUE(TwkHttpAuthorization::Authorize(Url, "GET", "alice", "secret", Lines({"Basic realm=\"x\""}),
                                              &ConnectionB, NeedsNewConnection, Value));
  EXPECT_EQ(Value, "Basic " + Base64("alice:secret"));
}

// A Negotiate exchange with an SPNEGO server that settles on NTLMSSP.
TEST_F(SspiTest, NegotiateExchangeAuthenticatesTheUser) {
  TAcceptor Server(&SpnegoOid);
  const std::string Answer = Server.Accept(TokenOf(Leg(&ConnectionA, Lines({"Negotiate"})), "Negotiate"));
  ASSERT_EQ(Server.Status, GSS_S_CONTINUE_NEEDED);
  const std::string Value = Leg(&ConnectionA, Lines({"Negotiate " + Base64(Answer), "NTLM"}));
  EXPECT_FALSE(Scheme.GetNeedsNewConnection());
  const std::string Final = Server.Accept(TokenOf(Value, "Negotiate"));
  EXPECT_EQ(Server.Status, GSS_S_COMPLETE);
  EXPECT_EQ(Server.SourceName(), "DOM\\alice");

  // SPNEGO waits for the server's closing token (sent with the successful answer);
  // given it, the exchange completes, frees its context and has nothing to send,
  // neither an empty token nor the server's own.
  ASSERT_TRUE(Scheme.HasContext(&ConnectionA));
  ASSERT_FALSE(Final.empty());
  EXPECT_EQ(Leg(&ConnectionA, Lines({"Negotiate " + Base64(Final)})), "");
  EXPECT_FALSE(Scheme.HasContext(&ConnectionA));
}

// "NTLM" inside another scheme's challenge is not an NTLM challenge: no value,
// and the context of the connection, also one in progress, is freed.
TEST_F(SspiTest, LineNotBeginningWithTheSchemeGivesNoValueAndFreesTheContext) {
  Leg(&ConnectionA, Lines({"NTLM"}));
  ASSERT_TRUE(Scheme.HasContext(&ConnectionA));
  EXPECT_EQ(Leg(&ConnectionA, Lines({"Basic realm=\"NTLM users\""})), "");
  EXPECT_FALSE(Scheme.HasContext(&ConnectionA));
  EXPECT_EQ(Leg(&ConnectionB, Lines({"Digest realm=\"negotiate\""})), "");
  EXPECT_EQ(Scheme.GetContextCount(), 0);
  EXPECT_EQ(Leg(&ConnectionB, Lines({"Basic realm=\"x\""})), "") << "no line at all";
}

// Without a user name the user's default credentials are used: here those the
// mechanism finds through NTLMUSER in its user file.
TEST_F(SspiTest, EmptyUserNameUsesDefaultCredentials) {
  setenv("NTLMUSER", "alice", 1);
  const std::string Value = Leg(&ConnectionA, Lines({"NTLM"}), "", "");
  unsetenv("NTLMUSER");
  EXPECT_EQ(NtlmType(TokenOf(Value, "NTLM")), 1u);
}

TEST_F(SspiTest, ProviderFailuresRaiseSspiErrorsAndKeepTheContext) {
  // No default credentials to be had: the user file is missing.
  setenv("NTLM_USER_FILE", (GEnvironment->Folder + "/missing").c_str(), 1);
  try {
    Leg(&ConnectionA, Lines({"NTLM"}), "", "");
    ADD_FAILURE() << "no error";
  } catch (const EwkSSPIError& E) {
    EXPECT_TRUE(GSS_ERROR(static_cast<OM_uint32>(E.ErrorCode))) << E.ErrorCode;
    EXPECT_EQ(std::string(E.what()).rfind(GetSSPIErrorMessage(E.ErrorCode), 0), 0u) << E.what();
  }
  setenv("NTLM_USER_FILE", GEnvironment->UserFile.c_str(), 1);
  EXPECT_EQ(Scheme.GetSchemeValue(), "");
  EXPECT_TRUE(Scheme.HasContext(&ConnectionA)) << "a failed leg keeps its context";

  // The next first leg on that connection starts afresh; a broken server token
  // then fails in the mechanism.
  ASSERT_EQ(NtlmType(TokenOf(Leg(&ConnectionA, Lines({"NTLM"})), "NTLM")), 1u);
  EXPECT_THROW(Leg(&ConnectionA, Lines({"NTLM " + Base64("NTLMSSP garbage")})), EwkSSPIError);
  EXPECT_TRUE(Scheme.HasContext(&ConnectionA));
}

TEST(SspiContext, UnknownPackageIsNotFound) {
  TwkNtAuthClientSspi Client;
  TMemoryStream Token;
  try {
    Client.InitializeContext("Kerberos", Token, nullptr, "HTTP/localhost");
    ADD_FAILURE() << "no error";
  } catch (const EwkSSPIError& E) {
    EXPECT_EQ(E.ErrorCode, -5);
    EXPECT_STREQ(E.what(), "None of needed security package was found");
  }
}

TEST(SspiContext, InitializeContextReplacesTheTokenAndTellsCompletion) {
  TwkNtAuthClientSspi Client;
  TwkAuthIdentity Identity("DOM\\alice", "secret");
  TMemoryStream Token;
  EXPECT_FALSE(Client.InitializeContext("NTLM", Token, &Identity.BuildIdentity(), "HTTP/127.0.0.1"));
  EXPECT_NE(Client.GetCredHandle(), nullptr);
  EXPECT_NE(Client.GetCtxtHandle(), nullptr);
  EXPECT_EQ(Token.GetPosition(), 0);
  std::string Negotiate(static_cast<size_t>(Token.GetSize()), '\0');
  Token.ReadBuffer(Negotiate.data(), Token.GetSize());
  EXPECT_EQ(NtlmType(Negotiate), 1u);

  TAcceptor Server;
  const std::string Challenge = Server.Accept(Negotiate);
  Token.SetSize(0);
  Token.WriteBuffer(Challenge.data(), static_cast<int64_t>(Challenge.size()));
  EXPECT_TRUE(Client.InitializeContext("NTLM", Token, &Identity.BuildIdentity(), "HTTP/127.0.0.1"));
  EXPECT_EQ(Token.GetPosition(), 0);
  std::string Authenticate(static_cast<size_t>(Token.GetSize()), '\0');
  Token.ReadBuffer(Authenticate.data(), Token.GetSize());
  EXPECT_EQ(NtlmType(Authenticate), 3u);
  Client.ReleaseHandles();
  EXPECT_EQ(Client.GetCredHandle(), nullptr);
  EXPECT_EQ(Client.GetCtxtHandle(), nullptr);
}

TEST(SspiError, MessagesOfCodesAndStatuses) {
  struct Case {
    int Code;
    const char* Message;
  } Cases[] = {
      {-1, "Could not load the dll (schannel.dll, security.dll or secur32.dll)"},
      {-2, "Could not get security initialization routine"},
      {-3, "Could not initialize the security package"},
      {-4, "AcquireCredentials failed"},
      {-5, "None of needed security package was found"},
      {-6, "Could not query package information"},
      {-9, "Error querying local certificate"},
      {-11, "Error occured when authenticating server credentials"},
      {-12, "Not supported"},
      {20, "Out of memory"},
      // Provider statuses with a text of the library's, and without one.
      {static_cast<int>(GSS_S_NO_CRED),
       "No credentials were supplied, or the credentials were unavailable or inaccessible"},
      {static_cast<int>(GSS_S_BAD_MECH), "An unsupported mechanism was requested"},
      {0x7F000000, "The unknown error was occured: 7f000000"},
      {0x00300000, "The unknown error was occured: 300000"},
      {-7, "The unknown error was occured: fffffff9"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(GetSSPIErrorMessage(C.Code), C.Message) << C.Code;
    EwkSSPIError E(C.Code);
    EXPECT_EQ(E.ErrorCode, C.Code);
    EXPECT_STREQ(E.what(), C.Message);
  }
}

}  // namespace
