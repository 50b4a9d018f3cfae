// Transfer encodings of streams and texts: Base64, quoted-printable, UUencode and an
// unchanged copy, with progress reports. Basic authorization sends its credentials
// through it, NTLM and Negotiate their tokens (Base64 both ways).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "framework/wkClasses.h"
#include "framework/wkPropertyStream.h"

// A fixed underlying type, so that a stored value outside the list is still a value
// (and is refused as an unsupported format).
enum TwkEncodeMethod : uint8_t { cmNone, cmQuotedPrintable, cmBase64, cmUUEncode, cm8Bit };

// What Base64 decoding does with a byte outside the alphabet.
enum TwkEncodeErrorProcessing : uint8_t { epStop, epContinue };

// Sender, bytes processed so far, bytes to process in all.
using TwkProgressEvent = std::function<void(TObject* Sender, int64_t ABytesProceed, int64_t ATotalBytes)>;

class EwkEncoderError : public Exception {
 public:
  EwkEncoderError(std::string Message, int Code) : Exception(std::move(Message)), ErrorCode(Code) {}
  int ErrorCode;
};

// Error codes of EwkEncoderError.
constexpr int wkEncoderUnsupportedFormat = -1;  // "Unsupported format."
constexpr int wkEncoderWrongSymbols = -2;       // "Wrong symbols in source stream."

// The messages (replaceable for localisation).
extern std::string SwkUnsupportedFormat;
extern std::string SwkWrongSymbols;

class TwkEncoder : public TComponent, public IPublishedProperties {
 public:
  explicit TwkEncoder(TComponent* AOwner = nullptr);

  // Every setting, each written whether or not it holds its default.
  void GetPublishedProperties(TPropertyList& List) override;

  // Encode the bytes from Source's position to its end and append the result to
  // Target; nothing at all happens (no progress either) when no bytes remain.
  void Encode(TStream& Source, TStream& Target);
  // The reverse, with the same rule.
  void Decode(TStream& Source, TStream& Target);

  // Text -> bytes in CharSet -> encoded -> text in CharSet.
  std::string EncodeText(const std::string& Text);
  // Encodes a stream's remaining bytes and returns them as text from CharSet.
  std::string EncodeToText(TStream& Source);
  // Converts Text to bytes in CharSet and decodes them into Target.
  void DecodeText(const std::string& Text, TStream& Target);

  // A temporary encoder with Method and no line breaks encodes Text (Basic
  // authorization uses cmBase64).
  static std::string EncodeToString(const std::string& Text, TwkEncodeMethod Method);

  TwkEncodeMethod GetEncodeMethod() const { return FEncodeMethod; }
  void SetEncodeMethod(TwkEncodeMethod Value) { FEncodeMethod = Value; }
  int GetCharsPerLine() const { return FCharsPerLine; }
  void SetCharsPerLine(int Value) { FCharsPerLine = Value; }
  bool GetSuppressCrlf() const { return FSuppressCrlf; }
  void SetSuppressCrlf(bool Value) { FSuppressCrlf = Value; }
  int GetBatchSize() const { return FBatchSize; }
  // A block size of 0 or less would read nothing; it is ignored.
  void SetBatchSize(int Value);
  bool GetAllowESC() const { return FAllowESC; }
  void SetAllowESC(bool Value) { FAllowESC = Value; }
  const std::string& GetCharSet() const { return FCharSet; }
  void SetCharSet(const std::string& Value) { FCharSet = Value; }
  TwkEncodeErrorProcessing GetErrorProcessing() const { return FErrorProcessing; }
  void SetErrorProcessing(TwkEncodeErrorProcessing Value) { FErrorProcessing = Value; }

  TwkProgressEvent OnProgress;

  // The line length the current method actually uses (CharsPerLine adjusted).
  int GetLineLength() const;

 protected:
  // Raises OnProgress (Sender, AProceed, ATotal) when a handler is assigned.
  virtual void DoProgress(int64_t ATotal, int64_t AProceed);

 private:
  void CopyBytes(TStream& Source, TStream& Target, int64_t Count);
  void Base64Encode(TStream& Source, TStream& Target, int64_t Count);
  void Base64Decode(TStream& Source, TStream& Target, int64_t Count);
  void QuotedPrintableEncode(TStream& Source, TStream& Target, int64_t Count);
  void QuotedPrintableDecode(TStream& Source, TStream& Target, int64_t Count);
  void UUEncode(TStream& Source, TStream& Target, int64_t Count);
  void UUDecode(TStream& Source, TStream& Target, int64_t Count);
  [[noreturn]] static void RaiseUnsupported();

  TwkEncodeMethod FEncodeMethod = cmBase64;
  int FCharsPerLine = 76;
  bool FSuppressCrlf = false;
  int FBatchSize = 8192;
  bool FAllowESC = false;
  std::string FCharSet;
  TwkEncodeErrorProcessing FErrorProcessing = epStop;
  bool FStopped = false;
};
