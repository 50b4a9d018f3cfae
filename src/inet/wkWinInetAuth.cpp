// Answers to Basic and Digest challenges (RFC 7617, RFC 7616 with MD5, SHA-256 and
// SHA-512-256 and their "-sess" forms, quality of protection "auth" or none).
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>

#include "http/wkHttpAuth.h"
#include "inet/wkWinInetInternal.h"

namespace wkinet {

namespace {

// EVP_EncodeBlock writes four characters for every group of up to three bytes and then a zero
// byte, which is the extra one reserved here. Five bytes reserve 4 * (7 / 3) + 1 = 9; N is 8, and
// the resize drops the zero.
std::string Base64(const std::string& Text) {
  std::string Out(4 * ((Text.size() + 2) / 3) + 1, '\0');
  int N = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(Out.data()),
                          reinterpret_cast<const unsigned char*>(Text.data()), static_cast<int>(Text.size()));
  Out.resize(static_cast<size_t>(N));
  return Out;
}

// The digits must be lower case: Digest hashes the hex text of earlier hashes again, so another
// spelling would give another response.
std::string HexDigest(const EVP_MD* Md, const std::string& Text) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  EVP_Digest(Text.data(), Text.size(), Digest, &Length, Md, nullptr);
  static const char* const Hex = "0123456789abcdef";
  std::string Out;
  for (unsigned int I = 0; I < Length; ++I) {
    Out += Hex[Digest[I] >> 4];
    Out += Hex[Digest[I] & 15];
  }
  return Out;
}

// Escapes quotes and backslashes for the header only; the hashes in AnswerDigest take the raw
// text.
std::string Quoted(const std::string& Text) {
  std::string Out = "\"";
  for (char C : Text) {
    if (C == '"' || C == '\\') Out += '\\';
    Out += C;
  }
  return Out + "\"";
}

// Whole items between commas are compared, so "auth-int" does not pass for "auth". Only the list
// is lowered, so Token must be given in lower case.
bool HasToken(const std::string& List, const char* Token) {
  size_t P = 0;
  std::string L = LowerCase(List);
  while (P <= L.size()) {
    size_t E = L.find(',', P);
    if (E == std::string::npos) E = L.size();
    if (TrimBlanksAndTabs(L.substr(P, E - P)) == Token) return true;
    P = E + 1;
  }
  return false;
}

// An empty result means that this challenge cannot be answered and the caller should try the next.
// NonceCount and LastNonce belong to the caller and must be kept from one request to the next, or
// the count sent to the server would not rise.
std::string AnswerDigest(const TwkAuthChallenge& C, const std::string& User, const std::string& Password,
                         const std::string& Method, const std::string& Uri, uint32_t& NonceCount,
                         std::string& LastNonce) {
  std::string Algorithm = C.Param("algorithm");
  std::string Alg = LowerCase(Algorithm);
  // "MD5-sess" gives Base "md5". A bare "-sess" fails the length test, stays whole and is refused
  // below as unknown.
  bool Sess = Alg.size() > 5 && Alg.compare(Alg.size() - 5, 5, "-sess") == 0;
  std::string Base = Sess ? Alg.substr(0, Alg.size() - 5) : Alg;
  const EVP_MD* Md = nullptr;
  if (Base.empty() || Base == "md5")
    Md = EVP_md5();
  else if (Base == "sha-256")
    Md = EVP_sha256();
  else if (Base == "sha-512-256")
    Md = EVP_sha512_256();
  else
    return std::string();
  std::string Qop = C.Param("qop");
  bool UseQop = !Qop.empty();
  if (UseQop && !HasToken(Qop, "auth")) return std::string();  // only auth-int offered
  std::string Realm = C.Param("realm"), Nonce = C.Param("nonce"), Opaque = C.Param("opaque");
  if (Nonce.empty()) return std::string();
  // The count belongs to one nonce, so a new nonce starts again and its first answer carries
  // 00000001.
  if (Nonce != LastNonce) {
    LastNonce = Nonce;
    NonceCount = 0;
  }
  ++NonceCount;
  // Eight hex digits hold the largest 32-bit count, ffffffff; the ninth character is the closing
  // zero.
  char Nc[9];
  std::snprintf(Nc, sizeof(Nc), "%08x", NonceCount);
  unsigned char Random[12];
  RAND_bytes(Random, sizeof(Random));
  std::string CNonce =
      HexDigest(Md, std::string(reinterpret_cast<char*>(Random), sizeof(Random))).substr(0, 16);
  std::string HA1 = HexDigest(Md, User + ":" + Realm + ":" + Password);
  if (Sess) HA1 = HexDigest(Md, HA1 + ":" + Nonce + ":" + CNonce);
  std::string HA2 = HexDigest(Md, Method + ":" + Uri);
  // The server repeats this computation, so order and separators are fixed, and Nc must be the
  // very text sent in the nc field.
  std::string Response = UseQop ? HexDigest(Md, HA1 + ":" + Nonce + ":" + Nc + ":" + CNonce + ":auth:" + HA2)
                                : HexDigest(Md, HA1 + ":" + Nonce + ":" + HA2);
  std::string V = "Digest username=" + Quoted(User) + ", realm=" + Quoted(Realm) +
                  ", nonce=" + Quoted(Nonce) + ", uri=" + Quoted(Uri) + ", response=" + Quoted(Response);
  // The algorithm goes back in the server's own spelling, and is left out if the server named
  // none.
  if (!Algorithm.empty()) V += ", algorithm=" + Algorithm;
  if (!Opaque.empty()) V += ", opaque=" + Quoted(Opaque);
  if (UseQop) V += ", qop=auth, nc=" + std::string(Nc) + ", cnonce=" + Quoted(CNonce);
  return V;
}

// The challenges of every header value, read as the authorization registry reads
// them: a scheme is a challenge's leading token, never a word inside a parameter.
std::vector<TwkAuthChallenge> ParseAll(const std::vector<std::string>& Values) {
  std::vector<TwkAuthChallenge> All;
  for (const std::string& V : Values)
    for (TwkAuthChallenge& C : ParseChallenges(V)) All.push_back(std::move(C));
  return All;
}

}  // namespace

// Digest challenges are tried in the order received; one with an unknown algorithm is passed over.
// Basic is reached only when no digest challenge gave an answer, and an empty string means nothing
// could be answered.
std::string AnswerChallenge(const std::vector<std::string>& Challenges, const std::string& UserName,
                            const std::string& Password, const std::string& Method, const std::string& Uri,
                            uint32_t& NonceCount, std::string& Nonce) {
  std::vector<TwkAuthChallenge> All = ParseAll(Challenges);
  // Digest first: it does not give the password away.
  for (const TwkAuthChallenge& C : All)
    if (SameText(C.Scheme, "digest")) {
      // AnswerDigest touches the count and the nonce only after its last refusal, so a challenge
      // passed over leaves both unchanged.
      std::string V = AnswerDigest(C, UserName, Password, Method, Uri, NonceCount, Nonce);
      if (!V.empty()) return V;
    }
  for (const TwkAuthChallenge& C : All)
    if (SameText(C.Scheme, "basic")) return "Basic " + Base64(UserName + ":" + Password);
  return std::string();
}

// A stale digest challenge refuses the nonce, not the password, so the same credentials can be
// tried again with the new nonce.
bool IsStaleChallenge(const std::vector<std::string>& Challenges) {
  for (const TwkAuthChallenge& C : ParseAll(Challenges))
    if (SameText(C.Scheme, "digest") && LowerCase(C.Param("stale")) == "true") return true;
  return false;
}

}  // namespace wkinet
