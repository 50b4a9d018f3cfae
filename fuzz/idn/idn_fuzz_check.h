// Encodes one input as a host name and checks what must hold for any text: the dots
// (".", U+3002, U+FF0E, U+FF61) become the dots of the result, an all-ASCII label
// is unchanged, every other label is "xn--" and ASCII Punycode that decodes (with
// the RFC 3492 decoder below) back to the label's code points in lower case, and no
// label of the result is longer than 63 octets. Shared by the fuzz target and the test that replays its
// corpus.
#pragma once
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <string>
#include <vector>

#include "text/wkIdnTranslator.h"

namespace wkfuzz {

// The code points the translator takes a label for: strict UTF-8, or else each byte
// as its own code point.
inline std::vector<uint32_t> IdnCodePoints(const std::string& Label) {
  std::vector<uint32_t> Points;
  size_t I = 0;
  while (I < Label.size()) {
    const uint8_t B = static_cast<uint8_t>(Label[I]);
    // The continuation bytes the lead byte announces; 4 for a byte that leads none.
    const size_t Trail = B < 0x80                 ? 0
                         : B >= 0xC2 && B <= 0xDF ? 1
                         : B >= 0xE0 && B <= 0xEF ? 2
                         : B >= 0xF0 && B <= 0xF4 ? 3
                                                  : 4;
    if (Trail > 3 || I + Trail >= Label.size() + (Trail == 0 ? 1U : 0U)) break;
    uint32_t P = Trail == 0 ? B : B & (0x3Fu >> Trail);
    bool Ok = true;
    for (size_t T = 1; T <= Trail && Ok; ++T) {
      const uint8_t C = static_cast<uint8_t>(Label[I + T]);
      Ok = (C & 0xC0) == 0x80;
      P = (P << 6) | (C & 0x3F);
    }
    const uint32_t Min[] = {0, 0x80, 0x800, 0x10000};
    if (!Ok || P < Min[Trail] || P > 0x10FFFF || (P >= 0xD800 && P <= 0xDFFF)) break;
    Points.push_back(P);
    I += Trail + 1;
  }
  if (I == Label.size()) return Points;
  Points.clear();
  for (char C : Label) Points.push_back(static_cast<uint8_t>(C));
  return Points;
}

// RFC 3492, section 6.2; false for malformed input.
inline bool PunycodeDecode(const std::string& Input, std::vector<uint32_t>& Output) {
  const int64_t Base = 36, TMin = 1, TMax = 26, Skew = 38, Damp = 700;
  auto Adapt = [&](int64_t Delta, int64_t NumPoints, bool First) {
    Delta = First ? Delta / Damp : Delta / 2;
    Delta += Delta / NumPoints;
    int64_t K = 0;
    for (; Delta > ((Base - TMin) * TMax) / 2; K += Base) Delta /= Base - TMin;
    return K + (Base - TMin + 1) * Delta / (Delta + Skew);
  };
  Output.clear();
  const size_t Dash = Input.rfind('-');
  size_t In = 0;
  if (Dash != std::string::npos) {
    for (size_t J = 0; J < Dash; ++J) Output.push_back(static_cast<uint8_t>(Input[J]));
    In = Dash + 1;
  }
  int64_t N = 128, I = 0, Bias = 72;
  while (In < Input.size()) {
    const int64_t OldI = I;
    int64_t W = 1;
    for (int64_t K = Base;; K += Base) {
      if (In >= Input.size()) return false;
      const char C = Input[In++];
      const int64_t Digit = C >= 'a' && C <= 'z' ? C - 'a' : C >= '0' && C <= '9' ? C - '0' + 26 : -1;
      if (Digit < 0) return false;
      I += Digit * W;
      if (I > INT32_MAX) return false;
      const int64_t T = K <= Bias ? TMin : K >= Bias + TMax ? TMax : K - Bias;
      if (Digit < T) break;
      W *= Base - T;
      if (W > INT32_MAX) return false;
    }
    const int64_t Count = static_cast<int64_t>(Output.size()) + 1;
    Bias = Adapt(I - OldI, Count, OldI == 0);
    N += I / Count;
    I %= Count;
    if (N > 0x7FFFFFFF) return false;
    Output.insert(Output.begin() + I, static_cast<uint32_t>(N));
    ++I;
  }
  return true;
}

inline std::string CheckIdnLabel(const std::string& Label, const std::string& Encoded) {
  std::vector<uint32_t> Points = IdnCodePoints(Label);
  bool Ascii = true;
  for (uint32_t P : Points) Ascii = Ascii && P < 0x80;
  if (Encoded.size() > 63) return "a label longer than 63 octets: " + Encoded;
  if (Ascii) return Encoded == Label ? std::string() : "an ASCII label changed: " + Encoded;
  static const locale_t Utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (Utf8 != static_cast<locale_t>(nullptr))
    for (uint32_t& P : Points) P = static_cast<uint32_t>(towlower_l(P, Utf8));
  if (Encoded.compare(0, 4, "xn--") != 0) return "no xn-- prefix: " + Encoded;
  for (char C : Encoded)
    if (static_cast<unsigned char>(C) >= 0x80) return "non-ASCII output: " + Encoded;
  std::vector<uint32_t> Decoded;
  if (!PunycodeDecode(Encoded.substr(4), Decoded)) return "output does not decode: " + Encoded;
  if (Decoded != Points) return "output decodes to other code points: " + Encoded;
  return std::string();
}

inline std::string CheckIdnEncode(const std::string& Host) {
  std::string Encoded;
  try {
    Encoded = TwkIdnTranslator::EncodeDomain(Host);
  } catch (const EwkIdnError&) {
    return std::string();  // a label too long or past the 32-bit arithmetic: refused, as documented
  }
  // Label by label: the dots of the host are the dots of the result.
  std::string Dotted = Host;
  for (const char* Dot : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"})
    for (size_t P = Dotted.find(Dot); P != std::string::npos; P = Dotted.find(Dot, P + 1))
      Dotted.replace(P, 3, ".");
  size_t Start = 0, OutStart = 0;
  for (;;) {
    const size_t Dot = Dotted.find('.', Start), OutDot = Encoded.find('.', OutStart);
    if ((Dot == std::string::npos) != (OutDot == std::string::npos)) return "dots moved: " + Encoded;
    const std::string Label =
        Dotted.substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start);
    const std::string Out =
        Encoded.substr(OutStart, OutDot == std::string::npos ? std::string::npos : OutDot - OutStart);
    if (std::string E = CheckIdnLabel(Label, Out); !E.empty()) return E;
    if (Dot == std::string::npos) break;
    Start = Dot + 1;
    OutStart = OutDot + 1;
  }
  return std::string();
}

}  // namespace wkfuzz
