// Text on its way to a terminal. Much of what wkget prints comes from a server (a
// file name, a header value, an FTP reply inside an error message); raw control
// characters in it would let the server move the cursor, set the window title or
// paint a line of its own. Every message passes through TerminalText first.
#pragma once
#include <string>

// Text with every control character made visible: C0 characters other than line
// feed and tab, and DEL, as "\x1B"; C1 characters (U+0080 to U+009F) as "\u009B";
// bytes that are not part of valid UTF-8 as "\x9B". A CR LF pair (the line break of
// error lists) becomes a line feed. Printable UTF-8 stays as it is.
std::string TerminalText(const std::string& Text);
