#include "text/wkIdnTranslator.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cwctype>
#include <cstdint>
#include <vector>

#include "framework/wkClassesStrings.h"

std::string SwkIdnOverflow = "Input value needs wider integers to translate";
std::string SwkIdnBadInput = "Bad input value for the IDN translator";
std::string SwkIdnLabelTooLong = "A label of the host name is longer than 63 characters";

namespace {

// Punycode parameters (RFC 3492, section 5).
constexpr int64_t Base = 36;
constexpr int64_t TMin = 1;
constexpr int64_t TMax = 26;
constexpr int64_t Skew = 38;
constexpr int64_t Damp = 700;
constexpr int64_t InitialBias = 72;
constexpr int64_t InitialN = 128;
// Deltas are limited to what a 32-bit signed integer holds, as the RFC's
// reference arithmetic does; anything larger is refused, not wrapped.
constexpr int64_t MaxInt = INT32_MAX;

// Decodes Text as strict UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF). False when it is not valid UTF-8.
bool DecodeUtf8(const std::string& Text, std::vector<uint32_t>& Points) {
  Points.clear();
  Points.reserve(Text.size());
  const size_t Count = Text.size();
  size_t i = 0;
  while (i < Count) {
    const uint8_t Lead = static_cast<uint8_t>(Text[i]);
    if (Lead < 0x80) {
      Points.push_back(Lead);
      ++i;
      continue;
    }
    size_t Trail;
    uint32_t Point;
    uint8_t Min = 0x80, Max = 0xBF;  // range of the first continuation byte
    if (Lead >= 0xC2 && Lead <= 0xDF) {
      Trail = 1;
      Point = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
      Trail = 2;
      Point = Lead & 0x0F;
      if (Lead == 0xE0) Min = 0xA0;
      if (Lead == 0xED) Max = 0x9F;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
      Trail = 3;
      Point = Lead & 0x07;
      if (Lead == 0xF0) Min = 0x90;
      if (Lead == 0xF4) Max = 0x8F;
    } else {
      return false;
    }
    if (Count - i <= Trail) return false;
    for (size_t t = 1; t <= Trail; ++t) {
      const uint8_t B = static_cast<uint8_t>(Text[i + t]);
      if (B < (t == 1 ? Min : 0x80) || B > (t == 1 ? Max : 0xBF)) return false;
      Point = (Point << 6) | (B & 0x3F);
    }
    Points.push_back(Point);
    i += Trail + 1;
  }
  return true;
}

std::vector<uint32_t> LabelCodePoints(const std::string& Label) {
  std::vector<uint32_t> Points;
  if (!DecodeUtf8(Label, Points)) {
    Points.assign(Label.size(), 0);
    for (size_t i = 0; i < Label.size(); ++i) Points[i] = static_cast<uint8_t>(Label[i]);
  }
  return Points;
}

char EncodeDigit(int64_t D) {
  if (D < 0 || D > 35) throw EwkIdnError(SwkIdnBadInput);
  return D < 26 ? static_cast<char>('a' + D) : static_cast<char>('0' + (D - 26));
}

int64_t Adapt(int64_t Delta, int64_t NumPoints, bool FirstTime) {
  Delta = FirstTime ? Delta / Damp : Delta / 2;
  Delta += Delta / NumPoints;
  int64_t K = 0;
  while (Delta > ((Base - TMin) * TMax) / 2) {
    Delta /= Base - TMin;
    K += Base;
  }
  return K + ((Base - TMin + 1) * Delta) / (Delta + Skew);
}

// The variable-length integer of one delta (RFC 3492, section 6.3).
void EmitDelta(int64_t Q, int64_t Bias, std::string& Output) {
  for (int64_t K = Base;; K += Base) {
    const int64_t T = K <= Bias ? TMin : (K >= Bias + TMax ? TMax : K - Bias);
    if (Q < T) break;
    Output += EncodeDigit(T + (Q - T) % (Base - T));
    Q = (Q - T) / (Base - T);
  }
  Output += EncodeDigit(Q);
}

// Counts marked positions below an index (a Fenwick tree).
class TPositionCounter {
 public:
  explicit TPositionCounter(size_t Size) : FTree(Size + 1, 0) {}
  void Mark(size_t Position) {
    for (size_t i = Position + 1; i < FTree.size(); i += i & (~i + 1)) ++FTree[i];
  }
  // Marked positions in [0, Position).
  int64_t Below(size_t Position) const {
    int64_t Sum = 0;
    for (size_t i = Position; i > 0; i -= i & (~i + 1)) Sum += FTree[i];
    return Sum;
  }

 private:
  std::vector<int64_t> FTree;
};

void CheckDelta(int64_t Delta) {
  if (Delta > MaxInt) throw EwkIdnError(SwkIdnOverflow);
}

}  // namespace

// The RFC's encoder scans the whole label once for every distinct code point,
// which is quadratic in the label's length. This one visits the non-basic code
// points in (value, position) order and counts the smaller code points between two
// of them with a Fenwick tree; the deltas, and so the output, are the same.
std::string TwkIdnTranslator::EncodeLabel(const std::string& Label) {
  const std::vector<uint32_t> Points = LabelCodePoints(Label);
  const size_t Length = Points.size();

  std::string Output = "xn--";
  std::vector<size_t> Extended;  // positions of the non-basic code points
  for (size_t i = 0; i < Length; ++i) {
    if (Points[i] < InitialN)
      Output += static_cast<char>(Points[i]);
    else
      Extended.push_back(i);
  }
  if (Extended.empty()) return Label;
  const int64_t BasicCount = static_cast<int64_t>(Length - Extended.size());
  if (BasicCount > 0) Output += '-';

  std::stable_sort(Extended.begin(), Extended.end(),
                   [&](size_t A, size_t B) { return Points[A] < Points[B]; });
  TPositionCounter Handled(Length);
  for (size_t i = 0; i < Length; ++i)
    if (Points[i] < InitialN) Handled.Mark(i);

  int64_t N = InitialN, Delta = 0, Bias = InitialBias, H = BasicCount;
  size_t Next = 0;
  while (Next < Extended.size()) {
    const int64_t M = Points[Extended[Next]];
    if (M - N > (MaxInt - Delta) / (H + 1)) throw EwkIdnError(SwkIdnOverflow);
    Delta += (M - N) * (H + 1);
    N = M;
    // Every occurrence of M, left to right: the delta grows by the handled code
    // points passed since the previous one.
    size_t Group = Next;
    size_t After = 0;  // the position just after the previous occurrence
    for (; Group < Extended.size() && Points[Extended[Group]] == M; ++Group) {
      const size_t Position = Extended[Group];
      Delta += Handled.Below(Position) - Handled.Below(After);
      CheckDelta(Delta);
      EmitDelta(Delta, Bias, Output);
      Bias = Adapt(Delta, H + 1, H == BasicCount);
      Delta = 0;
      ++H;
      After = Position + 1;
    }
    Delta += Handled.Below(Length) - Handled.Below(After);
    CheckDelta(Delta);
    for (size_t g = Next; g < Group; ++g) Handled.Mark(Extended[g]);
    Next = Group;
    // A delta past the limit here is caught by the next round's checks.
    ++Delta;
    ++N;
  }
  return Output;
}

namespace {

// Host names compare without regard to case, and the IDNA mapping (RFC 5895) folds
// a label to lower case before it is encoded: "B\u00DCCHER" and "b\u00FCcher"
// must name the same host, "xn--bcher-kva". The C library knows the case mapping of
// every script in its UTF-8 locale; without that locale only ASCII and Latin-1
// letters are folded.
uint32_t LowerCodePoint(uint32_t Point) {
  static const locale_t Utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (Utf8 != static_cast<locale_t>(nullptr)) return static_cast<uint32_t>(towlower_l(Point, Utf8));
  if ((Point >= 'A' && Point <= 'Z') || (Point >= 0xC0 && Point <= 0xDE && Point != 0xD7)) return Point + 32;
  return Point;
}

void AppendUtf8(std::string& Out, uint32_t Point) {
  if (Point < 0x80) {
    Out += static_cast<char>(Point);
  } else if (Point < 0x800) {
    Out += static_cast<char>(0xC0 | (Point >> 6));
    Out += static_cast<char>(0x80 | (Point & 0x3F));
  } else if (Point < 0x10000) {
    Out += static_cast<char>(0xE0 | (Point >> 12));
    Out += static_cast<char>(0x80 | ((Point >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Point & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Point >> 18));
    Out += static_cast<char>(0x80 | ((Point >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Point >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Point & 0x3F));
  }
}

// A label with characters outside ASCII in lower case, as UTF-8 (a label that was
// not UTF-8 has been read as Latin-1, and its folded code points are written as
// UTF-8, which EncodeLabel reads back as the same code points). An ASCII label is
// left as it is written.
std::string FoldLabel(const std::string& Label) {
  const std::vector<uint32_t> Points = LabelCodePoints(Label);
  if (std::all_of(Points.begin(), Points.end(), [](uint32_t P) { return P < InitialN; })) return Label;
  std::string Folded;
  Folded.reserve(Label.size());
  for (uint32_t P : Points) AppendUtf8(Folded, LowerCodePoint(P));
  return Folded;
}

// The length of the label separator at Host[I]: 1 for ".", 3 for the ideographic
// full stop U+3002 and the fullwidth and halfwidth full stops U+FF0E and U+FF61,
// which IDNA reads as dots too (RFC 3490 3.1); 0 elsewhere.
size_t DotAt(const std::string& Host, size_t I) {
  if (Host[I] == '.') return 1;
  if (I + 2 >= Host.size()) return 0;
  const std::string Three = Host.substr(I, 3);
  return Three == "\xE3\x80\x82" || Three == "\xEF\xBC\x8E" || Three == "\xEF\xBD\xA1" ? 3 : 0;
}

// A DNS label holds at most 63 octets (RFC 1035 2.3.4); a longer one can name no
// host, and a resolver would refuse it only after the download had started.
constexpr size_t MaxLabelLength = 63;

std::string EncodeHostLabel(const std::string& Label) {
  std::string Encoded = TwkIdnTranslator::EncodeLabel(FoldLabel(Label));
  if (Encoded.size() > MaxLabelLength) throw EwkIdnError(SwkIdnLabelTooLong);
  return Encoded;
}

}  // namespace

// Cut at the dots only: a general text splitter would also break at control bytes
// and drop them, which turns "a\tb" into the two labels of "a.b".
std::string TwkIdnTranslator::EncodeDomain(const std::string& Host) {
  std::string Result;
  size_t Start = 0;
  for (size_t I = 0; I < Host.size();) {
    const size_t Dot = DotAt(Host, I);
    if (Dot == 0) {
      ++I;
      continue;
    }
    Result += EncodeHostLabel(Host.substr(Start, I - Start));
    Result += '.';
    I += Dot;
    Start = I;
  }
  Result += EncodeHostLabel(Host.substr(Start));
  return Result;
}
