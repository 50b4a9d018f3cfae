/*
 * Converts bytes between a source and a target stream as Base64, quoted-printable, UUencode or a
 * plain copy, whichever the encode method selects. Encode and Decode measure what lies between the
 * source's position and its end, do nothing when that is empty, and hand the count to one routine
 * per method. The text variants wrap this: they turn text into bytes of the chosen character set,
 * pass them through a memory stream and, when encoding, turn the result back into text. The codecs
 * collect output in a string that is flushed to the target, and report progress against the count
 * measured at the start.
 */
#include "text/wkEncoder.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "text/wkTranslator.h"

// The throws below read these texts when they happen, so a text assigned beforehand is the one the
// exception carries.
std::string SwkUnsupportedFormat = "Unsupported format.";
std::string SwkWrongSymbols = "Wrong symbols in source stream.";

namespace {

// The index of a character is its 6-bit value. The encoder reads the table directly and
// TBase64Decoding inverts it, so the order must not change.
const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char HexDigits[] = "0123456789ABCDEF";

// The longest line a UUencode length character can announce (its 6 bits).
constexpr int64_t UUMaxLineBytes = 63;

// 6-bit value of a Base64 character, -1 outside the alphabet.
struct TBase64Decoding {
  int Value[256];
  TBase64Decoding() {
    std::fill(std::begin(Value), std::end(Value), -1);
    // Built from the alphabet, so the two directions cannot drift apart. The cast keeps the index
    // from going negative where char is signed.
    for (int i = 0; i < 64; ++i) Value[static_cast<uint8_t>(Base64Alphabet[i])] = i;
  }
};
const TBase64Decoding Base64Decoding;

// Reads a stream in large pieces while the algorithms take it byte by byte.
class TByteReader {
 public:
  explicit TByteReader(TStream& Source) : FSource(Source), FBuffer(65536) {}
  // False at the end of the stream.
  bool Next(uint8_t& B) {
    // Both positions start at 0, so the first call already fills the buffer; later calls refill it
    // only once every byte was handed out.
    if (FPos == FLen && !Fill()) return false;
    B = FBuffer[FPos++];
    ++FConsumed;
    return true;
  }
  // Shows the next byte without counting it as consumed. It may refill the buffer, which loses
  // nothing as the old bytes are used up by then; so a CR and LF split over two reads are still
  // seen as a pair.
  bool Peek(uint8_t& B) {
    if (FPos == FLen && !Fill()) return false;
    B = FBuffer[FPos];
    return true;
  }
  int64_t Consumed() const { return FConsumed; }

 private:
  bool Fill() {
    // A negative result counts as the end; cast to size_t unclamped, it would become a huge
    // length.
    FLen = static_cast<size_t>(std::max<int64_t>(0, FSource.Read(FBuffer.data(), int64_t(FBuffer.size()))));
    FPos = 0;
    return FLen > 0;
  }
  TStream& FSource;
  std::vector<uint8_t> FBuffer;
  size_t FPos = 0;
  size_t FLen = 0;
  int64_t FConsumed = 0;
};

// Emptying Out after the write matters to the callers: each flush sends only new text, and the
// quoted-printable encoder relies on Out holding nothing but the current line.
void WriteText(TStream& Target, std::string& Out) {
  if (!Out.empty()) Target.WriteBuffer(Out.data(), int64_t(Out.size()));
  Out.clear();
}

TwkByteArray ReadAll(TStream& Source, int64_t Count) {
  TwkByteArray Data(static_cast<size_t>(Count));
  Source.ReadBuffer(Data.data(), Count);
  return Data;
}

// The mask lets callers pass a shifted group with higher bits still set. Zero becomes a backquote
// instead of a blank, which could get lost at a line end; 1 becomes '!' (33).
char UUChar(unsigned V) {
  V &= 0x3F;
  return V == 0 ? '`' : char(V + 32);
}

// The mask makes blank (32 - 32 = 0) and backquote (96 - 32 = 64, masked to 0) both zero.
// Characters outside the UUencode range are not rejected but wrap to some 6-bit value.
unsigned UUValue(uint8_t C) { return unsigned(C - 32) & 0x3F; }

int64_t Remaining(TStream& Source) { return Source.GetSize() - Source.GetPosition(); }

}  // namespace

TwkEncoder::TwkEncoder(TComponent* AOwner) : TComponent(AOwner) {}

// Stored values go through the setters, so their checks apply to loaded settings too. The
// callbacks capture this encoder, so they must not be called after it is destroyed.
void TwkEncoder::GetPublishedProperties(TPropertyList& List) {
  auto Always = [] { return true; };
  List.AddEnum(
      "EncodeMethod", {"cmNone", "cmQuotedPrintable", "cmBase64", "cmUUEncode", "cm8Bit"},
      [this] { return int(FEncodeMethod); },
      [this](int V) { SetEncodeMethod(static_cast<TwkEncodeMethod>(V)); }, cmBase64);
  List.SetStored(Always);
  // A stored number that is no int is skipped.
  List.AddInteger(
      "CharsPerLine", [this] { return int64_t(FCharsPerLine); },
      [this](int64_t V) {
        if (V >= INT_MIN && V <= INT_MAX) SetCharsPerLine(static_cast<int>(V));
      },
      76);
  List.SetStored(Always);
  List.AddBoolean(
      "SuppressCrlf", [this] { return FSuppressCrlf; }, [this](bool V) { SetSuppressCrlf(V); }, false);
  List.SetStored(Always);
  List.AddInteger(
      "BatchSize", [this] { return int64_t(FBatchSize); },
      [this](int64_t V) {
        // The range is tested before the cast, which could otherwise turn a large number into a
        // different valid one. Zero and negative numbers pass here and are dropped by
        // SetBatchSize.
        if (V >= INT_MIN && V <= INT_MAX) SetBatchSize(static_cast<int>(V));
      },
      8192);
  List.SetStored(Always);
  List.AddBoolean(
      "AllowESC", [this] { return FAllowESC; }, [this](bool V) { SetAllowESC(V); }, false);
  List.SetStored(Always);
  List.AddString(
      "CharSet", [this] { return FCharSet; }, [this](const std::string& V) { SetCharSet(V); });
  List.SetStored(Always);
  List.AddEnum(
      "ErrorProcessing", {"epStop", "epContinue"}, [this] { return int(FErrorProcessing); },
      [this](int V) { SetErrorProcessing(static_cast<TwkEncodeErrorProcessing>(V)); }, epStop);
  List.SetStored(Always);
}

void TwkEncoder::SetBatchSize(int Value) {
  // Other values leave the old size in place. Base64Decode reads blocks of this size, and a block
  // of 0 bytes would end its loop before anything was decoded.
  if (Value > 0) FBatchSize = Value;
}

void TwkEncoder::DoProgress(int64_t ATotal, int64_t AProceed) {
  // The event takes the two numbers the other way round: first the bytes done, then the total.
  if (OnProgress) OnProgress(this, AProceed, ATotal);
}

void TwkEncoder::RaiseUnsupported() {
  throw EwkEncoderError(SwkUnsupportedFormat, wkEncoderUnsupportedFormat);
}

int TwkEncoder::GetLineLength() const {
  // The sum V + 1 below is done in 64 bits, so a setting of INT_MAX does not overflow.
  int64_t V = FCharsPerLine > 0 ? FCharsPerLine : 76;
  switch (FEncodeMethod) {
    case cmQuotedPrintable:
      return int(std::clamp<int64_t>(V, 4, 132));
    case cmBase64: {
      if (V < 64) return 64;
      // 4 * round(V / 4 + 0.25) with halves to even, in integers: (V + 1) / 4.
      int64_t Q = (V + 1) / 4, R = (V + 1) % 4;
      // The result is a multiple of 4, so lines hold whole groups: 76 stays 76 (Q 19, R 1), 70
      // gives 72 (Q 17, R 3), 65 gives 64 (a half, Q 16 even) and 69 gives 72 (a half, Q 17 odd).
      if (R > 2 || (R == 2 && (Q & 1) != 0)) ++Q;
      // INT_MAX - 3 is itself a multiple of 4, so the cap keeps the groups whole.
      return int(std::min<int64_t>(4 * Q, INT_MAX - 3));
    }
    // UUEncode turns these characters into bytes by * 3 / 4: the upper limit 84 gives 63, 76 gives
    // 57 and the lower limit 3 gives 2, so its division by the line size never meets a zero.
    case cmUUEncode:
      // Longer lines would overflow the 6-bit length character and not decode.
      return int(std::clamp<int64_t>(V, 3, UUMaxLineBytes * 4 / 3));
    default:
      return int(V);
  }
}

void TwkEncoder::Encode(TStream& Source, TStream& Target) {
  int64_t N = Remaining(Source);
  // Empty input writes nothing and reports no progress; UUencode then has no closing line either.
  if (N <= 0) return;
  switch (FEncodeMethod) {
    case cmNone:
    case cm8Bit:
      CopyBytes(Source, Target, N);
      break;
    case cmBase64:
      Base64Encode(Source, Target, N);
      break;
    case cmQuotedPrintable:
      QuotedPrintableEncode(Source, Target, N);
      break;
    case cmUUEncode:
      UUEncode(Source, Target, N);
      break;
    default:
      RaiseUnsupported();
  }
}

void TwkEncoder::Decode(TStream& Source, TStream& Target) {
  int64_t N = Remaining(Source);
  if (N <= 0) return;
  switch (FEncodeMethod) {
    case cmNone:
    case cm8Bit:
      CopyBytes(Source, Target, N);
      break;
    case cmBase64:
      Base64Decode(Source, Target, N);
      break;
    case cmQuotedPrintable:
      QuotedPrintableDecode(Source, Target, N);
      break;
    case cmUUEncode:
      UUDecode(Source, Target, N);
      break;
    default:
      RaiseUnsupported();
  }
}

std::string TwkEncoder::EncodeText(const std::string& Text) {
  TwkByteArray Bytes = TwkTranslator::GetBytes(Text, FCharSet);
  TMemoryStream Source;
  if (!Bytes.empty()) Source.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
  // Writing left the position at the end, where Encode would find nothing remaining.
  Source.SetPosition(0);
  return EncodeToText(Source);
}

std::string TwkEncoder::EncodeToText(TStream& Source) {
  TMemoryStream Target;
  Encode(Source, Target);
  if (Target.GetSize() == 0) return std::string();
  return TwkTranslator::GetString(Target.Memory(), Target.GetSize(), FCharSet);
}

// The decoded bytes go to Target as they are, without a character set conversion, and Target is
// not rewound afterwards.
void TwkEncoder::DecodeText(const std::string& Text, TStream& Target) {
  TwkByteArray Bytes = TwkTranslator::GetBytes(Text, FCharSet);
  TMemoryStream Source;
  if (!Bytes.empty()) Source.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
  Source.SetPosition(0);
  Decode(Source, Target);
}

// Uses a fresh encoder, so apart from the method and the missing line breaks the defaults apply.
// With cmUUEncode, text of more than 63 bytes raises the unsupported format error.
std::string TwkEncoder::EncodeToString(const std::string& Text, TwkEncodeMethod Method) {
  TwkEncoder Encoder;
  Encoder.SetEncodeMethod(Method);
  Encoder.SetSuppressCrlf(true);
  return Encoder.EncodeText(Text);
}

// ---- copy ------------------------------------------------------------------------

void TwkEncoder::CopyBytes(TStream& Source, TStream& Target, int64_t Count) {
  DoProgress(Count, 0);
  Target.CopyFrom(Source, Count);
  DoProgress(Count, Count);
}

// ---- Base64 ------------------------------------------------------------------------

void TwkEncoder::Base64Encode(TStream& Source, TStream& Target, int64_t Count) {
  DoProgress(Count, 0);
  // The line length is a multiple of 4, so LineBytes is a multiple of 3 (76 characters, 57 bytes)
  // and padding can occur only at the very end.
  const int64_t LineBytes = FSuppressCrlf ? Count : int64_t(GetLineLength()) * 3 / 4;
  const TwkByteArray Data = ReadAll(Source, Count);

  const int64_t Lines = (Count + LineBytes - 1) / LineBytes;
  // The exact output length, with breaks between lines but none after the last: 100 bytes at 57
  // per line make 34 groups and 2 lines, so 136 + 2 = 138.
  const int64_t OutSize = (Count + 2) / 3 * 4 + (FSuppressCrlf ? 0 : (Lines - 1) * 2);
  std::string Out;
  Out.reserve(static_cast<size_t>(OutSize));

  // About a thousand progress reports over the output, in the second half of the
  // range (the first half stands for reading the input).
  const int64_t Step = OutSize / 1000, Half = Count / 2;
  int64_t K = 0;
  auto Put = [&](char C) {
    // Output under 1000 characters has Step 0 and skips these reports. For 30000 bytes on one
    // line, OutSize is 40000 and Step 40: the first report is 15001, the next, past 40 characters,
    // 15016.
    if (Step >= 1 && Step * K < int64_t(Out.size())) {
      int64_t Proceed = Half + Half * K / 1000 + 1;
      if (Proceed < Count) DoProgress(Count, Proceed);
      ++K;
    }
    Out.push_back(C);
  };

  for (int64_t LineStart = 0; LineStart < Count; LineStart += LineBytes) {
    if (LineStart > 0 && !FSuppressCrlf) {
      Put('\r');
      Put('\n');
    }
    const int64_t LineEnd = std::min(Count, LineStart + LineBytes);
    for (int64_t I = LineStart; I < LineEnd; I += 3) {
      const int64_t Left = LineEnd - I;
      // Three bytes form a 24-bit group, cut into four 6-bit values; missing bytes stay zero and
      // their characters become '='. The single byte 0x41 gives 16, 16 and two pads: "QQ==".
      uint32_t Group = uint32_t(Data[size_t(I)]) << 16;
      if (Left > 1) Group |= uint32_t(Data[size_t(I + 1)]) << 8;
      if (Left > 2) Group |= Data[size_t(I + 2)];
      Put(Base64Alphabet[(Group >> 18) & 0x3F]);
      Put(Base64Alphabet[(Group >> 12) & 0x3F]);
      Put(Left > 1 ? Base64Alphabet[(Group >> 6) & 0x3F] : '=');
      Put(Left > 2 ? Base64Alphabet[Group & 0x3F] : '=');
    }
  }
  WriteText(Target, Out);
  DoProgress(Count, Count);
}

void TwkEncoder::Base64Decode(TStream& Source, TStream& Target, int64_t Count) {
  DoProgress(Count, 0);
  // The flag is a member, so a stop in an earlier call would otherwise end this one before it read
  // anything.
  FStopped = false;
  const int64_t BlockSize = std::min<int64_t>(FBatchSize, Count);
  std::vector<uint8_t> Block(static_cast<size_t>(BlockSize));
  std::string Out;
  // Phase and Partial live outside the read loop because a group of four characters may be split
  // between two blocks.
  int Phase = 0;
  unsigned Partial = 0;
  int64_t ReadSoFar = 0;
  while (!FStopped) {
    const int64_t Got = Source.Read(Block.data(), BlockSize);
    if (Got <= 0) break;
    ReadSoFar += Got;
    for (int64_t I = 0; I < Got; ++I) {
      const uint8_t C = Block[size_t(I)];
      // Padding is skipped like a line break and does not end the decoding. For "QQ==" the second
      // character completes the byte 65, and the bits left in Partial are never written. A tab is
      // not skipped: it counts as a wrong symbol.
      if (C == '\r' || C == '\n' || C == ' ' || C == '=') continue;
      const int V = Base64Decoding.Value[C];
      if (V < 0) {
        // Throwing loses the bytes decoded from this block, while those of earlier blocks are
        // already in Target. With epContinue, decoding ends here too, but what came before the
        // symbol is still written below.
        if (FErrorProcessing == epStop) throw EwkEncoderError(SwkWrongSymbols, wkEncoderWrongSymbols);
        FStopped = true;
        break;
      }
      switch (Phase) {
        case 0:
          Partial = unsigned(V) << 2;
          break;
        case 1:
          Out.push_back(char(Partial | (unsigned(V) >> 4)));
          Partial = (unsigned(V) & 0x0F) << 4;
          break;
        case 2:
          Out.push_back(char(Partial | (unsigned(V) >> 2)));
          Partial = (unsigned(V) & 0x03) << 6;
          break;
        default:
          Out.push_back(char(Partial | unsigned(V)));
          break;
      }
      Phase = (Phase + 1) & 3;
    }
    WriteText(Target, Out);
    DoProgress(Count, ReadSoFar);
  }
}

// ---- quoted-printable ---------------------------------------------------------------

void TwkEncoder::QuotedPrintableEncode(TStream& Source, TStream& Target, int64_t Count) {
  DoProgress(Count, 0);
  const int L = GetLineLength();
  TByteReader Reader(Source);
  std::string Out;
  int I = 0;  // characters on the current line
  auto Escape = [&](uint8_t B) {
    Out.push_back('=');
    Out.push_back(HexDigits[B >> 4]);
    Out.push_back(HexDigits[B & 0x0F]);
    I += 3;
  };
  // Called at each break, soft or hard, so that Out restarts empty with each line, as
  // EscapeTrailingBlank needs.
  auto Progress = [&] {
    WriteText(Target, Out);
    DoProgress(Count, Reader.Consumed());
  };
  // A blank at the end of an encoded line is dropped by mail transports (RFC 2045,
  // rule 3), so the last one before a line break or the end of the text is escaped.
  // Out holds the current line since the last break, and no escape ends in a blank.
  auto EscapeTrailingBlank = [&] {
    if (!Out.empty() && Out.back() == ' ') {
      Out.pop_back();
      // Takes the blank off the count before Escape adds its three characters.
      --I;
      Escape(' ');
    }
  };
  for (;;) {
    if (!FSuppressCrlf && I > L - 6) {
      Out += "=\r\n";
      Progress();
      I = 0;
    }
    uint8_t B;
    if (!Reader.Next(B)) {
      EscapeTrailingBlank();
      Progress();
      break;
    }
    if (B == '\r') {
      uint8_t Following;
      if (Reader.Peek(Following) && Following == '\n') {
        Reader.Next(Following);
        EscapeTrailingBlank();
        // A CR LF of the source stays a real line break even when FSuppressCrlf is set; that flag
        // only turns off the soft breaks.
        Out += "\r\n";
        Progress();
        I = 0;
      } else {
        // A lone CR is not a line break: escaping it keeps the bytes intact.
        Escape(B);
      }
    } else if ((B >= 32 && B <= 60) || (B >= 62 && B <= 126)) {
      // All printable characters except "=" (61) pass unchanged. Tabs, a lone LF and bytes from
      // 127 up are escaped.
      Out.push_back(char(B));
      ++I;
    } else {
      Escape(B);
    }
  }
}

void TwkEncoder::QuotedPrintableDecode(TStream& Source, TStream& Target, int64_t Count) {
  DoProgress(Count, 0);
  TByteReader Reader(Source);
  std::string Out;
  bool SoftBreak = false;
  uint8_t B = 0;
  // B is always one byte ahead: read but not yet handled while Have is true.
  bool Have = Reader.Next(B);
  while (Have) {
    // The line breaks before the line: CR LF counts once, a lone CR or LF once each.
    int Breaks = 0;
    while (Have && (B == '\r' || B == '\n')) {
      uint8_t Following;
      if (B == '\r' && Reader.Peek(Following) && Following == '\n') Reader.Next(Following);
      ++Breaks;
      Have = Reader.Next(B);
    }
    // The break after a trailing "=" belongs to the encoding, not to the text: "a=", CR LF, "b"
    // gives "ab", while a second CR LF would be kept.
    if (SoftBreak && Breaks > 0) --Breaks;
    for (int K = 0; K < Breaks; ++K) Out += "\r\n";

    // The line itself. State: 0 normal, 1 after "=", 2 after "=" and one digit.
    int State = 0, High = 0;
    while (Have && B != '\r' && B != '\n') {
      if (State == 0) {
        if (B == '=')
          State = 1;
        else
          Out.push_back(char(B));
      } else {
        const int V = HexDigitValue(B);
        if (V < 0) {
          Out.push_back('=');
          Out.push_back(char(B));
          State = 0;
        } else if (State == 1) {
          High = V;
          State = 2;
        } else {
          // "=3D" arrives here with High 3 and V 13, which gives 61, the "=" itself.
          Out.push_back(char(High << 4 | V));
          State = 0;
        }
      }
      Have = Reader.Next(B);
    }
    // An escape still open at the line's end marks a soft break, whose first line break is dropped
    // on the next pass.
    SoftBreak = State != 0;
    WriteText(Target, Out);
    // The byte in B was read but belongs to the next pass, so it is not counted yet.
    DoProgress(Count, Reader.Consumed() - (Have ? 1 : 0));
  }
}

// ---- UUencode ------------------------------------------------------------------------

void TwkEncoder::UUEncode(TStream& Source, TStream& Target, int64_t Count) {
  // Without line breaks the whole input is one line, and its length character can
  // announce at most 63 bytes: a longer input would come out undecodable.
  if (FSuppressCrlf && Count > UUMaxLineBytes) RaiseUnsupported();
  DoProgress(Count, 0);
  const int64_t LineBytes = FSuppressCrlf ? Count : int64_t(GetLineLength()) * 3 / 4;
  const TwkByteArray Data = ReadAll(Source, Count);
  // One more than the number of full lines; the last holds the rest, which may be empty. At 57
  // bytes per line, 100 bytes give lines of 57 and 43, and 114 give 57, 57 and 0.
  const int64_t Lines = Count / LineBytes + 1;
  std::string Out;
  for (int64_t Line = 0; Line < Lines; ++Line) {
    const int64_t Start = Line * LineBytes;
    const int64_t Len = std::min(LineBytes, Count - Start);
    Out.push_back(UUChar(unsigned(Len)));
    for (int64_t I = Start; I < Start + Len; I += 3) {
      const int64_t Left = Start + Len - I;
      uint32_t Group = uint32_t(Data[size_t(I)]) << 16;
      if (Left > 1) Group |= uint32_t(Data[size_t(I + 1)]) << 8;
      if (Left > 2) Group |= Data[size_t(I + 2)];
      Out.push_back(UUChar(Group >> 18));
      Out.push_back(UUChar(Group >> 12));
      // A short last group is not padded; the length character tells the decoder how many bytes
      // are real.
      if (Left > 1) Out.push_back(UUChar(Group >> 6));
      if (Left > 2) Out.push_back(UUChar(Group));
    }
    if (!FSuppressCrlf) {
      if (Len == LineBytes) Out += "\r\n";
      // A full line got its break just above, a shorter last one gets it here. The line with a
      // zero length that follows is what makes UUDecode stop.
      if (Line == Lines - 1) {
        if (Len < LineBytes) Out += "\r\n";
        Out += "`\r\n";
      }
    }
    WriteText(Target, Out);
    DoProgress(Count, Start + Len);
  }
}

void TwkEncoder::UUDecode(TStream& Source, TStream& Target, int64_t Count) {
  DoProgress(Count, 0);
  const TwkByteArray Data = ReadAll(Source, Count);
  const size_t Size = Data.size();
  size_t P = 0;
  // Takes CR LF, a lone CR or a lone LF as one break, and nothing if there is none.
  auto SkipLineBreak = [&] {
    if (P < Size && Data[P] == '\r') ++P;
    if (P < Size && Data[P] == '\n') ++P;
  };

  static const char Begin[] = "begin";
  // A header line is optional. It cannot be confused with data from UUEncode, whose characters end
  // at the backquote (96), below the lower-case letters.
  if (Size >= 5 && std::equal(Begin, Begin + 5, Data.begin())) {
    while (P < Size && Data[P] != '\r' && Data[P] != '\n') ++P;
    SkipLineBreak();
  }

  std::string Out;
  std::vector<unsigned> Values;
  while (P < Size) {
    if (Data[P] == '\r' || Data[P] == '\n') {  // an empty line announces nothing
      SkipLineBreak();
      DoProgress(Count, int64_t(P));
      continue;
    }
    const unsigned L = UUValue(Data[P++]);
    DoProgress(Count, int64_t(P));
    // A zero length ends the data; whatever follows, such as an "end" line, is not looked at.
    if (L == 0) break;
    // 4 characters carry 3 bytes; the first C + 1 values cover every byte of L.
    const size_t Wanted = size_t(4 * L / 3) + 1;
    Values.clear();
    while (P < Size && Data[P] != '\r' && Data[P] != '\n') {
      // For L = 43, Wanted is 57 + 1 = 58: 14 groups of four and two more for the last byte.
      // Further characters on the line are passed over.
      if (Values.size() < Wanted) Values.push_back(UUValue(Data[P]));
      ++P;
      DoProgress(Count, int64_t(P));
    }
    std::string Line;
    size_t V = 0;
    for (; V + 4 <= Values.size(); V += 4) {
      Line.push_back(char(Values[V] << 2 | Values[V + 1] >> 4));
      Line.push_back(char((Values[V + 1] & 0x0F) << 4 | Values[V + 2] >> 2));
      Line.push_back(char((Values[V + 2] & 0x03) << 6 | Values[V + 3]));
    }
    const size_t Rest = Values.size() - V;
    // Two leftover values carry one byte and three carry two; a single one is too short for a byte
    // and is dropped.
    if (Rest >= 2) Line.push_back(char(Values[V] << 2 | Values[V + 1] >> 4));
    if (Rest == 3) Line.push_back(char((Values[V + 1] & 0x0F) << 4 | Values[V + 2] >> 2));
    // Cuts the filler bytes of the last group. A line with too few characters simply yields fewer
    // bytes than announced, without an error.
    if (Line.size() > L) Line.resize(L);
    Out += Line;
    SkipLineBreak();
    DoProgress(Count, int64_t(P));
  }
  // Target gets everything in one write after the last line, so nothing reaches it before the
  // whole input is decoded.
  WriteText(Target, Out);
}
