/*
 * Turns an object's published properties into text, one line each, and sets them again from such
 * text. The object fills a TPropertyList, whose entries hold a getter that formats the current
 * value, a setter that parses and applies one, and the default in the same text form.
 * WritePublishedText walks that list and leaves out values equal to their defaults, while
 * ReadPublishedText looks up each line's name in it and calls the setter. Properties with a format
 * of their own go through TWriter and TReader, which must write and read their values in the same
 * order.
 */
#include "framework/wkPropertyStream.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace {

std::string JoinNames(const std::vector<std::string>& Names, uint32_t Bits) {
  std::string R = "[";
  bool First = true;
  for (size_t I = 0; I < Names.size() && I < 32; ++I)
    if (Bits & (1u << I)) {
      if (!First) R += ", ";
      R += Names[I];
      First = false;
    }
  return R + "]";
}

// Reverses JoinNames, ignoring case and empty pieces. One unknown name fails the whole set, and
// Bits may then hold the names before it, so callers must not use it after false.
bool ParseSet(const std::vector<std::string>& Names, const std::string& Text, uint32_t& Bits) {
  std::string T = Trim(Text);
  if (T.size() < 2 || T.front() != '[' || T.back() != ']') return false;
  Bits = 0;
  std::string Body = T.substr(1, T.size() - 2);
  size_t I = 0;
  // The <= allows one pass over an empty body, so "[]" gives 0; substr at the very end is valid
  // and yields an empty piece.
  while (I <= Body.size()) {
    size_t Comma = Body.find(',', I);
    std::string Name = Trim(Body.substr(I, Comma == std::string::npos ? std::string::npos : Comma - I));
    if (!Name.empty()) {
      size_t K = 0;
      while (K < Names.size() && !SameText(Names[K], Name)) ++K;
      if (K == Names.size() || K >= 32) return false;
      Bits |= 1u << K;
    }
    if (Comma == std::string::npos) break;
    I = Comma + 1;
  }
  return true;
}

std::string StringsText(const TStrings& S) {
  std::string R = "(";
  for (int I = 0; I < S.Count(); ++I) {
    if (I > 0) R += ", ";
    R += QuotePropertyString(S[I]);
  }
  return R + ")";
}

// Appends to Out and may leave earlier items there when a later one is malformed, so the caller
// passes a scratch list. Commas inside quotes belong to the string.
bool ParseStrings(const std::string& Text, TStringList& Out) {
  std::string T = Trim(Text);
  if (T.size() < 2 || T.front() != '(' || T.back() != ')') return false;
  size_t I = 1, End = T.size() - 1;
  while (I < End) {
    while (I < End && (T[I] == ' ' || T[I] == ',')) ++I;
    if (I >= End) break;
    if (T[I] != '"') return false;
    // Find the closing quote, skipping escaped characters.
    size_t J = I + 1;
    while (J < End && T[J] != '"') J += T[J] == '\\' ? 2U : 1U;
    // A backslash as the last character before End makes J jump past it, hence >= and not ==.
    if (J >= End) return false;
    std::string S;
    if (!UnquotePropertyString(T.substr(I, J - I + 1), S)) return false;
    Out.Add(S);
    I = J + 1;
  }
  return true;
}

// These words are part of the stored format: ReadPublishedText skips a line whose kind differs
// from the property's, so changing one makes existing text for that kind unreadable.
const char* KindName(TPropertyKind K) {
  switch (K) {
    case pkInteger:
      return "Integer";
    case pkBoolean:
      return "Boolean";
    case pkString:
      return "String";
    case pkEnum:
      return "Enum";
    case pkSet:
      return "Set";
    case pkStrings:
      return "Strings";
    case pkDefined:
      return "Defined";
  }
  return "?";
}

}  // namespace

// Escaping line breaks keeps a value on one line, which ReadPublishedText relies on because it
// splits the text into lines first.
std::string QuotePropertyString(const std::string& S) {
  std::string R = "\"";
  for (const char Ch : S) {
    // Where char is signed, bytes from 128 up would be negative and pass the C < 32 test; as
    // unsigned they are copied unchanged, which keeps UTF-8 text readable.
    const auto C = static_cast<unsigned char>(Ch);
    switch (C) {
      case '"':
        R += "\\\"";
        break;
      case '\\':
        R += "\\\\";
        break;
      case '\n':
        R += "\\n";
        break;
      case '\r':
        R += "\\r";
        break;
      case '\t':
        R += "\\t";
        break;
      default:
        if (C < 32 || C == 127) {
          // Room for the backslash, the x, two hex digits and the terminating zero; byte 1 becomes
          // \x01.
          char Buf[5];
          std::snprintf(Buf, sizeof Buf, "\\x%02X", C);
          R += Buf;
        } else {
          R += static_cast<char>(C);
        }
    }
  }
  return R + "\"";
}

// Undoes QuotePropertyString. On false S may hold the part decoded so far, so it counts only when
// the result is true.
bool UnquotePropertyString(const std::string& Text, std::string& S) {
  std::string T = Trim(Text);
  if (T.size() < 2 || T.front() != '"' || T.back() != '"') return false;
  S.clear();
  for (size_t I = 1; I + 1 < T.size(); ++I) {
    char C = T[I];
    if (C != '\\') {
      S += C;
      continue;
    }
    // The character after the backslash must come before the closing quote; a backslash followed
    // by nothing but that quote is malformed.
    if (++I + 1 > T.size() - 1) return false;
    switch (T[I]) {
      case 'n':
        S += '\n';
        break;
      case 'r':
        S += '\r';
        break;
      case 't':
        S += '\t';
        break;
      case '"':
        S += '"';
        break;
      case '\\':
        S += '\\';
        break;
      case 'x': {
        // Both hex digits must also stand before the closing quote.
        if (I + 2 >= T.size() - 1) return false;
        int V = 0;
        // The $ prefix marks the digits as hexadecimal, so \x1F gives 31.
        if (!TryStrToInt("$" + T.substr(I + 1, 2), V)) return false;
        S += static_cast<char>(V);
        I += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// ---- TPropertyList -----------------------------------------------------------

void TPropertyList::AddInteger(const std::string& Name, std::function<int64_t()> Get,
                               std::function<void(int64_t)> Set, int64_t Default) {
  // The default goes through the same IntToStr as the getter, so the writer can compare the two as
  // text. The setter throws before calling Set when the text is no integer, which leaves the
  // property as it was.
  FItems.emplace_back(TPropertyInfo{Name, pkInteger, [Get = std::move(Get)] { return IntToStr(Get()); },
                                    [Set = std::move(Set)](const std::string& V) {
                                      int64_t N = 0;
                                      if (!TryStrToInt64(Trim(V), N)) throw EConvertError("not an integer");
                                      Set(N);
                                    },
                                    IntToStr(Default)});
}

void TPropertyList::AddBoolean(const std::string& Name, std::function<bool()> Get,
                               std::function<void(bool)> Set, bool Default) {
  FItems.emplace_back(TPropertyInfo{Name, pkBoolean,
                                    [Get = std::move(Get)] { return std::string(Get() ? "True" : "False"); },
                                    [Set = std::move(Set)](const std::string& V) {
                                      std::string T = Trim(V);
                                      if (SameText(T, "True"))
                                        Set(true);
                                      else if (SameText(T, "False"))
                                        Set(false);
                                      else
                                        throw EConvertError("not a Boolean");
                                    },
                                    Default ? "True" : "False"});
}

void TPropertyList::AddString(const std::string& Name, std::function<std::string()> Get,
                              std::function<void(const std::string&)> Set, const std::string& Default,
                              bool Secret) {
  // The default is quoted just as the getter quotes, or the comparison with it would never match.
  // Secret keeps the value out of the written text, but the setter still accepts one that is read.
  FItems.emplace_back(TPropertyInfo{Name, pkString,
                                    [Get = std::move(Get)] { return QuotePropertyString(Get()); },
                                    [Set = std::move(Set)](const std::string& V) {
                                      std::string S;
                                      if (!UnquotePropertyString(V, S)) throw EConvertError("not a string");
                                      Set(S);
                                    },
                                    QuotePropertyString(Default), Secret});
}

void TPropertyList::AddEnum(const std::string& Name, const std::vector<std::string>& Names,
                            std::function<int()> Get, std::function<void(int)> Set, int Default) {
  // An ordinal outside Names is shown as its number instead of indexing past the end. Names is
  // captured by value, since the closures outlive this call and perhaps the caller's vector.
  auto NameOf = [Names](int V) {
    return V >= 0 && V < static_cast<int>(Names.size()) ? Names[static_cast<size_t>(V)] : IntToStr(V);
  };
  FItems.emplace_back(TPropertyInfo{Name, pkEnum, [Get = std::move(Get), NameOf] { return NameOf(Get()); },
                                    [Names, Set = std::move(Set)](const std::string& V) {
                                      std::string T = Trim(V);
                                      for (size_t I = 0; I < Names.size(); ++I)
                                        if (SameText(Names[I], T)) {
                                          Set(static_cast<int>(I));
                                          return;
                                        }
                                      throw EConvertError("unknown value");
                                    },
                                    NameOf(Default)});
}

void TPropertyList::AddSet(const std::string& Name, const std::vector<std::string>& Names,
                           std::function<uint32_t()> Get, std::function<void(uint32_t)> Set,
                           uint32_t Default) {
  // Getter and default both list the names in bit order, so equal sets give equal text.
  FItems.emplace_back(TPropertyInfo{Name, pkSet,
                                    [Names, Get = std::move(Get)] { return JoinNames(Names, Get()); },
                                    [Names, Set = std::move(Set)](const std::string& V) {
                                      uint32_t Bits = 0;
                                      if (!ParseSet(Names, V, Bits)) throw EConvertError("not a set");
                                      Set(Bits);
                                    },
                                    JoinNames(Names, Default)});
}

// The entry keeps a pointer to Strings, which must therefore outlive this list and its copies.
void TPropertyList::AddStrings(const std::string& Name, TStrings& Strings) {
  TStrings* S = &Strings;
  FItems.emplace_back(TPropertyInfo{Name, pkStrings, [S] { return StringsText(*S); },
                                    [S](const std::string& V) {
                                      // Parsed into a separate list first, so malformed text
                                      // leaves the real one unchanged; a good list replaces the
                                      // old lines rather than adding to them.
                                      TStringList L;
                                      if (!ParseStrings(V, L)) throw EConvertError("not a list");
                                      S->Assign(L);
                                    },
                                    "()"});
}

void TPropertyList::AddDefined(const std::string& Name, std::function<void(TWriter&)> WriteData,
                               std::function<void(TReader&)> ReadData, std::function<bool()> HasData) {
  // The getter runs WriteData on a fresh TWriter and the setter runs ReadData on a TReader over
  // the trimmed text, so each call starts at the first value.
  FItems.emplace_back(TPropertyInfo{Name, pkDefined,
                                    [WriteData = std::move(WriteData)] {
                                      TWriter W;
                                      WriteData(W);
                                      return W.GetText();
                                    },
                                    [ReadData = std::move(ReadData)](const std::string& V) {
                                      TReader R(Trim(V));
                                      ReadData(R);
                                    },
                                    ""});
  // With Stored set, the writer asks it instead of comparing with the default; without HasData the
  // property is written every time.
  FItems.back().Stored = HasData ? std::move(HasData) : [] { return true; };
}

void TPropertyList::AddNested(const std::string& Prefix, const TPropertyList& Nested) {
  // Each entry is copied, so Nested keeps its own names. The prefix Font turns Size into
  // Font.Size, and the copied getter and setter still act on whatever the nested entry was bound
  // to.
  for (TPropertyInfo P : Nested.FItems) {
    P.Name = Prefix + "." + P.Name;
    FItems.push_back(std::move(P));
  }
}

// Applies to the entry added last, so it must directly follow the Add call it belongs to; after
// AddNested it reaches just the last nested entry.
void TPropertyList::SetStored(std::function<bool()> Stored) {
  if (!FItems.empty()) FItems.back().Stored = std::move(Stored);
}

// The first match wins, ignoring case. The pointer leads into the list's own storage, so use it
// before adding more entries.
const TPropertyInfo* TPropertyList::Find(const std::string& Name) const {
  for (const TPropertyInfo& P : FItems)
    if (SameText(P.Name, Name)) return &P;
  return nullptr;
}

// ---- TWriter / TReader -------------------------------------------------------

void TWriter::BeginValue() {
  // The separator is written ahead of a value, not after it, so no list ends in a stray comma.
  if (FNeedSeparator) FText += ", ";
  FNeedSeparator = true;
}

void TWriter::WriteBoolean(bool Value) {
  BeginValue();
  FText += Value ? "True" : "False";
}

void TWriter::WriteInteger(int64_t Value) {
  BeginValue();
  FText += IntToStr(Value);
}

void TWriter::WriteString(const std::string& Value) {
  BeginValue();
  FText += QuotePropertyString(Value);
}

void TWriter::WriteListBegin() {
  BeginValue();
  FText += "(";
  // The first item in a list takes no comma; writing 2 and 3 here gives "(2, 3)".
  FNeedSeparator = false;
}

void TWriter::WriteListEnd() {
  FText += ")";
  // The closed list counts as one value of the level around it, so whatever follows needs a comma
  // again.
  FNeedSeparator = true;
}

char TReader::Peek() {
  while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == ',' || FText[FPos] == '\t')) ++FPos;
  // The zero character marks the end of the text. Blanks and commas before the next value are
  // already consumed here, so the callers need no separator handling.
  return FPos < FText.size() ? FText[FPos] : '\0';
}

bool TReader::AtEnd() { return Peek() == '\0'; }

// Also true at the end of the text, so a loop that reads until EndOfList stops on a cut-off list,
// and ReadListEnd then throws.
bool TReader::EndOfList() {
  char C = Peek();
  return C == ')' || C == '\0';
}

void TReader::Expect(char C) {
  if (Peek() != C) throw EReadError("Invalid property value");
  ++FPos;
}

void TReader::ReadListBegin() { Expect('('); }

void TReader::ReadListEnd() { Expect(')'); }

// Returns a string with its quotes, which UnquotePropertyString expects, and other values bare.
// The text 12, "a b") yields 12, then "a b", and throws at the parenthesis, because lists are
// opened and closed by their own calls.
std::string TReader::NextToken() {
  char C = Peek();
  if (C == '\0' || C == '(' || C == ')') throw EReadError("Invalid property value");
  size_t Start = FPos;
  if (C == '"') {
    size_t J = FPos + 1;
    while (J < FText.size() && FText[J] != '"') J += FText[J] == '\\' ? 2U : 1U;
    // An escape at the very end can carry J past the size. FPos has not moved yet, so the reader
    // still stands at the opening quote.
    if (J >= FText.size()) throw EReadError("Invalid property value");
    FPos = J + 1;
  } else {
    while (FPos < FText.size() && std::string_view(" ,\t()\"").find(FText[FPos]) == std::string_view::npos)
      ++FPos;
  }
  return FText.substr(Start, FPos - Start);
}

bool TReader::ReadBoolean() {
  std::string T = NextToken();
  if (SameText(T, "True")) return true;
  if (SameText(T, "False")) return false;
  throw EReadError("Invalid property value");
}

int64_t TReader::ReadInteger() {
  int64_t V = 0;
  if (!TryStrToInt64(NextToken(), V)) throw EReadError("Invalid property value");
  return V;
}

std::string TReader::ReadString() {
  std::string S;
  if (!UnquotePropertyString(NextToken(), S)) throw EReadError("Invalid property value");
  return S;
}

void TReader::SkipValue() {
  // Counted rather than recursive: a stored file may nest lists without limit.
  int Depth = 0;
  // A plain value takes one pass and leaves Depth at 0. For (1, (2)) Depth runs 1, 2, 1, 0. A
  // stray closing parenthesis, or text that ends inside a list, reaches NextToken, which throws.
  do {
    char C = Peek();
    if (C == '(') {
      ++FPos;
      ++Depth;
    } else if (C == ')' && Depth > 0) {
      ++FPos;
      --Depth;
    } else {
      NextToken();
    }
  } while (Depth > 0);
}

// ---- streaming ---------------------------------------------------------------

std::string WritePublishedText(IPublishedProperties& Object, const std::string& ClassName) {
  TPropertyList List;
  Object.GetPublishedProperties(List);
  std::string R = "object " + ClassName + "\n";
  for (const TPropertyInfo& P : List.Items()) {
    // Tested before Get, so the value of a secret property is not even fetched.
    if (P.Secret) continue;
    std::string V = P.Get();
    // A Stored function decides alone when there is one; otherwise a value is written if its text
    // differs from the default's.
    bool Stored = P.Stored ? P.Stored() : V != P.Default;
    if (!Stored) continue;
    R += "  " + P.Name + ": " + KindName(P.Kind) + " = " + V + "\n";
  }
  return R + "end\n";
}

// Returns how many properties were set. Properties without a usable line keep their values, so
// defaults left out by the writer must already be in place in Object.
int ReadPublishedText(IPublishedProperties& Object, const std::string& Text) {
  TPropertyList List;
  Object.GetPublishedProperties(List);
  TStringList Lines;
  Lines.SetText(Text);
  int Count = 0;
  for (int I = 0; I < Lines.Count(); ++I) {
    const std::string& L = Lines[I];
    // In "  Width: Integer = 10" Colon is 7 and Eq is 16, so the kind lies between them and the
    // value starts at 19. Taking the first " = " leaves one inside a string value alone. Lines
    // such as end have neither mark and are passed over.
    size_t Colon = L.find(':'), Eq = L.find(" = ");
    if (Colon == std::string::npos || Eq == std::string::npos || Eq < Colon) continue;
    std::string Name = Trim(L.substr(0, Colon)), Kind = Trim(L.substr(Colon + 1, Eq - Colon - 1));
    const TPropertyInfo* P = List.Find(Name);
    // A property whose kind has changed is skipped here, before its setter sees text in another
    // format.
    if (P == nullptr || !SameText(Kind, KindName(P->Kind))) continue;
    try {
      P->Set(L.substr(Eq + 3));
      // Reached only when Set did not throw, so rejected values are not counted.
      ++Count;
    } catch (const Exception&) {
      // A value this version cannot use is skipped; the property keeps its value.
    }
  }
  return Count;
}

void ReadComponentText(TComponent& Component, const std::string& Text) {
  // A component that does not publish properties is left alone, without entering the loading
  // state.
  auto* Published = dynamic_cast<IPublishedProperties*>(&Component);
  if (Published == nullptr) return;
  Component.BeginLoading();
  try {
    ReadPublishedText(*Published, Text);
  } catch (...) {
    // BeginLoading needs its EndLoading on this path too, or the component would stay in the
    // loading state after the exception.
    Component.EndLoading();
    throw;
  }
  Component.EndLoading();
}
