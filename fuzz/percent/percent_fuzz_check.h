// Runs one input through the percent decoders and encoders and checks what must hold
// for any text: decoding replaces each "%" with two hexadecimal digits by its byte
// and writes a malformed escape as it stands; decoding what was encoded gives the
// bytes back; the URL encoder is idempotent, a server reads its output as it reads
// its input, and it holds no blank or control byte. Shared by the fuzz target and the test that
// replays its corpus.
#pragma once
#include <string>

#include "text/wkPercentEncoder.h"

namespace wkfuzz {

inline int PercentHex(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// How a server reads a URL: an escape is "%" and two hexadecimal digits, anything
// else is a character of its own (mapped, for form fields, "+" to a blank).
inline std::string ReferenceDecode(const std::string& Text, bool PlusIsBlank) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '%' && I + 2 < Text.size() && PercentHex(Text[I + 1]) >= 0 &&
        PercentHex(Text[I + 2]) >= 0) {
      Out += static_cast<char>(PercentHex(Text[I + 1]) * 16 + PercentHex(Text[I + 2]));
      I += 2;
    } else {
      Out += PlusIsBlank && Text[I] == '+' ? ' ' : Text[I];
    }
  }
  return Out;
}

// The decoders' own rule for malformed escapes: the character after a "%" belongs
// to the escape, and a broken escape is written as it stands, unmapped ("%%41" stays
// "%%41", "%+" stays "%+" in a form field).
inline std::string DecoderRule(const std::string& Text, bool PlusIsBlank) {
  std::string Out;
  size_t I = 0;
  while (I < Text.size()) {
    if (Text[I] != '%') {
      Out += PlusIsBlank && Text[I] == '+' ? ' ' : Text[I];
      ++I;
    } else if (I + 1 < Text.size() && PercentHex(Text[I + 1]) < 0) {
      Out += Text.substr(I, 2);
      I += 2;
    } else if (I + 2 < Text.size() && PercentHex(Text[I + 2]) >= 0) {
      Out += static_cast<char>(PercentHex(Text[I + 1]) * 16 + PercentHex(Text[I + 2]));
      I += 3;
    } else {
      Out += Text.substr(I, 3);  // "%4z", or "%4" / "%" at the end
      I += 3;
    }
  }
  return Out;
}

inline std::string AsText(const TwkByteArray& B) { return std::string(B.begin(), B.end()); }
inline TwkByteArray AsBytes(const std::string& S) { return TwkByteArray(S.begin(), S.end()); }
inline std::string UpToZero(const std::string& S) { return S.substr(0, S.find('\0')); }

inline std::string CheckPercentCoding(const std::string& Text) {
  // Decoding against the plain rule.
  TwkPercentEncoder Plain;
  if (AsText(Plain.DecodeToBytes(Text)) != DecoderRule(Text, false)) return "decoding differs from the rule";
  TwkFormFieldEncoder Form;
  if (AsText(Form.DecodeToBytes(Text)) != DecoderRule(Text, true))
    return "form decoding differs from the rule";

  // Encoding with "%" reserved and no kept escapes: the bytes come back.
  TwkPercentEncoder Escaping;
  Escaping.SetReservedChars("%");
  const std::string Escaped = Escaping.EncodeBytes(AsBytes(Text));
  if (AsText(Escaping.DecodeToBytes(Escaped)) != Text) return "decode(encode(x)) != x";
  const std::string FormText = TwkFormFieldEncoder::Encode(Text, "");
  if (FormText.find(' ') != std::string::npos) return "blank in a form field's encoding";
  if (TwkFormFieldEncoder::Decode(FormText, "") != UpToZero(Text)) return "form decode(encode(x)) != x";

  // The URL encoder keeps escapes: once is enough, and what it writes means the same.
  const std::string Url = TwkUrlEncoder::Encode(Text, "");
  if (TwkUrlEncoder::Encode(Url, "") != Url) return "URL encoding is not idempotent: " + Url;
  for (char C : Url)
    if (static_cast<unsigned char>(C) <= 32 || static_cast<unsigned char>(C) >= 127)
      return "blank or control byte in a URL encoding: " + Url;
  if (ReferenceDecode(Url, false) != ReferenceDecode(Text, false))
    return "URL encoding changes the meaning: " + Url;

  // Other charsets: no fault, whatever the bytes.
  for (const char* Charset : {"utf-8", "ISO-8859-5", "x-mac-cyrillic"}) {
    TwkUrlEncoder::Encode(Text, Charset);
    TwkFormFieldEncoder::Decode(Text, Charset);
    TwkFormFieldEncoder::Encode(Text, Charset);
  }
  return std::string();
}

}  // namespace wkfuzz
