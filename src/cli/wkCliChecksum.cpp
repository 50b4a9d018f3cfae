/*
 * Turns the text of a checksum option into an algorithm name and lower-case digits, and computes
 * the digest of a file in the same form. Both directions use one table of spellings, crypto ids
 * and digest lengths. ParseChecksum stores the table's own name, which FileDigest looks up again,
 * so the two digests can be compared as plain text.
 */
#include "cli/wkCliChecksum.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "crypto/wkCryptHash.h"
#include "framework/wkSysUtils.h"
#include "text/wkUtilsHex.h"

namespace {

struct TAlgorithm {
  const char* Name;  // as wkget writes it
  const char* Bare;  // without the hyphen, as other tools write it
  int Id;            // the crypto layer's algorithm id
  size_t HexDigits;
};

constexpr TAlgorithm kAlgorithms[] = {
    {"md5", "md5", CALG_MD5, 32},
    {"sha-1", "sha1", CALG_SHA1, 40},
    {"sha-256", "sha256", CALG_SHA_256, 64},
    {"sha-512", "sha512", CALG_SHA_512, 128},
};

// The result points into the constant table and stays valid; null means an unknown name.
const TAlgorithm* Find(const std::string& Name) {
  const std::string N = LowerCase(Name);
  for (const TAlgorithm& A : kAlgorithms)
    if (N == A.Name || N == A.Bare) return &A;
  return nullptr;
}

// A hash of the crypto layer by its algorithm id.
class THash : public TwkCryptApiHash {
 public:
  explicit THash(int Id) : FId(Id) {}

 protected:
  int GetAlgorithm() override { return FId; }
  std::string GetProviderName() override { return "default"; }
  int GetProviderType() override { return PROV_RSA_FULL; }

 private:
  int FId;
};

}  // namespace

bool ParseChecksum(const std::string& Text, TwkCliChecksum& Checksum, std::string& Error) {
  const size_t Eq = Text.find('=');
  // Without a "=" the lookup is skipped, so a missing separator and an unknown algorithm end in
  // the same message.
  const TAlgorithm* A = Eq == std::string::npos ? nullptr : Find(Text.substr(0, Eq));
  if (A == nullptr) {
    Error = "--checksum is written as ALGORITHM=HEX, the algorithm md5, sha-1, sha-256 or sha-512";
    return false;
  }
  const std::string Hex = LowerCase(Text.substr(Eq + 1));
  const bool Digits =
      !Hex.empty() && std::all_of(Hex.begin(), Hex.end(), [](unsigned char C) { return std::isxdigit(C); });
  // "md5=" fails for its empty digits, and a sha-256 digest of 63 digits for its length.
  if (!Digits || Hex.size() != A->HexDigits) {
    Error = std::string("--checksum: a ") + A->Name + " digest is " + std::to_string(A->HexDigits) +
            " hexadecimal digits";
    return false;
  }
  Checksum = {A->Name, Hex};
  return true;
}

// Hex is assigned last, after the whole file has been hashed; on failure it keeps its old value
// and Error has the reason.
bool FileDigest(const std::string& File, const std::string& Algorithm, std::string& Hex, std::string& Error) {
  const TAlgorithm* A = Find(Algorithm);
  if (A == nullptr) {
    Error = "unknown checksum algorithm " + Algorithm;
    return false;
  }
  const int Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    Error = std::strerror(errno);
    return false;
  }
  THash Hash(A->Id);
  std::vector<char> Buffer(1 << 20);
  bool Ok = true;
  try {
    Hash.Init();
    for (;;) {
      const ssize_t N = ::read(Fd, Buffer.data(), Buffer.size());
      // A signal interrupted the read before it delivered data; nothing is lost by asking again.
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) {
        Error = std::strerror(errno);
        Ok = false;
        // Leaves the loop instead of returning, so that the descriptor is still closed below. The
        // catch block serves the same end for exceptions.
        break;
      }
      if (N == 0) break;
      Hash.Update(Buffer.data(), 0, N);
    }
    if (Ok) {
      TwkByteArray Digest;
      Hash.Done(Digest);
      Hex = LowerCase(BytesToHex(Digest));
    }
  } catch (const std::exception& E) {
    Error = E.what();
    Ok = false;
  }
  ::close(Fd);
  return Ok;
}
