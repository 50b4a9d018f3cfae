#include "text/wkTranslator.h"

#include "framework/wkClassesStreams.h"

int64_t TwkTranslator::GetByteCount(const std::string& Text, const std::string&) { return Text.size(); }
TwkByteArray TwkTranslator::GetBytes(const std::string& Text, const std::string&) { return TwkByteArray(Text.begin(), Text.end()); }
TwkByteArray TwkTranslator::GetBytes(const std::string& Text) { return TwkByteArray(Text.begin(), Text.end()); }
int64_t TwkTranslator::GetBytes(const std::string&, uint8_t*, const std::string&, int64_t) { return 0; }
std::string TwkTranslator::GetString(const TwkByteArray&, const std::string&) { return {}; }
std::string TwkTranslator::GetString(const TwkByteArray&, int64_t, int64_t, const std::string&) { return {}; }
std::string TwkTranslator::GetString(const void*, int64_t, const std::string&) { return {}; }
void TwkTranslator::TranslateTo(const std::string&, TStream&, TStream&) {}
std::string TwkTranslator::TranslateTo(const std::string&, const std::string& Text) { return Text; }
void TwkTranslator::TranslateFrom(const std::string&, TStream&, TStream&) {}
std::string TwkTranslator::TranslateFrom(const std::string&, const std::string& Text) { return Text; }
const TwkCharSetTable& TwkTranslator::GetCharSetTable(const std::string&) { static TwkCharSetTable T{}; return T; }
WideString TwkTranslator::StringToWide(const std::string&, unsigned) { return {}; }
std::string TwkTranslator::WideToString(const WideString&, unsigned) { return {}; }
std::string TwkTranslator::Utf8Encode(const WideString&) { return {}; }
WideString TwkTranslator::Utf8Decode(const std::string&) { return {}; }
int64_t TwkTranslator::UnicodeToUtf8(char*, int64_t, const char16_t*, int64_t) { return 0; }
int64_t TwkTranslator::Utf8ToUnicode(char16_t*, int64_t, const char*, int64_t) { return 0; }
