// A text preview of downloaded data: its first bytes as text, control characters
// replaced.
#pragma once
#include <cstdint>
#include <string>

class TStream;

// The bytes as text (cut at the first zero byte) with every character below 32
// other than tab, LF and CR replaced by ReplaceChar.
std::string GetTextPreview(const void* Data, int64_t Count, char ReplaceChar);
// The same for the first Count bytes of Stream (0 or more than its size: all);
// the stream's position is kept.
std::string GetStreamTextPreview(TStream& Stream, int64_t Count, char ReplaceChar);
