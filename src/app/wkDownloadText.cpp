/*
 * Turns the numbers of a download into short texts and picks the URLs out of free text. The
 * formatters build on one another: a speed is rounded to whole bytes and goes through
 * FormatByteSize, which ends in Printf. Unknown values come back as an empty text or -1 instead of
 * an error. UrlsInText cuts its input into lines, trims them and lets IsDownloadUrl decide on each
 * one; no state is kept between calls.
 */
#include "app/wkDownloadText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

std::string Printf(const char* Format, double Value, const char* Unit) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof Buffer, Format, Value, Unit);
  return Buffer;
}

std::string LowerAscii(std::string S) {
  // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
  // may be, hence the cast.
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}

std::string TrimBlanks(const std::string& S) {
  const size_t B = S.find_first_not_of(" \t\r\n");
  if (B == std::string::npos) return "";
  const size_t E = S.find_last_not_of(" \t\r\n");
  return S.substr(B, E - B + 1);
}

}  // namespace

std::string FormatByteSize(int64_t Bytes) {
  if (Bytes < 0) return "";
  if (Bytes < 1024) return std::to_string(Bytes) + " B";
  static const char* const Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double Value = static_cast<double>(Bytes) / 1024.0;
  size_t Unit = 0;
  while (Value >= 1024.0 && Unit + 1 < std::size(Units)) {
    Value /= 1024.0;
    ++Unit;
  }
  // Three significant digits; a value that rounds up to the next unit moves there.
  if (Value >= 999.5 && Unit + 1 < std::size(Units)) {
    // 1000 KiB would take four digits, so 1024000 bytes read "0.98 MiB".
    Value /= 1024.0;
    ++Unit;
  }
  // The limits sit where rounding would add a digit: 9.994 reads "9.99", 9.996 reads "10.0" and
  // 99.96 reads "100".
  const char* Format = Value < 9.995 ? "%.2f %s" : Value < 99.95 ? "%.1f %s" : "%.0f %s";
  return Printf(Format, Value, Units[Unit]);
}

std::string FormatSpeed(double BytesPerSecond) {
  // The negated comparison refuses NaN as well.
  if (!(BytesPerSecond > 0) || !std::isfinite(BytesPerSecond)) return "";
  // Keeps the rounded value inside int64_t, which ends near 9.22e18.
  const double Capped = std::min(BytesPerSecond, 9.0e18);
  return FormatByteSize(static_cast<int64_t>(std::llround(Capped))) + "/s";
}

std::string FormatTimeLeft(int64_t Seconds) {
  if (Seconds < 0) return "";
  char Buffer[64];
  if (Seconds < 60) {
    std::snprintf(Buffer, sizeof Buffer, "%lld s", static_cast<long long>(Seconds));
  } else if (Seconds < 3600) {
    std::snprintf(Buffer, sizeof Buffer, "%lld min %02lld s", static_cast<long long>(Seconds / 60),
                  static_cast<long long>(Seconds % 60));
  } else if (Seconds < 86400) {
    std::snprintf(Buffer, sizeof Buffer, "%lld h %02lld min", static_cast<long long>(Seconds / 3600),
                  static_cast<long long>(Seconds % 3600 / 60));
  } else {
    // The rest below an hour is cut off: 273600 to 277199 seconds all read "3 d 4 h".
    std::snprintf(Buffer, sizeof Buffer, "%lld d %lld h", static_cast<long long>(Seconds / 86400),
                  static_cast<long long>(Seconds % 86400 / 3600));
  }
  return Buffer;
}

int PercentOf(int64_t Done, int64_t Total) {
  if (Total <= 0) return -1;
  if (Done <= 0) return 0;
  if (Done >= Total) return 100;
  // Never 100 before the last byte: a nearly complete file is not complete.
  const long double Share = static_cast<long double>(Done) * 100.0L / static_cast<long double>(Total);
  // 999 of 1000 gives 99.9, cut to 99. The limit also catches a share that rounds up to 100 with
  // huge sizes.
  return std::min(99, static_cast<int>(Share));
}

bool IsDownloadUrl(const std::string& Text) {
  const size_t Colon = Text.find("://");
  if (Colon == std::string::npos) return false;
  const std::string Scheme = LowerAscii(Text.substr(0, Colon));
  if (Scheme != "http" && Scheme != "https" && Scheme != "ftp") return false;
  for (char C : Text)
    if (static_cast<unsigned char>(C) <= 0x20 || C == 0x7F) return false;
  // A host must follow: not the path, query or fragment at once, and not only a
  // user name.
  const size_t Start = Colon + 3;
  const size_t End = Text.find_first_of("/?#", Start);
  std::string Authority = Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
  // The last @ ends the user part: "user@:80" leaves ":80", which names no host.
  const size_t At = Authority.rfind('@');
  if (At != std::string::npos) Authority.erase(0, At + 1);
  return !Authority.empty() && Authority[0] != ':';
}

std::vector<std::string> UrlsInText(const std::string& Text) {
  std::vector<std::string> Urls;
  std::set<std::string> Seen;
  size_t Pos = 0;
  while (Pos <= Text.size()) {
    size_t End = Text.find('\n', Pos);
    if (End == std::string::npos) End = Text.size();
    const std::string Line = TrimBlanks(Text.substr(Pos, End - Pos));
    if (IsDownloadUrl(Line) && Seen.insert(Line).second) Urls.push_back(Line);
    // Without a closing newline End is the text's size, so Pos lands one past it and the loop
    // ends.
    Pos = End + 1;
  }
  return Urls;
}
