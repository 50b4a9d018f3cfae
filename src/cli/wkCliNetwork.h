// What the network options of wkget make of a transfer: the speed limit, the
// cookies (a Netscape cookie file in, another out), the User-Agent and Referer, the
// address family, the connection time-out and the trace; and the login a netrc
// file holds for a host.
#pragma once
#include <string>

#include "cli/wkCliOptions.h"
#include "cli/wkCliProxy.h"
#include "cli/wkCliTransfer.h"

// Sets the network options' part of S (a cookie jar, loaded from --load-cookies,
// when either cookie option is given). False with a message when the cookie file
// cannot be read.
bool ApplyNetworkOptions(const TwkCliOptions& O, TwkCliTransferSettings& S, std::string& Error);
// Writes the cookies of S to --save-cookies, if given. False with a message when
// the file cannot be written.
bool SaveNetworkCookies(const TwkCliOptions& O, const TwkCliTransferSettings& S, std::string& Error);

// The netrc file the options name: --netrc-file, or with --netrc the file ~/.netrc
// ($HOME from GetEnv); "" for none.
std::string NetrcPathFor(const TwkCliOptions& O, const TwkCliGetEnv& GetEnv);
// The login of Host in the netrc file Path: the first "machine" entry for Host
// (case-insensitive), else the "default" entry; with a User, only an entry for that
// login. Found is false when no entry fits. False with a message when the file
// cannot be read or is not a netrc file.
bool ReadNetrcLogin(const std::string& Path, const std::string& Host, const std::string& User, bool& Found,
                    std::string& Login, std::string& Password, std::string& Error);

// The host of URL (without brackets for an IPv6 address) and whether the URL
// carries user information (a user name, perhaps a password).
void UrlHostAndUser(const std::string& URL, std::string& Host, bool& HasUserInfo);

// "attempt 2/5 in 5 s: 503 Service Unavailable": the line shown while a pause
// before another attempt runs.
std::string RetryLine(int Attempt, int Of, int DelayMs, const std::string& Reason);
