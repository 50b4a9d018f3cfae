// Passwords for the server and the proxy, which never need to appear on the command
// line (where every user of the machine can read them): the first line of a file,
// or an answer typed on the terminal without echo.
#pragma once
#include <string>

#include "cli/wkCliOptions.h"

extern const char* const kPromptInterrupted;  // "interrupted"

// The first line of Path, without its line end. False with a message when the file
// cannot be read. Warning is set when others than the owner may read the file.
bool ReadPasswordFile(const std::string& Path, std::string& Password, std::string& Error,
                      std::string& Warning);
// Writes Prompt to the terminal TtyPath and reads one line with echo off (echo is
// restored, also when reading fails). False with a message when there is no
// terminal or the input ends, and with kPromptInterrupted after Ctrl-C or SIGTERM.
bool AskPassword(const std::string& Prompt, std::string& Password, std::string& Error,
                 const std::string& TtyPath = "/dev/tty");

// The server password the options call for, if any: from --password-file, else asked
// on the terminal TtyPath. Needed is false when no password is wanted. False with a
// message when one is wanted without a user name or cannot be had; Warning is set
// when the password file is readable by others.
bool ReadServerPassword(const TwkCliOptions& Options, const std::string& TtyPath, bool& Needed,
                        std::string& Password, std::string& Error, std::string& Warning);

// A password written into a URL or a --proxy value is read from the arguments like
// any other text, and every user of the machine can read the arguments of a process
// (ps, /proc/PID/cmdline). Once they are copied, the password's bytes in the
// process's own argument memory are overwritten with '*' (the URLs and the proxy
// that Options names; Argv is main's). The copy in Options stays as it is.
void HidePasswordsInArguments(int Argc, char** Argv, const TwkCliOptions& Options);
// Where the password of a URL or proxy value lies: [Start, End) of the text between
// "user:" and "@" in its authority; false when it has none.
bool PasswordSpan(const std::string& Value, size_t& Start, size_t& End);
