// The command line of wkget: GNU-style options (long names with "=" or a separate
// value, unambiguous abbreviations of long names, bundled short options, "--" to end
// the options, options and the URL in any order), their checks, the help and
// version texts, and the program's exit codes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/wkCliChecksum.h"

// What the program returns to its caller.
// A failed download returns the class of the failure that ended it, so that a
// script can tell a missing file from a network or a login problem. The numbers
// are kept from one version to the next.
enum TwkCliExitCode : int {
  ecSuccess = 0,        // the file is complete
  ecFailure = 1,        // the download failed otherwise; the state is kept for the next run
  ecUsage = 2,          // the command line (or a password source, or the config file) was wrong
  ecWarnings = 3,       // the file is complete, but errors were reported on the way
  ecNetwork = 4,        // DNS, connection, time-out, or an answer that is not HTTP
  ecTls = 5,            // TLS or the server's certificate
  ecLogin = 6,          // the server or the proxy wants a login or refused it (401, 407, FTP)
  ecHttpStatus = 7,     // the server refused the file (an HTTP or FTP error status)
  ecLocalFile = 8,      // the local file cannot be created or written
  ecChecksum = 9,       // the file does not match --checksum (it is kept aside)
  ecInterrupted = 130,  // stopped by Ctrl-C or SIGTERM; the same command resumes
};

// Certificate checks that may be relaxed one by one.
enum TwkCliCertificateFlag : uint8_t {
  ccIgnoreCommonNameInvalid = 1u << 0,
  ccIgnoreDateInvalid = 1u << 1,
  ccIgnoreUnknownAuthority = 1u << 2,
  ccIgnoreRevocation = 1u << 3,
  ccIgnoreWrongUsage = 1u << 4,
  ccIgnoreChainPolicyErrors = 1u << 5,
  // Not a certificate check: a redirect may lead from https to plain http.
  ccAllowHttpsToHttp = 1u << 6,
};

// The block size of the command line when none is given: the size of each read and
// the smallest range worth a connection of its own. Measured with bench/wkget on
// 512 MiB from 127.0.0.1: 1 MiB takes a quarter less wall and a sixth less CPU time
// than 256 KiB; larger blocks save a little more but cost 5 MiB of memory per
// connection each doubling, and give small files fewer ranges.
constexpr int kCliDefaultBlockSize = 1024 * 1024;
constexpr int kCliMinBlockSize = 1024;
constexpr int kCliMaxBlockSize = 16 * 1024 * 1024;
// The pause before another attempt doubles after each failed one, up to this (or up
// to --retry-pause when that is longer): a server that is down for a while is not
// asked again every few seconds, nor is a short outage waited out for minutes.
constexpr int kCliMaxRetryPauseMs = 30000;
// --limit-rate at most: beyond it a limit is none.
constexpr int64_t kCliMaxLimitRate = int64_t(1) << 40;
constexpr int64_t kCliMaxMinRange = int64_t{1} << 40;

struct TwkCliOptions {
  std::string URL;                   // the first URL
  std::vector<std::string> URLs;     // every URL on the command line
  std::vector<std::string> Mirrors;  // --mirror: other URLs of the one file, checked
  std::string InputFile;             // -i: a file of URLs, one a line ("-": standard input)
  int Jobs = 5;                      // -j: downloads at once when there are several URLs
  std::string OutputFile;            // -o; empty: the name comes from the URL or the server
  std::string Directory;             // -d; empty: the current folder
  int Threads = 5;
  int BlockSize = kCliDefaultBlockSize;
  int64_t MinRange = 0;  // --min-range; 0: the block size
  int Tries = 5;
  int TimeOutMs = 30000;
  int RetryPauseMs = 5000;

  std::string User;  // server user name
  bool HasUser = false;
  std::string PasswordFile;          // first line is the password
  bool AskPassword = false;          // prompt on the terminal
  std::vector<std::string> Headers;  // "Name: value", checked

  std::string Proxy;     // [scheme://][user[:password]@]host[:port]; overrides the environment
  bool NoProxy = false;  // neither --proxy nor the environment
  std::string ProxyUser;
  bool HasProxyUser = false;
  std::string ProxyPasswordFile;
  bool AskProxyPassword = false;

  uint8_t CertificateFlags = 0;  // TwkCliCertificateFlag bits
  std::string CaCertificate;     // a PEM file of authorities trusted beside the system's
  bool NoCompression = false;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;

  TwkCliChecksum Checksum;  // --checksum; no algorithm: no check
  bool Overwrite = false;   // an existing file of the name is replaced, not kept beside
  bool NoConfig = false;    // the config file is not read
  bool Man = false;         // print the manual page (made from the help text) and exit
  // The network options (their words as other downloaders spell them).
  int64_t LimitRate = 0;     // --limit-rate: bytes per second for the whole download, 0: none
  std::string LoadCookies;   // --load-cookies: a Netscape cookie file read before the start
  std::string SaveCookies;   // --save-cookies: the cookies written there at the end
  bool Netrc = false;        // --netrc: the login from ~/.netrc when none is given
  std::string NetrcFile;     // --netrc-file: from this file instead
  std::string UserAgent;     // -U; empty: the downloader's own
  std::string Referer;       // --referer
  int AddressFamily = 0;     // -4 / -6: 4 or 6; 0 any
  int ConnectTimeOutMs = 0;  // --connect-timeout; 0: the --timeout
  bool Continue = false;     // -c: go on with a partial file not made by wkget
  bool ToStdout = false;     // -o -: the file to standard output, as one stream
  bool Spider = false;       // --spider: tell size, type and ranges; fetch nothing
  bool Verbose = false;      // -v: requests, answers, redirects and retries

  // Several URLs (or a list of them) go through the multi-downloader.
  bool IsBatch() const { return URLs.size() > 1 || !InputFile.empty(); }
};

struct TwkCliParseResult {
  bool Ok = false;
  std::string Error;  // one line, without the program name
  TwkCliOptions Options;
};

// Parses the arguments after the program name. --help and --version are accepted
// without a URL; anything else needs at least one, or a list file (-i).
TwkCliParseResult ParseCliOptions(const std::vector<std::string>& Args);
// Why URL is not one wkget takes (no or another scheme, no host, control
// characters); empty when it is.
std::string CheckCliUrl(const std::string& URL);

// "1048576", "256k", "4M", "64KiB": bytes (binary multiples). False on anything else,
// or a value above Max.
bool ParseByteSize(const std::string& Text, int64_t Max, int64_t& Bytes);
// "500k", "2.5M", "100000": bytes per second (binary multiples, k, M or G), 0 for no
// limit. False on anything else, or above kCliMaxLimitRate.
bool ParseRate(const std::string& Text, int64_t& BytesPerSecond);
// "30", "2.5", "0.1": seconds as whole milliseconds (at least 1 when not 0). False on
// anything else, or above a day.
bool ParseSeconds(const std::string& Text, int& Milliseconds);
// A header line the user may add: a token name, ":", a value without line breaks or
// NUL; not one of the headers the downloader itself must set. Empty when it is
// acceptable, else why not.
std::string CheckHeaderLine(const std::string& Line);

// Every option of the table, for the help text's checks and the config file.
struct TwkCliOptionName {
  std::string Long;
  char Short = 0;  // 0: long form only
  bool TakesValue = false;
  bool Hidden = false;  // left out of --help
};
std::vector<TwkCliOptionName> CliOptionNames();

// Why the PEM file of authorities at Path cannot serve (it cannot be read or holds
// no certificate); "" when it can. What names the file in the text.
std::string CheckCaCertificateFile(const std::string& Path, const std::string& What);

std::string CliHelpText();
std::string CliVersionText();
extern const char* const kCliProgramName;  // "wkget"
extern const char* const kCliVersion;
