#include <gtest/gtest.h>

#include "cli/wkCliTerminalText.h"

// What a server could send inside a name, a header value or a reply, and what the
// terminal is shown instead.
TEST(CliTerminalText, ControlCharactersBecomeVisible) {
  struct TCase {
    std::string In, Out;
  } Cases[] = {
      {"plain text, 100% fine", "plain text, 100% fine"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab"},
      {"error one\r\nerror two\r\n", "error one\nerror two\n"},
      {"\x1b]0;owned\x07title", "\\x1B]0;owned\\x07title"},
      {"\x1b[2J\x1b[1;1Hwkget: saved", "\\x1B[2J\\x1B[1;1Hwkget: saved"},
      {"over\rwrite", "over\\x0Dwrite"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"back\bspace del\x7f", "back\\x08space del\\x7F"},
      // C1 controls: the UTF-8 form of U+009B (CSI) and U+0085, and raw bytes.
      {"\xc2\x9b"
       "2J",
       "\\u009B2J"},
      {"\xc2\x85", "\\u0085"},
      {"\x9b"
       "2J \x90",
       "\\x9B2J \\x90"},
      // Printable UTF-8 stays, right up to the first character after C1.
      {"\xc2\xa0 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\xc2\xa0 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // Bytes that are no valid UTF-8: cut sequences, overlong forms, surrogates.
      {"\xe2\x82", "\\xE2\\x82"},
      {"\xc3(", "\\xC3("},
      {"\xc0\x9b", "\\xC0\\x9B"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"\xff\xfe", "\\xFF\\xFE"},
      // A cut sequence cannot swallow the escape after it.
      {"\xe2\x82\x1b[2J", "\\xE2\\x82\\x1B[2J"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(TerminalText(C.In), C.Out) << C.Out;
}
