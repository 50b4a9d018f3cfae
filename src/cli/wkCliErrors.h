// What wkget says when a download goes wrong, and the exit code it returns for it.
// The components report each failure as their own text and a code (an HTTP status,
// a WinInet 12xxx code, a system error inside a stream's text); wkget keeps those
// texts out of sight where it knows the code, and says in one line what failed,
// for which URL, host, proxy or file, and why, in words a user can act on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/wkCliOptions.h"

// One error as the transfer reported it.
struct TwkCliTransferError {
  std::string Message;
  int32_t Code = 0;
};

// What a message can name besides the error itself.
struct TwkCliErrorContext {
  std::string URL;       // as shown to the user: without user name and password
  std::string Proxy;     // "host:port" of the proxy in use, "" for none
  bool HasUser = false;  // a server user name was given
  bool HasProxyUser = false;
  std::string LocalFile;  // the file the download writes
  int TimeOutMs = 0;      // --timeout
  bool ShowUrl = true;    // false: the URL names the host only, the text does not repeat it
};

struct TwkCliError {
  TwkCliExitCode Code = ecFailure;  // the class of the failure
  std::string Line;                 // one line, without "wkget: "
};

// wkget's words and class for one error of the transfer.
TwkCliError DescribeError(const TwkCliTransferError& Error, const TwkCliErrorContext& Context);
// Each distinct line once, in the order first reported (several ranges often fail
// alike).
std::vector<TwkCliError> DescribeErrors(const std::vector<TwkCliTransferError>& Errors,
                                        const TwkCliErrorContext& Context);
// The reason alone, for the line that waits for the next attempt: "503 Service
// Unavailable", "127.0.0.1:8080 reset the connection".
std::string ShortErrorReason(const TwkCliTransferError& Error, const TwkCliErrorContext& Context);
// The exit code of a failed download: the class of its last error that has one
// (the one that ended it), else ecFailure.
TwkCliExitCode FailureCode(const std::vector<TwkCliError>& Errors);

// The standard reason phrase of an HTTP status ("Not Found"), "" for one without.
std::string HttpReasonPhrase(int Status);
// The host (and the port when the URL names one) of a URL, for messages.
std::string UrlHostForMessage(const std::string& URL);
