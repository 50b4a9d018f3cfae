// Where a download goes: the output file and the state file beside it. The name is
// -o's, else the last part of the URL's path (not for a URL with a query or an
// anchor), else the file name the server sends in Content-Disposition, else
// "index.html". A name from the URL or the server is cut after its last "/", "\"
// or ":", so it always lands in the chosen folder.
#pragma once
#include <string>

#include "cli/wkCliOptions.h"

struct TwkCliTarget {
  std::string Folder;     // where the file goes, with a trailing "/" ("" for the current folder)
  std::string LocalFile;  // empty until the server tells the name
  std::string StatePath;
};

extern const char* const kCliFallbackName;  // "index.html"

// A name that is safe to create in a folder: the text after the last "/", "\" or
// ":", without control characters, and neither "", "." nor ".."; "" when no such
// name remains.
std::string SafeLocalName(const std::string& Name);
// The percent-decoded last part of the URL's path; "" for a URL with a query or an
// anchor, or a path ending in "/".
std::string NameFromUrl(const std::string& URL);
// The "filename" parameter of a Content-Disposition value (quoted or not), made safe.
std::string NameFromContentDisposition(const std::string& Value);
// The target for the options. Without a name yet, the state file is named after
// the URL ("Folder/.wkget-<hash of the URL>.wkget") so that the same command finds it.
TwkCliTarget ResolveTarget(const TwkCliOptions& Options);
// The same for URL, one of several.
TwkCliTarget ResolveTargetFor(const TwkCliOptions& Options, const std::string& URL);
// Folder + Name.
std::string FileInFolder(const std::string& Folder, const std::string& Name);
