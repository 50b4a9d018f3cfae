/*
 * Searches, splits and quotes byte strings. Text positions are 1-based with 0 for none, while the
 * list lookups are 0-based with -1. The word functions take a run of delimiters as one gap,
 * whereas SplitText gives an empty item between two adjacent separators.
 */
#include "text/wkUtilsText.h"

#include <algorithm>

#include "framework/wkClassesStrings.h"
#include "framework/wkSysUtils.h"

namespace {

// The split and word functions treat codes 1..8 and 10..31 as control characters;
// the tab is an ordinary character there.
bool IsSplitControl(char C) {
  const unsigned char U = static_cast<unsigned char>(C);
  return U >= 1 && U <= 31 && U != 9;
}

// Length of the system-code-page (UTF-8) character that starts at Text[I], so that a
// multi-byte character is never taken apart.
size_t CharLength(const std::string& Text, size_t I) {
  const unsigned char Lead = static_cast<unsigned char>(Text[I]);
  size_t Len = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
  // Counts just the continuation bytes that are present and never returns less than 1, so a
  // cut-off character neither stalls the caller nor leads it past the end.
  size_t N = 1;
  while (N < Len && I + N < Text.size() && (static_cast<unsigned char>(Text[I + N]) & 0xC0) == 0x80) ++N;
  return N;
}

}  // namespace

int ReverseTextPos(const std::string& Sub, const std::string& Text, int Count) {
  if (Sub.empty() || Sub.size() > Text.size()) return 0;
  const std::string USub = UpperCase(Sub), UText = UpperCase(Text);
  // The last 1-based position where Sub still fits: 4 for "ab" in "xabab".
  int Start = static_cast<int>(Text.size() - Sub.size()) + 1;
  // Count limits where a match starts, not where it ends; 0 finds nothing.
  if (Count >= 0) Start = std::min(Start, Count);
  for (int P = Start; P >= 1; --P)
    if (UText.compare(static_cast<size_t>(P - 1), USub.size(), USub) == 0) return P;
  return 0;
}

void SplitText(const std::string& Text, TStrings& List, char Separator) {
  TSysCharSet Set;
  Set.set(static_cast<unsigned char>(Separator));
  SplitText(Text, List, Set);
}

void SplitText(const std::string& Text, TStrings& List, const TSysCharSet& Separators) {
  List.BeginUpdate();
  try {
    List.Clear();
    const size_t N = Text.size();
    auto IsSeparator = [&](size_t I) { return CharIsInSet(Text[I], Separators); };
    auto SkipControls = [&](size_t& I) {
      while (I < N && IsSplitControl(Text[I])) ++I;
    };
    size_t I = 0;
    // Text made up of control characters alone therefore gives no items.
    SkipControls(I);
    while (I < N) {
      const size_t Start = I;
      while (I < N && !IsSplitControl(Text[I]) && !IsSeparator(I)) I += CharLength(Text, I);
      // Empty when a separator stands at Start: "a,,b" gives "a", "" and "b".
      List.Add(Text.substr(Start, I - Start));
      SkipControls(I);
      // A control character has already ended the item, so "a\nb" gives two items without a
      // separator, and "a\r\n,b" also gives two.
      if (I < N && IsSeparator(I)) {
        const size_t Len = CharLength(Text, I);
        // The loop ends after a final separator, so the empty item behind it is added here: "a,"
        // gives "a" and "".
        if (I + Len == N) List.Add("");
        I += Len;
        SkipControls(I);
      }
    }
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

int WordCount(const std::string& Text, const TSysCharSet& Delimiters) {
  int Count = 0;
  for (size_t I = 0; I < Text.size(); ++I)
    if (!CharIsInSet(Text[I], Delimiters) && (I == 0 || CharIsInSet(Text[I - 1], Delimiters))) ++Count;
  return Count;
}

// Counts word starts by the same test as WordCount: a character outside Delimiters at the
// beginning or right after a delimiter. An N below 1 or above the number of words gives 0.
int WordPosition(int N, const std::string& Text, const TSysCharSet& Delimiters) {
  int Count = 0;
  for (size_t I = 0; I < Text.size(); ++I)
    if (!CharIsInSet(Text[I], Delimiters) && (I == 0 || CharIsInSet(Text[I - 1], Delimiters)))
      if (++Count == N) return static_cast<int>(I) + 1;
  return 0;
}

// Word 2 of "08:49:37" with ':' starts at position 4 and gives "49"; in "08::37" word 2 is "37".
std::string ExtractWord(int N, const std::string& Text, const TSysCharSet& Delimiters) {
  const int P = WordPosition(N, Text, Delimiters);
  if (P == 0) return {};
  const size_t Start = static_cast<size_t>(P - 1);
  size_t E = Start;
  while (E < Text.size() && !CharIsInSet(Text[E], Delimiters)) ++E;
  return Text.substr(Start, E - Start);
}

std::string GetQuotedString(const std::string& Text) { return GetQuotedString(Text, '"', '"'); }

std::string GetQuotedString(const std::string& Text, char OpenQuote, char CloseQuote) {
  // The empty test must come first, since front and back need a character; empty text becomes a
  // bare pair of quotes.
  if (Text.empty() || (Text.front() != OpenQuote && Text.back() != CloseQuote))
    return OpenQuote + Text + CloseQuote;
  return Text;
}

// HighIndex is inclusive, so Names must hold HighIndex + 1 entries.
int IndexOfText(const std::string& Text, const char* const* Names, int HighIndex) {
  for (int I = 0; I <= HighIndex; ++I)
    if (SameText(Text, Names[I])) return I;
  return -1;
}

int IndexOfText(const std::string& Text, const std::vector<std::string>& Names) {
  for (size_t I = 0; I < Names.size(); ++I)
    if (SameText(Text, Names[I])) return static_cast<int>(I);
  return -1;
}
