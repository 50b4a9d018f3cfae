// Search and loading of a string list it does not own.
#pragma once
#include <string>

class TStream;
class TStrings;

class TwkStringsUtils {
 public:
  TwkStringsUtils(TStrings& Strings, const std::string& CharSet);

  // Exact: first line equal to Name, case ignored; otherwise the first line that
  // contains Name (both upper-cased). -1 if none.
  int IndexOf(const std::string& Name, bool Exact) const;
  // Reads the rest of Stream, converts it from the charset and sets the list's text
  // (left unchanged when the stream has no bytes left).
  void LoadFromStream(TStream& Stream);

  static int IndexOfLine(TStrings& Strings, const std::string& Name, bool Exact);
  static void LoadStringsFromStream(TStrings& Strings, TStream& Stream, const std::string& CharSet);

 private:
  TStrings& FStrings;
  std::string FCharSet;
};
