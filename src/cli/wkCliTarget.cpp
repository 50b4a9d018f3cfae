/*
 * Turns the options and a URL into the paths of one download. ResolveTargetFor puts folder, output
 * name and state path together; names taken from a URL or a header value go through SafeLocalName,
 * while the one given with -o is used as written. An empty name means none was found, and a hash
 * of the URL then names the state file.
 */
#include "cli/wkCliTarget.h"

#include <cctype>
#include <cstdio>

#include "cli/wkCliState.h"
#include "framework/wkSysUtils.h"
#include "http/wkHeaderFieldList.h"

const char* const kCliFallbackName = "index.html";

namespace {

// The result becomes part of a state file's name, so a change to the constants or to the order of
// the two steps makes a later run look for a different file.
uint64_t Fnv1a(const std::string& S) {
  uint64_t H = 1469598103934665603ull;
  for (const char Ch : S) {
    const auto C = static_cast<unsigned char>(Ch);
    H ^= C;
    H *= 1099511628211ull;
  }
  return H;
}

}  // namespace

std::string SafeLocalName(const std::string& Name) {
  size_t Cut = Name.find_last_of("/\\:");
  std::string N = Cut == std::string::npos ? Name : Name.substr(Cut + 1);
  std::string R;
  for (const char Ch : N) {
    const auto C = static_cast<unsigned char>(Ch);
    if (C >= 0x20 && C != 0x7F) R += static_cast<char>(C);
  }
  // Blanks around a name are never meant; a name of dots only would be a folder.
  size_t B = R.find_first_not_of(' '), E = R.find_last_not_of(' ');
  R = B == std::string::npos ? "" : R.substr(B, E - B + 1);
  if (R.empty() || R == "." || R == "..") return "";
  if (R.size() > 255) R.resize(255);
  return R;
}

std::string NameFromUrl(const std::string& URL) {
  size_t Sep = URL.find("://");
  // With Sep at 4 the search starts at 7, past both slashes of "://", which would otherwise pass
  // for the start of the path.
  size_t PathStart = URL.find('/', Sep == std::string::npos ? 0 : Sep + 3);
  if (URL.find_first_of("?#", Sep == std::string::npos ? 0 : Sep + 3) != std::string::npos) return "";
  if (PathStart == std::string::npos) return "";
  std::string Path = URL.substr(PathStart);
  std::string Last = Path.substr(Path.rfind('/') + 1);
  // Decoding comes first so that an encoded separator is cut too: "a%2Fb" becomes "a/b" and then
  // "b".
  return SafeLocalName(PercentDecode(Last));
}

std::string NameFromContentDisposition(const std::string& Value) {
  // The parameter syntax of header fields, as the downloader itself reads it.
  TwkHeaderFieldList Fields;
  return SafeLocalName(Fields.GetFieldItem(Value, "filename"));
}

std::string FileInFolder(const std::string& Folder, const std::string& Name) {
  // A Name that starts with "/" is already absolute and wins over Folder.
  if (Folder.empty() || (!Name.empty() && Name[0] == '/')) return Name;
  return Folder.back() == '/' ? Folder + Name : Folder + "/" + Name;
}

TwkCliTarget ResolveTarget(const TwkCliOptions& Options) { return ResolveTargetFor(Options, Options.URL); }

TwkCliTarget ResolveTargetFor(const TwkCliOptions& Options, const std::string& URL) {
  TwkCliTarget T;
  if (!Options.Directory.empty())
    T.Folder = Options.Directory.back() == '/' ? Options.Directory : Options.Directory + "/";
  if (!Options.OutputFile.empty())
    T.LocalFile = FileInFolder(T.Folder, Options.OutputFile);
  else if (std::string Name = NameFromUrl(URL); !Name.empty())
    T.LocalFile = FileInFolder(T.Folder, Name);
  if (!T.LocalFile.empty()) {
    T.StatePath = TwkCliStateWriter::PathFor(T.LocalFile);
  } else {
    // Sixteen hex digits, padded with zeros, and the closing null.
    char Hash[17];
    std::snprintf(Hash, sizeof Hash, "%016llx",
                  static_cast<unsigned long long>(Fnv1a(UrlWithoutUserInfo(URL))));
    T.StatePath = FileInFolder(T.Folder, std::string(".wkget-") + Hash + ".wkget");
  }
  return T;
}
