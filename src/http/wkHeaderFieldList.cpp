#include "http/wkHeaderFieldList.h"

#include <algorithm>
#include <cstring>

#include "text/wkUtilsText.h"

namespace {

bool InSet(const char* Set, char C) { return C != '\0' && std::strchr(Set, C) != nullptr; }

}  // namespace

bool TwkHeaderFieldList::IsQuoteChar(char C) const { return InSet(GetQuoteChars(), C); }
bool TwkHeaderFieldList::IsItemDelimiter(char C) const { return InSet(GetItemDelimiters(), C); }
bool TwkHeaderFieldList::IsSpaceChar(char C) const { return InSet(GetSpaceChars(), C); }

bool TwkHeaderFieldList::IsContinuationLine(const std::string& Line) {
  return !Line.empty() && (Line[0] == ' ' || Line[0] == '\t');
}

bool TwkHeaderFieldList::IsFieldLine(const std::string& Line, std::string& Name) {
  if (Line.empty() || IsContinuationLine(Line)) return false;
  size_t Colon = Line.find(':');
  // A line without a colon (the status line of a response) is no field.
  if (Colon == std::string::npos) return false;
  Name = LowerCase(Line.substr(0, Colon));
  return true;
}

int TwkHeaderFieldList::Parse(int StartIndex, TStrings* Lines) {
  FFieldNames.clear();
  FLines = Lines;
  int Count = Lines != nullptr ? Lines->Count() : 0;
  FHeaderStart = std::clamp(StartIndex, 0, Count);
  int I = FHeaderStart;
  for (; I < Count; ++I) {
    const std::string& Line = Lines->Get(I);
    if (Line.empty()) break;
    std::string Name;
    if (IsFieldLine(Line, Name)) FFieldNames.push_back({std::move(Name), I});
  }
  FHeaderEnd = I;
  return FHeaderEnd;
}

std::string TwkHeaderFieldList::GetFieldNameLower(int Index) const {
  if (Index < 0 || Index >= GetFieldCount()) return std::string();
  return FFieldNames[static_cast<size_t>(Index)].Name;
}

int TwkHeaderFieldList::GetFieldLine(int Index) const {
  if (Index < 0 || Index >= GetFieldCount() || FLines == nullptr) return -1;
  int Line = FFieldNames[static_cast<size_t>(Index)].Line;
  // The caller owns the lines and may have shortened them since Parse.
  return Line < FLines->Count() ? Line : -1;
}

int TwkHeaderFieldList::GetFieldIndex(const std::string& Name) const {
  for (size_t I = 0; I < FFieldNames.size(); ++I)
    if (SameText(FFieldNames[I].Name, Name)) return static_cast<int>(I);
  return -1;
}

std::string TwkHeaderFieldList::GetFieldName(int Index) const {
  int Line = GetFieldLine(Index);
  if (Line < 0) return std::string();
  return FLines->Get(Line).substr(0, FFieldNames[static_cast<size_t>(Index)].Name.size());
}

int TwkHeaderFieldList::GetFieldLastLine(int FieldIndex) const {
  int Line = GetFieldLine(FieldIndex);
  if (Line < 0) return -1;
  while (Line + 1 < FLines->Count() && IsContinuationLine(FLines->Get(Line + 1))) ++Line;
  return Line;
}

std::string TwkHeaderFieldList::GetRawFieldValue(int Index) const {
  int Line = GetFieldLine(Index);
  if (Line < 0) return std::string();
  const std::string& First = FLines->Get(Line);
  size_t Skip = FFieldNames[static_cast<size_t>(Index)].Name.size() + 1;
  std::string Result = Skip < First.size() ? First.substr(Skip) : std::string();
  if (!Result.empty() && (Result[0] == ' ' || Result[0] == '\t')) Result.erase(0, 1);
  // A fold and the blanks around it stand for one space (RFC 7230 3.2.4): joining
  // the pieces without one would run two words of the value together.
  for (int I = Line + 1; I < FLines->Count(); ++I) {
    const std::string& Next = FLines->Get(I);
    if (!IsContinuationLine(Next)) break;
    const size_t Start = Next.find_first_not_of(" \t");
    if (Start == std::string::npos) continue;
    const size_t End = Result.find_last_not_of(" \t");
    Result.resize(End == std::string::npos ? 0 : End + 1);
    if (!Result.empty()) Result += ' ';
    Result.append(Next, Start, std::string::npos);
  }
  return Result;
}

std::string TwkHeaderFieldList::GetFieldValue(int Index) const { return Trim(GetRawFieldValue(Index)); }

std::string TwkHeaderFieldList::GetFieldValue(const std::string& Name) const {
  return GetFieldValue(GetFieldIndex(Name));
}

// An item name counts only where an item can begin: at the start of the text or
// after a delimiter or white space. Matching anywhere would take "nonce" from a
// "cnonce" item or "name" from a "filename" item that comes first.
bool TwkHeaderFieldList::ItemNameStartsAt(const std::string& Source, size_t Pos) const {
  if (Pos == 0) return true;
  char Before = Source[Pos - 1];
  return IsItemDelimiter(Before) || IsSpaceChar(Before);
}

void TwkHeaderFieldList::FindFieldItem(const std::string& Source, const std::string& ItemName, int& Length,
                                       int& Position, std::string& Value) const {
  Length = 0;
  Position = 0;
  Value.clear();
  if (Source.empty()) return;
  size_t Start = 0;
  if (!ItemName.empty()) {
    const std::string Text = LowerCase(Source);
    const std::string Name = LowerCase(ItemName);
    bool Found = false;
    // The white space after one occurrence is scanned once: a later occurrence that
    // ends inside the same run (only possible for a name of blanks) reuses it.
    size_t ScannedTo = 0;
    bool ScannedIsEquals = false;
    for (size_t P = Text.find(Name); P != std::string::npos; P = Text.find(Name, P + 1)) {
      if (!ItemNameStartsAt(Text, P)) continue;
      size_t After = P + Name.size();
      if (After < ScannedTo) {
        if (!ScannedIsEquals) continue;
        After = ScannedTo;
      } else {
        while (After < Text.size() && IsSpaceChar(Text[After])) ++After;
        ScannedTo = After;
        ScannedIsEquals = After < Text.size() && Text[After] == '=';
        if (!ScannedIsEquals) continue;
      }
      Start = After + 1;
      Found = true;
      break;
    }
    if (!Found) return;
  }
  // The value ends after the quoted run that closes first, or before the first
  // delimiter outside quotes, or at the end of the text.
  size_t End = Start;
  char OpenQuote = '\0';
  for (; End < Source.size(); ++End) {
    char C = Source[End];
    if (OpenQuote != '\0') {
      if (C == OpenQuote) {
        ++End;
        break;
      }
    } else if (IsQuoteChar(C)) {
      OpenQuote = C;
    } else if (IsItemDelimiter(C)) {
      break;
    }
  }
  Value = Source.substr(Start, End - Start);
  Length = static_cast<int>(Value.size());
  Position = static_cast<int>(Start) + 1;
}

std::string TwkHeaderFieldList::GetFieldItem(const std::string& Source, const std::string& ItemName) const {
  int Length = 0, Position = 0;
  std::string Value;
  FindFieldItem(Source, ItemName, Length, Position, Value);
  Value = Trim(Value);
  if (Value.size() >= 2 && IsQuoteChar(Value.front()) && IsQuoteChar(Value.back()))
    Value = Value.substr(1, Value.size() - 2);
  return Value;
}

int TwkHeaderFieldList::AddLine(int Index, const std::string& Line, bool /*Fold*/) {
  if (Line.empty() || FLines == nullptr) return FHeaderEnd;
  int Count = FLines->Count();
  bool InSync = FHeaderEnd <= Count;
  Index = std::clamp(Index, 0, std::min(FHeaderEnd, Count));
  FLines->Insert(Index, Line);
  // Appending at the end of the header leaves every earlier line where it was, so
  // the index grows by the one line instead of being rebuilt; rebuilding on every
  // append would make writing a long header quadratic.
  if (InSync && Index == FHeaderEnd) {
    std::string Name;
    if (IsFieldLine(Line, Name)) FFieldNames.push_back({std::move(Name), Index});
    return ++FHeaderEnd;
  }
  return Parse(FHeaderStart, FLines);
}

void TwkHeaderFieldList::AddField(const std::string& Name, const std::string& Value) {
  if (Value.empty()) return;
  AddLine(FHeaderEnd, Name + ": " + Value, true);
}

void TwkHeaderFieldList::AddEmptyField(const std::string& Name) { AddLine(FHeaderEnd, Name + ":", true); }

void TwkHeaderFieldList::AddLines(const TStrings& Source) {
  for (int I = 0; I < Source.Count(); ++I)
    if (!Source.Get(I).empty()) AddLine(FHeaderEnd, Source.Get(I), true);
}

void TwkHeaderFieldList::InsertFieldItem(int FieldIndex, const std::string& ItemName, bool /*OnNewLine*/,
                                         const std::string& ItemValue) {
  int LastLine = GetFieldLastLine(FieldIndex);
  if (LastLine < 0) return;
  std::string Item = ItemName;
  if (!ItemName.empty() && ItemName.back() != '=') Item += '=';
  Item += Trim(ItemValue);
  std::string Line = FLines->Get(LastLine);
  std::string Trimmed = Trim(Line);
  if (!Trimmed.empty() && Trimmed.back() != ':' && Trimmed.back() != FItemDelimiter) Line += FItemDelimiter;
  Line += ' ';
  Line += Item;
  FLines->Put(LastLine, Line);
}

void TwkHeaderFieldList::AddFieldItem(const std::string& FieldName, const std::string& ItemName,
                                      const std::string& ItemValue) {
  if (Trim(ItemValue).empty()) return;
  InsertFieldItem(GetFieldIndex(FieldName), ItemName, false, ItemValue);
}

void TwkHeaderFieldList::AddQuotedFieldItem(const std::string& FieldName, const std::string& ItemName,
                                            const std::string& ItemValue) {
  InsertFieldItem(GetFieldIndex(FieldName), ItemName, false, GetQuotedString(ItemValue));
}
