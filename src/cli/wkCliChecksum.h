// --checksum: the digest a downloaded file must have, given as ALGORITHM=HEX
// (md5, sha-1, sha-256, sha-512), and the digest of a file on disk, computed by the
// crypto library once the last byte is there.
#pragma once
#include <string>

struct TwkCliChecksum {
  std::string Algorithm;  // "sha-256", ...; empty: no check
  std::string Hex;        // lower case, as long as the algorithm's digest
};

// "sha-256=AB12..." (the algorithm's name in any case, also without the hyphen);
// false with a message for an unknown algorithm or a digest of the wrong length or
// with other than hexadecimal digits.
bool ParseChecksum(const std::string& Text, TwkCliChecksum& Checksum, std::string& Error);
// The lower-case hexadecimal digest of File by Algorithm (a name ParseChecksum
// gives); false with the system's reason when the file cannot be read.
bool FileDigest(const std::string& File, const std::string& Algorithm, std::string& Hex, std::string& Error);
