/*
 * Searches a string list and fills it from a stream. The static methods wrap the caller's list in
 * a temporary object; the list is held by reference and must outlive that object.
 */
#include "text/wkUtilsStrings.h"

#include "framework/wkClassesStreams.h"
#include "framework/wkClassesStrings.h"
#include "framework/wkSysUtils.h"
#include "framework/wkTypes.h"
#include "text/wkTranslator.h"

TwkStringsUtils::TwkStringsUtils(TStrings& Strings, const std::string& CharSet)
    : FStrings(Strings), FCharSet(CharSet) {}

int TwkStringsUtils::IndexOf(const std::string& Name, bool Exact) const {
  const std::string UName = UpperCase(Name);
  for (int I = 0; I < FStrings.Count(); ++I) {
    // An empty Name is contained in any line, so an inexact search for it returns the first one.
    if (Exact ? SameText(FStrings[I], Name) : UpperCase(FStrings[I]).find(UName) != std::string::npos)
      return I;
  }
  return -1;
}

void TwkStringsUtils::LoadFromStream(TStream& Stream) {
  const int64_t Left = Stream.GetSize() - Stream.GetPosition();
  if (Left <= 0) return;
  TwkByteArray Bytes(static_cast<size_t>(Left));
  const int64_t Got = Stream.Read(Bytes.data(), Left);
  if (Got <= 0) return;
  // Read may deliver less than asked; the unused zero bytes must not be converted.
  Bytes.resize(static_cast<size_t>(Got));
  // Converted before the update begins, so an exception here leaves the list as it was.
  const std::string Text = TwkTranslator::GetString(Bytes, FCharSet);
  FStrings.BeginUpdate();
  try {
    FStrings.SetText(Text);
  } catch (...) {
    // Each BeginUpdate needs its EndUpdate, also when SetText raises.
    FStrings.EndUpdate();
    throw;
  }
  FStrings.EndUpdate();
}

int TwkStringsUtils::IndexOfLine(TStrings& Strings, const std::string& Name, bool Exact) {
  return TwkStringsUtils(Strings, "").IndexOf(Name, Exact);
}

void TwkStringsUtils::LoadStringsFromStream(TStrings& Strings, TStream& Stream, const std::string& CharSet) {
  TwkStringsUtils(Strings, CharSet).LoadFromStream(Stream);
}
