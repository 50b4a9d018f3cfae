// Host names with characters outside ASCII in their ASCII form: every such label
// becomes "xn--" and its Punycode (RFC 3492). The URL parser applies it whenever it
// builds a URL.
#pragma once
#include <string>

#include "framework/wkSysUtils.h"

class EwkIdnError : public Exception {
 public:
  using Exception::Exception;
};

// The messages (replaceable for localisation).
extern std::string SwkIdnOverflow;  // "Input value needs wider integers to translate"
extern std::string SwkIdnBadInput;  // "Bad input value for the IDN translator"
// "A label of the host name is longer than 63 characters"
extern std::string SwkIdnLabelTooLong;

class TwkIdnTranslator {
 public:
  TwkIdnTranslator() = delete;

  // Encodes every label of Host; the dots, empty labels included, stay where they
  // are, and the ideographic and fullwidth full stops (U+3002, U+FF0E, U+FF61)
  // become dots. A label with characters outside ASCII is folded to lower case
  // first; an ASCII label is left as written. Raises EwkIdnError when a label does
  // not fit the 32-bit arithmetic or its result is longer than 63 octets.
  static std::string EncodeDomain(const std::string& Host);
  // One label: unchanged when it is all ASCII, otherwise "xn--" and its Punycode.
  // The code points are those of the label's UTF-8 characters; a label that is not
  // valid UTF-8 is taken byte by byte (each byte its own code point, as Latin-1).
  // No case folding or other preparation is done.
  static std::string EncodeLabel(const std::string& Label);
};
