// The texts the download list shows (sizes, speeds, times left) and the reading of
// URLs out of pasted or dropped text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// "0 B", "512 B", "1.5 KiB", "20.0 MiB", "3.25 GiB": three significant digits from
// KiB on; negative sizes read "".
std::string FormatByteSize(int64_t Bytes);
// FormatByteSize per second; "" for no speed (0 or less).
std::string FormatSpeed(double BytesPerSecond);
// "45 s", "3 min 05 s", "2 h 07 min", "3 d 4 h"; "" when unknown (negative).
std::string FormatTimeLeft(int64_t Seconds);
// Whole percent of Done in Total, 0 to 100 (a damaged plan may claim more than
// Total); -1 when Total is not known.
int PercentOf(int64_t Done, int64_t Total);

// Whether Text is a URL the downloader takes: http, https or ftp (case ignored),
// a host, no blanks or control characters.
bool IsDownloadUrl(const std::string& Text);
// The URLs in Text, one a line (blanks around a line ignored, other lines skipped),
// each once, in order.
std::vector<std::string> UrlsInText(const std::string& Text);
