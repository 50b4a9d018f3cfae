// Runs one input through the content encodings and checks what must hold for any
// bytes: Base64, quoted-printable and UUencode each decode what they encoded back to
// the same bytes, at any line length, with and without line breaks (a long UUencode
// line without breaks is refused, as documented); and decoding any text in each
// method either gives bytes or raises the encoder's own error, never more bytes than
// the text can carry. The first byte picks the options, the second the line length.
// Shared by the fuzz target and the test that replays its corpus.
#pragma once
#include <cstdint>
#include <string>

#include "framework/wkClassesStreams.h"
#include "text/wkEncoder.h"

namespace wkfuzz {

inline std::string StreamText(TMemoryStream& S) {
  return S.GetSize() == 0
             ? std::string()
             : std::string(static_cast<const char*>(S.Memory()), static_cast<size_t>(S.GetSize()));
}

inline void FillStream(TMemoryStream& S, const std::string& Data) {
  if (!Data.empty()) S.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  S.SetPosition(0);
}

inline std::string RunCoder(TwkEncoder& E, const std::string& Data, bool Encode) {
  TMemoryStream Source, Target;
  FillStream(Source, Data);
  if (Encode)
    E.Encode(Source, Target);
  else
    E.Decode(Source, Target);
  return StreamText(Target);
}

inline std::string CheckEncoderRoundTrips(const std::string& Input) {
  const uint8_t Options = Input.size() > 0 ? static_cast<uint8_t>(Input[0]) : 0;
  const int Chars = Input.size() > 1 ? static_cast<uint8_t>(Input[1]) - 8 : 76;
  const std::string Data = Input.size() > 2 ? Input.substr(2) : std::string();
  const char* Names[] = {"", "quoted-printable", "Base64", "UUencode"};
  for (TwkEncodeMethod Method : {cmBase64, cmQuotedPrintable, cmUUEncode}) {
    TwkEncoder E;
    E.SetEncodeMethod(Method);
    E.SetCharsPerLine(Chars);
    E.SetSuppressCrlf((Options & 1) != 0);
    E.SetBatchSize(1 + (Options >> 1));  // small blocks split the text anywhere
    std::string Encoded;
    try {
      Encoded = RunCoder(E, Data, true);
    } catch (const EwkEncoderError& Error) {
      if (Method == cmUUEncode && E.GetSuppressCrlf() && Data.size() > 63) continue;
      return std::string(Names[Method]) + " encoding raised " + Error.Message();
    }
    std::string Decoded;
    try {
      Decoded = RunCoder(E, Encoded, false);
    } catch (const EwkEncoderError& Error) {
      return std::string(Names[Method]) + " cannot decode its own output: " + Error.Message();
    }
    if (Decoded != Data) return std::string(Names[Method]) + ": decode(encode(x)) != x";
  }
  return std::string();
}

inline std::string CheckEncoderDecodes(const std::string& Input) {
  const uint8_t Options = Input.size() > 0 ? static_cast<uint8_t>(Input[0]) : 0;
  const std::string Text = Input.size() > 1 ? Input.substr(1) : std::string();
  for (TwkEncodeMethod Method : {cmBase64, cmQuotedPrintable, cmUUEncode}) {
    TwkEncoder E;
    E.SetEncodeMethod(Method);
    E.SetErrorProcessing((Options & 1) ? epContinue : epStop);
    E.SetBatchSize(1 + (Options >> 1));
    std::string Decoded;
    try {
      Decoded = RunCoder(E, Text, false);
    } catch (const EwkEncoderError&) {
      if (Method != cmBase64 || E.GetErrorProcessing() != epStop) return "decoding raised where it may not";
      continue;
    }
    // Four characters carry three bytes; quoted-printable never grows either, but
    // each line break it reads may come out as CR LF.
    size_t Limit = Text.size() / 4 * 3 + 3;
    if (Method == cmQuotedPrintable) Limit = 2 * Text.size();
    if (Decoded.size() > Limit) return "decoding gave more bytes than the text carries";
  }
  return std::string();
}

inline std::string CheckEncoder(const std::string& Input) {
  if (std::string E = CheckEncoderRoundTrips(Input); !E.empty()) return E;
  return CheckEncoderDecodes(Input);
}

}  // namespace wkfuzz
