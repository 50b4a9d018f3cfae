/*
 * Builds and tests sets of byte values, and copies text.
 */
#include "text/wkWUtils.h"

TSysCharSet MakeCharSet(const std::string& Chars) {
  TSysCharSet Result;
  // The cast keeps bytes from 128 up from becoming negative indexes.
  for (const char C : Chars) Result.set(static_cast<unsigned char>(C));
  return Result;
}

TSysCharSet MakeCharRange(unsigned char First, unsigned char Last) {
  TSysCharSet Result;
  // The counter is wider than a byte, so the loop also ends when Last is 255.
  for (unsigned C = First; C <= Last; ++C) Result.set(C);
  return Result;
}

bool CharIsInSet(char C, const TSysCharSet& Set) { return Set.test(static_cast<unsigned char>(C)); }

std::string WStrCopy(const std::string& S) { return S; }

std::string PCharToString(const char* S) { return S ? std::string(S) : std::string(); }
