// Text helpers of the system: searching backwards, splitting into items and words,
// quoting, and looking a name up in a list.
#pragma once
#include <string>
#include <vector>

#include "text/wkWUtils.h"

class TStrings;

// 1-based position of the last occurrence of Sub at or before position Count
// (-1: the whole text), ASCII case ignored; 0 if none.
int ReverseTextPos(const std::string& Sub, const std::string& Text, int Count = -1);
// Fills List with the items of Text between separators; control characters
// (1..8, 10..31) end an item and are dropped.
void SplitText(const std::string& Text, TStrings& List, char Separator);
void SplitText(const std::string& Text, TStrings& List, const TSysCharSet& Separators);
// Words: maximal runs of characters outside Delimiters. N is 1-based.
int WordCount(const std::string& Text, const TSysCharSet& Delimiters);
int WordPosition(int N, const std::string& Text, const TSysCharSet& Delimiters);
std::string ExtractWord(int N, const std::string& Text, const TSysCharSet& Delimiters);
// Text in quotes unless it already begins with OpenQuote or ends with CloseQuote.
std::string GetQuotedString(const std::string& Text);
std::string GetQuotedString(const std::string& Text, char OpenQuote, char CloseQuote);
// First index 0..HighIndex whose name equals Text (ASCII case ignored), or -1.
int IndexOfText(const std::string& Text, const char* const* Names, int HighIndex);
int IndexOfText(const std::string& Text, const std::vector<std::string>& Names);
