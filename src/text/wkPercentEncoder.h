// Percent encoding ("%" and two hexadecimal digits) of URL parts and form fields.
// The URL parser escapes paths, queries and anchors with TwkUrlEncoder; request
// bodies escape and unescape form fields with TwkFormFieldEncoder. Texts become
// bytes in a named charset first (TwkTranslator), so "é" in "utf-8" is %C3%A9.
#pragma once
#include <bitset>
#include <string>

#include "framework/wkSysUtils.h"
#include "framework/wkTypes.h"

class TwkPercentEncoder : public TObject {
 public:
  TwkPercentEncoder() = default;

  // True for a reserved byte, and for every byte below 32 or above 126.
  virtual bool IsReservedByte(uint8_t B);
  // Applied to every character outside an escape while decoding.
  virtual uint8_t MapDecodedChar(char C);
  // Applied to every byte written without escaping while encoding.
  virtual char MapEncodedChar(uint8_t B);
  virtual TwkByteArray DecodeToBytes(const std::string& Text);
  virtual std::string EncodeBytes(const TwkByteArray& Bytes);
  virtual std::string EncodeString(const std::string& Text, const std::string& Charset);
  virtual std::string DecodeString(const std::string& Text, const std::string& Charset);

  // With KeepEscapes a "%" followed by two hexadecimal digits is copied as it is,
  // so text that is already escaped is not escaped twice.
  bool GetKeepEscapes() const { return FKeepEscapes; }
  void SetKeepEscapes(bool Value) { FKeepEscapes = Value; }
  // The characters that are always escaped.
  const std::string& GetReservedChars() const { return FReservedChars; }
  void SetReservedChars(const std::string& Value);

 private:
  bool FKeepEscapes = false;
  // ReservedChars as a set of bytes, built on first use.
  bool FReservedValid = false;
  std::bitset<256> FReservedBytes;
  std::string FReservedChars;
};

// Escapes what may not stand in a URL path, query or anchor; keeps existing escapes.
class TwkUrlEncoder : public TwkPercentEncoder {
 public:
  TwkUrlEncoder();
  std::string EncodeString(const std::string& Text, const std::string& Charset) override;

  static std::string Encode(const std::string& Text, const std::string& Charset);
};

// application/x-www-form-urlencoded fields: every punctuation character except
// "-", ".", "*" and "_" is escaped, a space is written as "+".
class TwkFormFieldEncoder : public TwkPercentEncoder {
 public:
  TwkFormFieldEncoder();
  uint8_t MapDecodedChar(char C) override;
  char MapEncodedChar(uint8_t B) override;

  static std::string Encode(const std::string& Text, const std::string& Charset);
  static std::string Decode(const std::string& Text, const std::string& Charset);
};
