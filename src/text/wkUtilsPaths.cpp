/*
 * Takes paths apart into components and joins them again as text. GetRelativePath ignores empty
 * components, whereas NormalizeUrlPath keeps them, so "a//b" becomes "/a//b".
 */
#include "text/wkUtilsPaths.h"

#include <vector>

#include "framework/wkClasses.h"
#include "framework/wkSysUtils.h"
#include "platform/wkFiles.h"

namespace {

std::vector<std::string> PathComponents(const std::string& Path) {
  std::vector<std::string> Parts;
  size_t I = 0;
  while (I <= Path.size()) {
    size_t P = Path.find('/', I);
    if (P == std::string::npos) P = Path.size();
    // Leading, doubled and trailing slashes give empty pieces, which are dropped here.
    if (P > I) Parts.push_back(Path.substr(I, P - I));
    I = P + 1;
  }
  return Parts;
}

}  // namespace

std::string GetRelativePath(const std::string& FromFile, const std::string& ToFile) {
  const std::vector<std::string> From = PathComponents(ExtractFilePath(FromFile));
  const std::vector<std::string> To = PathComponents(ToFile);
  size_t Common = 0;
  while (Common < From.size() && Common < To.size() && From[Common] == To[Common]) ++Common;
  // ToFile is used up when it is FromFile's folder or one above it, so no name is left to return.
  if (Common >= To.size())
    throw EStringListError(Format("List index out of bounds (%d)", static_cast<int>(Common)));
  std::string Result;
  // One step up for each folder of From that is not shared: from "/a/b/x.html" to "/a/c/y.gif"
  // gives "../c/y.gif".
  for (size_t I = Common; I < From.size(); ++I) Result += "../";
  for (size_t I = Common; I < To.size(); ++I) {
    if (I > Common) Result += '/';
    Result += To[I];
  }
  return Result;
}

std::string NormalizeUrlPath(const std::string& Path, char Separator) {
  if (Path.empty()) return Path;
  // The join below puts a separator before every segment, so a leading one is removed here.
  const std::string Rest = Path[0] == Separator ? Path.substr(1) : Path;
  std::vector<std::string> Segments;
  for (size_t I = 0;;) {
    const size_t P = Rest.find(Separator, I);
    Segments.push_back(Rest.substr(I, P == std::string::npos ? std::string::npos : P - I));
    if (P == std::string::npos) break;
    I = P + 1;
  }
  // A path ending in "." or ".." names a folder: keep its trailing separator.
  if (Segments.back() == "." || Segments.back() == "..") Segments.emplace_back();
  std::vector<std::string> Kept;
  for (const std::string& S : Segments) {
    if (S == ".") continue;
    if (S == "..") {
      // A ".." with nothing left to remove is dropped: "/../a" gives "/a".
      if (!Kept.empty()) Kept.pop_back();
      continue;
    }
    Kept.push_back(S);
  }
  std::string Result;
  for (const std::string& S : Kept) Result += Separator + S;
  return Result;
}
