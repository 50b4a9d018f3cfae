// Reads one input as the lines of a message header and checks what must hold for
// any text: the field list indexes only lines of the header, in order, with names as
// written; items found in a value lie inside it; and a request or response header
// parsed, written back into empty lines and parsed again has the same properties
// (first occurrences of the known fields, the other fields in order). Shared by the
// fuzz target and the test that replays its corpus.
#pragma once
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/wkClassesStrings.h"
#include "framework/wkSysUtils.h"
#include "http/wkHeaderFieldList.h"
#include "http/wkHttpHeader.h"

namespace wkfuzz {

inline std::string CheckFieldList(TStringList& Lines) {
  TwkHeaderFieldList List;
  const int End = List.Parse(0, &Lines);
  if (End < 0 || End > Lines.Count()) return "header end outside the lines";
  for (int I = 0; I < End; ++I)
    if (Lines[I].empty()) return "an empty line inside the header";
  int Previous = -1;
  for (int F = 0; F < List.GetFieldCount(); ++F) {
    const int Line = List.GetFieldLine(F);
    if (Line <= Previous || Line >= End) return "field lines out of order or outside the header";
    Previous = Line;
    if (LowerCase(List.GetFieldName(F)) != List.GetFieldNameLower(F))
      return "field name differs from its line";
    if (List.GetFieldIndex(List.GetFieldNameLower(F)) > F) return "a name found after its first field";
    const std::string Value = List.GetFieldValue(F);
    for (const char* Item : {"", "charset", "boundary", "filename", "name", "realm", "nonce"}) {
      const std::string Found = List.GetFieldItem(Value, Item);
      if (Found.size() > Value.size()) return "an item longer than its value";
    }
  }
  return std::string();
}

inline std::map<std::string, std::string> Properties(TwkHttpEntityHeader& H) {
  TPropertyList List;
  H.GetPublishedProperties(List);
  std::map<std::string, std::string> Out;
  for (const TPropertyInfo& P : List.Items()) Out[P.Name] = P.Get();
  return Out;
}

// Text that the header writes back as it stands: no quote, no item delimiter and no
// blank at either end (a boundary or charset with them is written unquoted, and
// reads back cut short or trimmed).
inline bool PlainItem(const std::string& S) {
  return S.find_first_of("\"',;") == std::string::npos && S == Trim(S);
}

template <class THeader>
std::string CheckHeaderRoundTrip(TStringList& Lines, const char* Kind) {
  THeader First;
  First.ParseHeader(Lines);
  TStringList Written;
  First.AssignHeader(Written);
  THeader Second;
  Second.ParseHeader(Written);
  // A type that ends in ":" looks like an empty field to the item writer: garbage in.
  const bool ItemsPlain = !First.GetContentType().empty() && PlainItem(First.GetContentType()) &&
                          First.GetContentType().back() != ':' && PlainItem(First.GetBoundary()) &&
                          PlainItem(First.GetCharSet());
  std::map<std::string, std::string> A = Properties(First), B = Properties(Second);
  for (const auto& [Name, Value] : A) {
    if ((Name == "ContentType" || Name == "Boundary" || Name == "CharSet") && !ItemsPlain) continue;
    // A field with an empty value is never written; the lists drop those entries.
    if (Name == "Authenticate" || Name == "ProxyAuthenticate") continue;
    if (B[Name] != Value)
      return std::string(Kind) + " header: " + Name + " reads back as \"" + B[Name] + "\", not \"" + Value +
             "\"";
  }
  if constexpr (std::is_same_v<THeader, TwkHttpResponseHeader>) {
    auto NonEmpty = [](const TStrings& L) {
      std::vector<std::string> Out;
      for (int I = 0; I < L.Count(); ++I)
        if (!L[I].empty()) Out.push_back(L[I]);
      return Out;
    };
    if (NonEmpty(First.GetAuthenticate()) != NonEmpty(Second.GetAuthenticate()) ||
        NonEmpty(First.GetProxyAuthenticate()) != NonEmpty(Second.GetProxyAuthenticate()))
      return std::string(Kind) + " header: the challenges read back differently";
  }
  return std::string();
}

inline std::string CheckHeaders(const std::string& Text) {
  TStringList Lines;
  Lines.SetText(Text);
  if (std::string E = CheckFieldList(Lines); !E.empty()) return E;
  if (std::string E = CheckHeaderRoundTrip<TwkHttpResponseHeader>(Lines, "response"); !E.empty()) return E;
  return CheckHeaderRoundTrip<TwkHttpRequestHeader>(Lines, "request");
}

}  // namespace wkfuzz
