/*
 * Converts text to charset bytes and escapes them one by one, or runs the reverse through a small
 * state machine. The base class holds both loops and asks virtual hooks which bytes to escape and
 * how to map the rest. The two derived classes configure it in their constructors with a reserved
 * set and a rule for existing escapes, and the form variant also overrides the mapping hooks.
 * Their static helpers build a fresh encoder for each call.
 */
#include "text/wkPercentEncoder.h"

#include "text/wkTranslator.h"

namespace {

const char HexDigits[] = "0123456789ABCDEF";

bool IsHexByte(uint8_t B) { return HexDigitValue(static_cast<char>(B)) >= 0; }

std::string ReplaceBlanks(const std::string& Text) {
  std::string Result;
  Result.reserve(Text.size());
  for (char C : Text) {
    if (C == ' ')
      Result += "%20";
    else
      Result += C;
  }
  return Result;
}

}  // namespace

// ---- TwkPercentEncoder

void TwkPercentEncoder::SetReservedChars(const std::string& Value) {
  if (Value == FReservedChars) return;
  FReservedChars = Value;
  // The byte set is rebuilt lazily, at the next IsReservedByte call.
  FReservedValid = false;
}

bool TwkPercentEncoder::IsReservedByte(uint8_t B) {
  if (!FReservedValid) {
    // The reserved characters are plain ASCII: their bytes are the characters.
    FReservedBytes.reset();
    // Without the cast, a negative char would become a huge index and bitset::set would throw.
    for (char C : FReservedChars) FReservedBytes.set(static_cast<uint8_t>(C));
    FReservedValid = true;
  }
  // The range test leaves the space (32) alone, so an encoder that wants it escaped must list it
  // as reserved.
  return FReservedBytes.test(B) || B < 32 || B > 126;
}

uint8_t TwkPercentEncoder::MapDecodedChar(char C) { return static_cast<uint8_t>(C); }

char TwkPercentEncoder::MapEncodedChar(uint8_t B) { return static_cast<char>(B); }

std::string TwkPercentEncoder::EncodeBytes(const TwkByteArray& Bytes) {
  std::string Result;
  Result.reserve(Bytes.size());
  const size_t Count = Bytes.size();
  for (size_t i = 0; i < Count; ++i) {
    const uint8_t B = Bytes[i];
    // This test must come before the reserved one, because "%" may itself be reserved. With the
    // URL encoder's settings "%41" is copied, while the "%" of "100%" or of a final "%4" becomes
    // "%25".
    if (FKeepEscapes && B == '%' && i + 2 < Count && IsHexByte(Bytes[i + 1]) && IsHexByte(Bytes[i + 2])) {
      Result += '%';
      Result += static_cast<char>(Bytes[i + 1]);
      Result += static_cast<char>(Bytes[i + 2]);
      i += 2;
    } else if (IsReservedByte(B)) {
      Result += '%';
      Result += HexDigits[B >> 4];
      Result += HexDigits[B & 0x0F];
    } else {
      Result += MapEncodedChar(B);
    }
  }
  return Result;
}

std::string TwkPercentEncoder::EncodeString(const std::string& Text, const std::string& Charset) {
  const TwkByteArray Bytes = TwkTranslator::GetBytes(Text, Charset);
  if (Bytes.empty()) return {};
  return EncodeBytes(Bytes);
}

// A malformed escape is written as it stands ("%", "%4" at the end, "%4z"), so that
// decoding never loses characters of the text.
TwkByteArray TwkPercentEncoder::DecodeToBytes(const std::string& Text) {
  enum { dsNormal, dsPercent, dsDigit } State = dsNormal;
  TwkByteArray Result;
  if (Text.empty()) return Result;
  Result.reserve(Text.size());  // an escape never writes more bytes than it reads
  int High = 0;
  char HighChar = 0;
  for (char C : Text) {
    switch (State) {
      case dsNormal:
        if (C == '%')
          State = dsPercent;
        else
          Result.push_back(MapDecodedChar(C));
        break;
      case dsPercent:
        High = HexDigitValue(C);
        if (High >= 0) {
          // The digit is kept as written, so that a broken escape can be put back unchanged.
          HighChar = C;
          State = dsDigit;
        } else {
          Result.push_back('%');
          Result.push_back(static_cast<uint8_t>(C));
          State = dsNormal;
        }
        break;
      case dsDigit: {
        const int Low = HexDigitValue(C);
        if (Low >= 0) {
          // For "%C3" this gives 12 * 16 + 3 = 195.
          Result.push_back(static_cast<uint8_t>(High * 16 + Low));
        } else {
          Result.push_back('%');
          Result.push_back(static_cast<uint8_t>(HighChar));
          Result.push_back(static_cast<uint8_t>(C));
        }
        State = dsNormal;
        break;
      }
    }
  }
  // Text that ends inside an escape still owes its pending characters: "%" first, then the digit
  // if one was read.
  if (State != dsNormal) Result.push_back('%');
  if (State == dsDigit) Result.push_back(static_cast<uint8_t>(HighChar));
  return Result;
}

std::string TwkPercentEncoder::DecodeString(const std::string& Text, const std::string& Charset) {
  const TwkByteArray Bytes = DecodeToBytes(Text);
  if (Bytes.empty()) return {};
  return TwkTranslator::GetString(Bytes, Charset);
}

// ---- TwkUrlEncoder

TwkUrlEncoder::TwkUrlEncoder() {
  // "~" is unreserved (RFC 3986 2.3): escaping it changes the URL for servers
  // that compare paths as written, such as "/~user/" home folders.
  SetReservedChars(" <>\"#%{}|\\^[]`");
  SetKeepEscapes(true);
}

std::string TwkUrlEncoder::EncodeString(const std::string& Text, const std::string& Charset) {
  // The qualified call avoids recursing into this override; EncodeBytes and its hooks still
  // dispatch virtually.
  std::string Result = TwkPercentEncoder::EncodeString(Text, Charset);
  // A charset that cannot take the text still leaves a usable URL part.
  if (Result.empty() && !Text.empty()) Result = ReplaceBlanks(Trim(Text));
  return Result;
}

std::string TwkUrlEncoder::Encode(const std::string& Text, const std::string& Charset) {
  TwkUrlEncoder Encoder;
  return Encoder.EncodeString(Text, Charset);
}

// ---- TwkFormFieldEncoder

TwkFormFieldEncoder::TwkFormFieldEncoder() {
  // The space is left out on purpose: only unreserved bytes reach MapEncodedChar, which turns it
  // into "+".
  SetReservedChars("!\"#$%&'()+,/:;<=>?@[\\]^`{|}~");
  // Field text is taken literally, so "%41" is sent as "%2541" and decodes back to "%41".
  SetKeepEscapes(false);
}

uint8_t TwkFormFieldEncoder::MapDecodedChar(char C) {
  // Only a literal "+" passes through here; "%2B" is decoded from its digits, so "a+b%2Bc" gives
  // "a b+c".
  return C == '+' ? uint8_t(' ') : static_cast<uint8_t>(C);
}

char TwkFormFieldEncoder::MapEncodedChar(uint8_t B) { return B == ' ' ? '+' : static_cast<char>(B); }

std::string TwkFormFieldEncoder::Encode(const std::string& Text, const std::string& Charset) {
  TwkFormFieldEncoder Encoder;
  return Encoder.EncodeString(Text, Charset);
}

std::string TwkFormFieldEncoder::Decode(const std::string& Text, const std::string& Charset) {
  TwkFormFieldEncoder Encoder;
  return Encoder.DecodeString(Text, Charset);
}
