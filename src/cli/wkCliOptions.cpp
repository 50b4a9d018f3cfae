/*
 * Parses the command line by a table of options, each row holding the names, whether a value is
 * taken, and a function that checks the value and stores it. The arguments are walked once and
 * each option is applied as it is met, so the last use of a single-valued option wins while
 * headers and mirrors add up. Errors travel as texts, with "" for success. Checks that need
 * several options together wait until the arguments are all read. The help text is a literal apart
 * from the table, so a new option needs its place in both.
 */
#include "cli/wkCliOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "framework/wkSysUtils.h"

// Name and version appear together in the output of --version and in the title line of the manual
// page.
const char* const kCliProgramName = "wkget";
const char* const kCliVersion = "1.0";

namespace {

enum TArg { argNone, argRequired };

// One row of the option table. Apply captures nothing and is handed the options to change, so one
// static table serves every parse. For an option without a value the parser passes an empty
// string.
struct TOptionDef {
  const char* Long;
  char Short;  // 0: long form only
  TArg Arg;
  // Applies the option; returns an error text or "".
  std::function<std::string(TwkCliOptions&, const std::string&)> Apply;
};

std::string Quote(const std::string& S) { return "'" + S + "'"; }

// Reads a plain decimal number and leaves Out alone on an error. The digit test is stricter than
// strtoll, which would accept leading blanks and a sign: " 5" and "+5" are refused. For --jobs,
// with 1 to 100, "100" passes and "101" gives the message.
std::string IntInRange(const std::string& Name, const std::string& V, int Lo, int Hi, int& Out) {
  const char* B = V.c_str();
  char* E = nullptr;
  errno = 0;
  long long N = std::strtoll(B, &E, 10);
  bool Digits =
      !V.empty() && std::all_of(V.begin(), V.end(), [](unsigned char C) { return std::isdigit(C); });
  // errno tells of a number too large for long long. The range is compared while N is still wide,
  // so the cast to int below cannot cut anything off.
  if (!Digits || errno != 0 || *E != '\0' || N < Lo || N > Hi)
    return "--" + Name + " must be a whole number from " + std::to_string(Lo) + " to " + std::to_string(Hi) +
           " (got " + Quote(V) + ")";
  Out = static_cast<int>(N);
  return "";
}

// Shared by the time-outs, which refuse 0, and the retry pause, which takes it. "2.5" stores 2500.
// With AllowZero "0" stores 1, and without it "0" gives the message and Out keeps its value.
std::string SecondsOption(const std::string& Name, const std::string& V, bool AllowZero, int& Out) {
  int Ms = 0;
  if (!ParseSeconds(V, Ms) || (!AllowZero && Ms == 0))
    return "--" + Name + " must be a number of seconds" + (AllowZero ? "" : " above 0") + " (got " +
           Quote(V) + ")";
  // The downloader takes pauses above 0 only; "no pause" is the shortest one.
  Out = Ms == 0 ? 1 : Ms;
  return "";
}

// An option that sets a flag and takes no value.
std::string Set(bool& Field) {
  Field = true;
  return "";
}

// Name comes without its dashes, since it is put after "--" in the message. An empty V is refused
// because an empty field stands for an option that was not given.
std::string FileOption(const char* Name, const std::string& V, std::string& Out) {
  if (V.empty()) return std::string("--") + Name + " needs a file name";
  Out = V;
  return "";
}

// The options of the network: speed, cookies, logins from a netrc file, what the
// requests say, addresses, connection time-out, continuing a foreign file, the
// output without a file, and the trace.
void AddNetworkOptions(std::vector<TOptionDef>& Defs) {
  // These rows are appended to Defs. The order of the rows shows only where names are listed, as
  // in the possibilities of an ambiguous abbreviation; a lookup finds the same row in any order as
  // long as names and letters are unique.
  const std::vector<TOptionDef> Net = {
      {"limit-rate", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         // ParseRate writes the field only when it succeeds, so a refused value leaves the earlier
         // limit in place.
         if (!ParseRate(V, O.LimitRate))
           return "--limit-rate must be bytes per second, as 500k or 2.5M (got " + Quote(V) + ")";
         return "";
       }},
      {"load-cookies", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) { return FileOption("load-cookies", V, O.LoadCookies); }},
      {"save-cookies", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) { return FileOption("save-cookies", V, O.SaveCookies); }},
      {"netrc", 0, argNone, [](TwkCliOptions& O, const std::string&) { return Set(O.Netrc); }},
      {"netrc-file", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) { return FileOption("netrc-file", V, O.NetrcFile); }},
      {"user-agent", 'U', argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         // A line break here would end the User-Agent header and begin another one. The cast
         // matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would otherwise be
         // negative and count as below 0x20.
         for (char Ch : V)
           if (const auto C = static_cast<unsigned char>(Ch); C < 0x20 || C == 0x7F)
             return "--user-agent may not contain control characters";
         O.UserAgent = V;
         return "";
       }},
      {"referer", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         // The value is checked as the complete line it will form, so the rules of --header apply
         // to it as well. The prefix supplies the name and colon that CheckHeaderLine insists on.
         if (std::string Why = CheckHeaderLine("Referer: " + V); !Why.empty()) return "--referer: " + Why;
         O.Referer = V;
         return "";
       }},
      {"inet4-only", '4', argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         // -4 and -6 write the same field, so the last one given decides.
         O.AddressFamily = 4;
         return "";
       }},
      {"inet6-only", '6', argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         O.AddressFamily = 6;
         return "";
       }},
      {"connect-timeout", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) {
         // Zero is refused here: a connection could not be made in no time.
         return SecondsOption("connect-timeout", V, false, O.ConnectTimeOutMs);
       }},
      {"continue", 'c', argNone, [](TwkCliOptions& O, const std::string&) { return Set(O.Continue); }},
      {"spider", 0, argNone, [](TwkCliOptions& O, const std::string&) { return Set(O.Spider); }},
      {"verbose", 'v', argNone, [](TwkCliOptions& O, const std::string&) { return Set(O.Verbose); }},
  };
  Defs.insert(Defs.end(), Net.begin(), Net.end());
}

// Adds one bit and keeps those already set, so several --ignore options combine in any order. No
// option clears a bit again. The permission to go from https to http is kept in the same field.
std::string Flag(TwkCliOptions& O, uint8_t Bit) {
  O.CertificateFlags |= Bit;
  return "";
}

// The options of the file checks, the config file and the manual page.
std::vector<TOptionDef> FileAndConfigDefinitions() {
  // Returned by value, so that Definitions can move the rows out of the temporary vector.
  return {
      {"checksum", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         std::string Error;
         return ParseChecksum(V, O.Checksum, Error) ? "" : Error;
       }},
      {"overwrite", 0, argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         O.Overwrite = true;
         return "";
       }},
      {"no-config", 0, argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         O.NoConfig = true;
         return "";
       }},
      // Not in --help: the build writes the manual page with it.
      {"man", 0, argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         O.Man = true;
         return "";
       }},
  };
}

// The table is built on the first call and the same vector is returned from then on. FindLong and
// FindShort hand out pointers to its rows, which stay valid because the vector is const and never
// grows after it is built.
const std::vector<TOptionDef>& Definitions() {
  static const std::vector<TOptionDef> Common = {
      {"output", 'o', argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         if (V.empty()) return "--output needs a file name";
         // Both branches set both fields so that the last -o wins: "-o a -o -" ends with no file
         // name, and "-o - -o a" ends with ToStdout off. Setting only one of them could leave a
         // file and standard output chosen together.
         if (V == "-") {
           O.ToStdout = true;
           O.OutputFile.clear();
           return "";
         }
         O.ToStdout = false;
         O.OutputFile = V;
         return "";
       }},
      {"directory", 'd', argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         if (V.empty()) return "--directory needs a folder";
         O.Directory = V;
         return "";
       }},
      {"input-file", 'i', argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         if (V.empty()) return "--input-file needs a file name";
         O.InputFile = V;
         return "";
       }},
      {"jobs", 'j', argRequired,
       [](TwkCliOptions& O, const std::string& V) { return IntInRange("jobs", V, 1, 100, O.Jobs); }},
      {"threads", 'n', argRequired,
       [](TwkCliOptions& O, const std::string& V) { return IntInRange("threads", V, 1, 10, O.Threads); }},
      {"block-size", 'b', argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         int64_t B = 0;
         // ParseByteSize checks the upper limit only; the lower one is tested here, which also
         // refuses 0. The cast to int below relies on the upper limit, 16M by the message, being
         // far within an int.
         if (!ParseByteSize(V, kCliMaxBlockSize, B) || B < kCliMinBlockSize)
           return "--block-size must be from 1k to 16M (got " + Quote(V) + ")";
         O.BlockSize = static_cast<int>(B);
         return "";
       }},
      {"min-range", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         int64_t B = 0;
         // The floor is that of --block-size, while the ceiling is one of its own.
         if (!ParseByteSize(V, kCliMaxMinRange, B) || B < kCliMinBlockSize)
           return "--min-range must be from 1k to 1T (got " + Quote(V) + ")";
         O.MinRange = B;
         return "";
       }},
      {"tries", 't', argRequired,
       [](TwkCliOptions& O, const std::string& V) { return IntInRange("tries", V, 1, 1000, O.Tries); }},
      {"timeout", 'T', argRequired,
       [](TwkCliOptions& O, const std::string& V) {
         return SecondsOption("timeout", V, false, O.TimeOutMs);
       }},
      {"retry-pause", 'w', argRequired,
       [](TwkCliOptions& O, const std::string& V) {
         // True lets "0" through; SecondsOption then stores a pause of 1 ms.
         return SecondsOption("retry-pause", V, true, O.RetryPauseMs);
       }},
      {"user", 'u', argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         // A colon suggests a password typed along with the name, as NAME:PASSWORD. It is refused
         // before anything is stored, and the message points to the two ways of giving a password.
         if (V.find(':') != std::string::npos)
           return "--user takes a user name only; give the password with --password-file or --ask-password";
         O.User = V;
         // Kept apart from the name so that an empty name, from "--user=", can be told from no
         // --user at all.
         O.HasUser = true;
         return "";
       }},
      {"password-file", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         if (V.empty()) return "--password-file needs a file name";
         O.PasswordFile = V;
         return "";
       }},
      {"ask-password", 0, argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         O.AskPassword = true;
         return "";
       }},
      {"header", 'H', argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         std::string Why = CheckHeaderLine(V);
         // Only a line that passed the check is added, so the list holds well-formed headers in
         // the order they were given.
         if (!Why.empty()) return "--header " + Quote(V) + ": " + Why;
         O.Headers.push_back(V);
         return "";
       }},
      {"mirror", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         // A mirror has to pass the same check as a main URL. That it goes with a single URL only
         // cannot be known yet, as more URLs may follow; ParseCliOptions tests it at the end.
         if (std::string Why = CheckCliUrl(V); !Why.empty()) return "--mirror: " + Why;
         O.Mirrors.push_back(V);
         return "";
       }},
      {"proxy", 'x', argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         // An empty Proxy field means that no --proxy was given, and CheckCombination relies on
         // that to notice a clash with --no-proxy.
         if (V.empty()) return "--proxy needs a host (use --no-proxy for none)";
         O.Proxy = V;
         return "";
       }},
      {"no-proxy", 0, argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         O.NoProxy = true;
         return "";
       }},
      {"proxy-user", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         // The same rule as for --user: the name alone, with the password from a file or the
         // prompt.
         if (V.find(':') != std::string::npos)
           return "--proxy-user takes a user name only; give the password with --proxy-password-file or "
                  "--ask-proxy-password";
         O.ProxyUser = V;
         O.HasProxyUser = true;
         return "";
       }},
      {"proxy-password-file", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         if (V.empty()) return "--proxy-password-file needs a file name";
         O.ProxyPasswordFile = V;
         return "";
       }},
      {"ask-proxy-password", 0, argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         O.AskProxyPassword = true;
         return "";
       }},
      {"ca-certificate", 0, argRequired,
       [](TwkCliOptions& O, const std::string& V) -> std::string {
         if (V.empty()) return "--ca-certificate needs a file name";
         O.CaCertificate = V;
         return "";
       }},
      {"ignore-cert-name", 0, argNone,
       [](TwkCliOptions& O, const std::string&) { return Flag(O, ccIgnoreCommonNameInvalid); }},
      {"ignore-cert-date", 0, argNone,
       [](TwkCliOptions& O, const std::string&) { return Flag(O, ccIgnoreDateInvalid); }},
      {"ignore-cert-authority", 0, argNone,
       [](TwkCliOptions& O, const std::string&) { return Flag(O, ccIgnoreUnknownAuthority); }},
      {"ignore-cert-revocation", 0, argNone,
       [](TwkCliOptions& O, const std::string&) { return Flag(O, ccIgnoreRevocation); }},
      {"ignore-cert-usage", 0, argNone,
       [](TwkCliOptions& O, const std::string&) { return Flag(O, ccIgnoreWrongUsage); }},
      {"ignore-cert-policy", 0, argNone,
       [](TwkCliOptions& O, const std::string&) { return Flag(O, ccIgnoreChainPolicyErrors); }},
      {"allow-https-to-http", 0, argNone,
       [](TwkCliOptions& O, const std::string&) { return Flag(O, ccAllowHttpsToHttp); }},
      {"no-compression", 0, argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         O.NoCompression = true;
         return "";
       }},
      {"quiet", 'q', argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         O.Quiet = true;
         return "";
       }},
      {"help", 'h', argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         O.Help = true;
         return "";
       }},
      {"version", 'V', argNone,
       [](TwkCliOptions& O, const std::string&) -> std::string {
         O.Version = true;
         return "";
       }},
  };
  // Joins the three groups of rows in a lambda that runs once. Common has to be declared before
  // it, since the lambda copies that vector.
  static const std::vector<TOptionDef> Defs = [] {
    std::vector<TOptionDef> All = Common;
    // The vector returned by the call lives until the loop ends, so its rows can be moved from.
    for (TOptionDef& D : FileAndConfigDefinitions()) All.push_back(std::move(D));
    AddNetworkOptions(All);
    return All;
  }();
  return Defs;
}

// The long option that Name names exactly or abbreviates without ambiguity.
const TOptionDef* FindLong(const std::string& Name, std::string& Error) {
  // An exact name returns at once, wherever it stands in the table, even if other options begin
  // with it: "user" is found although "user-agent" exists. Otherwise the options that begin with
  // Name are gathered: "no-p" fits no-proxy alone and is accepted, while "no-c" fits
  // no-compression and no-config and is ambiguous.
  std::vector<const TOptionDef*> Matches;
  for (const TOptionDef& D : Definitions()) {
    std::string L = D.Long;
    if (L == Name) return &D;
    if (L.compare(0, Name.size(), Name) == 0) Matches.push_back(&D);
  }
  if (Matches.size() == 1) return Matches[0];
  if (Matches.empty()) {
    Error = "unknown option " + Quote("--" + Name);
  } else {
    Error = "option " + Quote("--" + Name) + " is ambiguous; possibilities:";
    for (const TOptionDef* D : Matches) Error += std::string(" --") + D->Long;
  }
  // Error has been set on each path that gets here, so a caller can report it whenever the result
  // is null.
  return nullptr;
}

// Rows with a long form only hold 0 as their letter, which ordinary argument text does not
// contain. The first row with the letter wins, so a new option must not reuse one.
const TOptionDef* FindShort(char C) {
  for (const TOptionDef& D : Definitions())
    if (D.Short == C) return &D;
  return nullptr;
}

std::string CheckURL(const std::string& URL) {
  size_t Colon = URL.find("://");
  std::string Scheme = Colon == std::string::npos ? "" : URL.substr(0, Colon);
  Scheme = LowerCase(Scheme);
  if (Scheme.empty())
    return "the URL " + Quote(URL) + " has no scheme; write http://, https:// or ftp:// before it";
  if (Scheme != "http" && Scheme != "https" && Scheme != "ftp")
    return "the URL scheme " + Quote(Scheme) + " is not supported (http, https and ftp are)";
  if (Colon + 3 >= URL.size()) return "the URL " + Quote(URL) + " names no host";
  for (const char Ch : URL) {
    const auto C = static_cast<unsigned char>(Ch);
    // The message does not repeat the URL, as its control characters would then go to the
    // terminal.
    if (C < 0x20 || C == 0x7F) return "the URL contains a control character";
  }
  return "";
}

// Returns the first clash it finds, so one message is shown even if several options disagree. The
// last test asks whether there are several downloads, which needs the URLs and the input file to
// be in O already.
std::string CheckNetworkCombination(const TwkCliOptions& O) {
  if (O.Netrc && !O.NetrcFile.empty()) return "give either --netrc or --netrc-file, not both";
  if (O.ToStdout && O.Continue) return "--continue needs a file; standard output cannot be continued";
  if (O.Spider && (O.ToStdout || O.Continue))
    return "--spider downloads nothing: it takes neither -o - nor --continue";
  // Several downloads would run into one another on a single standard output.
  if (O.IsBatch() && (O.ToStdout || O.Spider))
    return std::string(O.ToStdout ? "-o -" : "--spider") + " works with one URL at a time";
  return "";
}

// These pairs are tested after parsing, not while an option is applied, because either of the two
// may come first on the command line.
std::string CheckCombination(const TwkCliOptions& O) {
  if (!O.PasswordFile.empty() && O.AskPassword)
    return "give either --password-file or --ask-password, not both";
  if (!O.ProxyPasswordFile.empty() && O.AskProxyPassword)
    return "give either --proxy-password-file or --ask-proxy-password, not both";
  if (O.NoProxy && !O.Proxy.empty()) return "--proxy and --no-proxy contradict each other";
  return CheckNetworkCombination(O);
}

}  // namespace

// Reads digits with an optional unit in either case, and writes Bytes only on success. The units
// are powers of 1024 even when written as kb or mb, so "500kb" is 512000. A fraction is refused:
// in "1.5m" the unit would be ".5m".
bool ParseByteSize(const std::string& Text, int64_t Max, int64_t& Bytes) {
  size_t I = 0;
  while (I < Text.size() && std::isdigit(static_cast<unsigned char>(Text[I]))) ++I;
  // At least one digit is needed, and with at most 12 of them the number stays far within the
  // range of stoll, which would throw on a larger one.
  if (I == 0 || I > 12) return false;
  int64_t N = std::stoll(Text.substr(0, I));
  const std::string Unit = LowerCase(Text.substr(I));
  int64_t Mul = 0;
  if (Unit.empty() || Unit == "b")
    Mul = 1;
  else if (Unit == "k" || Unit == "kib" || Unit == "kb")
    Mul = 1024;
  else if (Unit == "m" || Unit == "mib" || Unit == "mb")
    Mul = int64_t{1024} * 1024;
  else
    return false;
  // Dividing the limit instead of multiplying N avoids an overflow. With a Max of 16777216 and the
  // unit m the quotient is 16, so "16m" passes and "17m" does not.
  if (N > Max / Mul) return false;
  Bytes = N * Mul;
  return true;
}

// Like ParseByteSize, but with fractions and the unit g. "2.5M" is 2.5 * 1048576 = 2621440 bytes
// per second, and "500k" is 512000.
bool ParseRate(const std::string& Text, int64_t& BytesPerSecond) {
  size_t I = 0;
  int Dots = 0;
  // Walks over the number and counts its dots on the way: the comparison adds 1 for a dot and 0
  // for a digit.
  while (I < Text.size() && (std::isdigit(static_cast<unsigned char>(Text[I])) || Text[I] == '.'))
    Dots += Text[I++] == '.';
  // What is left for strtod is digits with at most one dot, so signs, exponents and words such as
  // "inf" never reach it. "1e3" stops after the 1 and then fails on the unit "e3".
  if (I == 0 || I > 16 || Dots > 1 || Text.substr(0, I) == ".") return false;
  const double N = std::strtod(Text.substr(0, I).c_str(), nullptr);
  const std::string Unit = LowerCase(Text.substr(I));
  double Mul = 0;
  if (Unit.empty() || Unit == "b")
    Mul = 1;
  else if (Unit == "k" || Unit == "kib" || Unit == "kb")
    Mul = 1024;
  else if (Unit == "m" || Unit == "mib" || Unit == "mb")
    Mul = 1024.0 * 1024;
  else if (Unit == "g" || Unit == "gib" || Unit == "gb")
    Mul = 1024.0 * 1024 * 1024;
  else
    return false;
  const double Bytes = N * Mul;
  // The limit is tested on the double, before it is rounded to an integer, so a value too large is
  // refused instead of converted. Written as a negated comparison, the first test would refuse a
  // NaN as well.
  if (!(Bytes >= 0) || Bytes > static_cast<double>(kCliMaxLimitRate)) return false;
  BytesPerSecond = static_cast<int64_t>(std::llround(Bytes));
  // A limit below a byte a second is still a limit.
  if (BytesPerSecond == 0 && Bytes > 0) BytesPerSecond = 1;
  return true;
}

// Takes digits with at most one dot and gives milliseconds: "1.5" becomes 1500. Milliseconds is
// written only on success. Zero is accepted here, and the caller decides whether it is allowed.
bool ParseSeconds(const std::string& Text, int& Milliseconds) {
  if (Text.empty() || Text.size() > 16) return false;
  int Dots = 0;
  for (char C : Text) {
    if (C == '.')
      ++Dots;
    else if (!std::isdigit(static_cast<unsigned char>(C)))
      return false;
  }
  if (Dots > 1 || Text == ".") return false;
  double S = std::strtod(Text.c_str(), nullptr);
  // A day is the most, which is 86400000 ms and fits an int.
  if (!(S >= 0) || S > 86400) return false;
  long Ms = std::lround(S * 1000);
  // A tiny value such as 0.0001 would round to 0; it becomes 1 ms so that callers can still tell
  // it from a zero that was typed.
  if (Ms == 0 && S > 0) Ms = 1;
  Milliseconds = static_cast<int>(Ms);
  return true;
}

// Checks one request header and returns the reason it is refused, or "". It serves --header and
// --referer. The value may be empty or hold further colons, as only the first one separates the
// name.
std::string CheckHeaderLine(const std::string& Line) {
  size_t Colon = Line.find(':');
  if (Colon == std::string::npos || Colon == 0) return "a header is written as Name: value";
  static const std::string Separators = "()<>@,;:\\\"/[]?={} \t";
  for (size_t I = 0; I < Colon; ++I) {
    const auto C = static_cast<unsigned char>(Line[I]);
    // Everything before the colon counts as the name, so a blank in front of the colon, as in
    // "Name : x", is refused too. Bytes from 0x7F up are not allowed in a name, though the value
    // may hold them.
    if (C <= 0x20 || C >= 0x7F || Separators.find(Line[I]) != std::string::npos)
      return "the header name may hold letters, digits and !#$%&'*+-.^_`|~ only";
  }
  // A line break would end this header and start one the user did not mean.
  for (const char Ch : Line) {
    const auto C = static_cast<unsigned char>(Ch);
    if (C == '\r' || C == '\n' || C == 0) return "a header may not contain line breaks";
  }
  // Header names are the same in any case, so "RANGE: bytes=0-" has to be recognised as well.
  const std::string Name = LowerCase(Line.substr(0, Colon));
  // The downloader asks for each range itself; another Range would mix up the parts.
  if (Name == "range" || Name == "if-range") return "the downloader sets this header itself";
  return "";
}

// Sorts the arguments into options and URLs, then checks them as a whole. Options and URLs may be
// mixed in any order. The first error ends the parse with Ok false and its message; options
// applied before it stay in the returned result, so a caller must look at Ok first.
TwkCliParseResult ParseCliOptions(const std::vector<std::string>& Args) {
  TwkCliParseResult R;
  std::vector<std::string> Positional;
  // Captures R by reference to mark it as failed, but returns a copy, which lets each error path
  // be a single return.
  auto Fail = [&R](const std::string& E) {
    R.Ok = false;
    R.Error = E;
    return R;
  };
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string& A = Args[I];
    if (A == "--") {
      // After "--" the rest are URLs, even those that begin with a dash.
      Positional.insert(Positional.end(), Args.begin() + static_cast<std::ptrdiff_t>(I) + 1, Args.end());
      break;
    }
    if (A.size() > 2 && A[0] == '-' && A[1] == '-') {
      size_t Eq = A.find('=');
      // The first "=" ends the name, so the value may hold more of them: "--checksum=md5=HEX"
      // gives the name "checksum" and the value "md5=HEX".
      std::string Name = A.substr(2, Eq == std::string::npos ? std::string::npos : Eq - 2);
      std::string Error;
      const TOptionDef* D = FindLong(Name, Error);
      if (D == nullptr) return Fail(Error);
      std::string Value;
      if (D->Arg == argNone) {
        // Even an empty value is refused, as in "--quiet=", since the "=" alone shows that one was
        // meant.
        if (Eq != std::string::npos) return Fail(std::string("option --") + D->Long + " takes no value");
      } else if (Eq != std::string::npos) {
        Value = A.substr(Eq + 1);
      } else if (I + 1 < Args.size()) {
        Value = Args[++I];
      } else {
        return Fail(std::string("option --") + D->Long + " needs a value");
      }
      std::string E = D->Apply(R.Options, Value);
      if (!E.empty()) return Fail(E);
      continue;
    }
    // A lone "-" is too short to be an option. It lands among the URLs, where CheckURL refuses it
    // for having no scheme.
    if (A.size() > 1 && A[0] == '-') {
      // Bundled short options: -qn5 is -q -n 5; a value may follow directly or
      // be the next argument.
      for (size_t K = 1; K < A.size(); ++K) {
        // In "-qn5" the first round applies q, and the second finds n, which takes the remaining
        // "5" as its value.
        const TOptionDef* D = FindShort(A[K]);
        if (D == nullptr) return Fail("unknown option " + Quote(std::string("-") + A[K]));
        std::string Value;
        if (D->Arg == argRequired) {
          // The rest of the argument is the value just as it stands. An "=" is not removed, so
          // "-n=5" hands "=5" to the option, which refuses it as no number.
          if (K + 1 < A.size())
            Value = A.substr(K + 1);
          else if (I + 1 < Args.size())
            Value = Args[++I];
          else
            return Fail(std::string("option -") + D->Short + " needs a value");
          // The rest of this argument has been used up as the value, or was empty; ending the loop
          // keeps its characters from being read as further options.
          K = A.size();
        }
        std::string E = D->Apply(R.Options, Value);
        if (!E.empty()) return Fail(E);
      }
      continue;
    }
    Positional.push_back(A);
  }
  // Returns before the checks below, so "wkget --help" needs no URL. An option that was wrong in
  // itself has already ended the parse by now.
  if (R.Options.Help || R.Options.Version || R.Options.Man) {
    R.Ok = true;
    return R;
  }
  // An input file is enough, as it may bring the URLs. It is not opened here, so its lines are not
  // checked by this function.
  if (Positional.empty() && R.Options.InputFile.empty()) return Fail("no URL given");
  // The list has to be stored before the IsBatch questions below. With an input file alone it
  // stays empty, and URL is left as it was.
  R.Options.URLs = Positional;
  if (!Positional.empty()) R.Options.URL = Positional[0];
  if (R.Options.IsBatch() && !R.Options.OutputFile.empty())
    return Fail("--output names one file; with several URLs name a folder with --directory");
  if (R.Options.IsBatch() && !R.Options.Mirrors.empty())
    return Fail(
        "--mirror names another source of one file; give several URLs without it, or one URL with its "
        "mirrors");
  // An empty Algorithm stands for no --checksum, as an empty name does for the file options.
  if (R.Options.IsBatch() && !R.Options.Checksum.Algorithm.empty())
    return Fail("--checksum names the digest of one file; check several files one URL at a time");
  std::string E;
  // Stops at the first URL that is refused, so E holds that one's message. The combinations are
  // checked only when the URLs have passed.
  for (size_t I = 0; I < Positional.size() && E.empty(); ++I) E = CheckURL(Positional[I]);
  if (E.empty()) E = CheckCombination(R.Options);
  if (!E.empty()) return Fail(E);
  R.Ok = true;
  return R;
}

// Makes the check inside the unnamed namespace available to other callers, so that a URL from
// elsewhere can be held to the same rules as one on the command line.
std::string CheckCliUrl(const std::string& URL) { return CheckURL(URL); }

// Lists the names in the order of the table, each with its letter (0 for none) and whether it
// takes a value. The last field is true for "man" alone, the option that --help leaves out.
std::vector<TwkCliOptionName> CliOptionNames() {
  std::vector<TwkCliOptionName> Names;
  for (const TOptionDef& D : Definitions())
    Names.push_back({D.Long, D.Short, D.Arg == argRequired, std::string(D.Long) == "man"});
  return Names;
}

std::string CliVersionText() { return std::string(kCliProgramName) + " " + kCliVersion + "\n"; }

// Looks for the opening line of a PEM certificate and returns "" once it has found one. The
// certificate itself is not decoded, so a damaged one still passes. What describes the file in the
// messages, as the subject of the sentence.
std::string CheckCaCertificateFile(const std::string& Path, const std::string& What) {
  std::FILE* F = std::fopen(Path.c_str(), "rb");
  if (F == nullptr) return "cannot read " + What + " " + Quote(Path) + ": " + std::strerror(errno);
  // The loader takes PEM certificates only; anything else would trust nothing and
  // fail every connection later with a less telling error. The reading stops at
  // the first certificate: the system's bundle is large.
  static const char* const kMarkers[] = {"-----BEGIN CERTIFICATE-----",
                                         "-----BEGIN TRUSTED CERTIFICATE-----"};
  std::string Text;
  bool Found = false;
  int Error = 0;
  char Buffer[16384];
  // Each round ends in one of three ways: a marker was found, the file ended, or reading failed.
  // An empty file leaves at once with Found false and gets the message about no certificate.
  while (!Found) {
    size_t N = std::fread(Buffer, 1, sizeof Buffer, F);
    if (N == 0) {
      // errno is kept before fclose runs, because closing may change it. A plain end of the file
      // leaves Error at 0.
      if (std::ferror(F)) Error = errno;
      break;
    }
    // What is kept of the last piece is shorter than a marker.
    Text = Text.substr(Text.size() > 40 ? Text.size() - 40 : 0) + std::string(Buffer, N);
    // Up to 40 bytes of the earlier text stand before the new piece, and the longer marker has 35
    // characters, so one that is split between two reads is still found whole. Text never grows
    // beyond 40 + 16384 bytes, however large the file is.
    for (const char* M : kMarkers) Found = Found || Text.find(M) != std::string::npos;
  }
  std::fclose(F);
  if (Error != 0) return "cannot read " + What + " " + Quote(Path) + ": " + std::strerror(Error);
  if (!Found) return What + " " + Quote(Path) + " holds no PEM certificate";
  return "";
}

// ManPageFromHelp reads this text by its layout, so the layout has to be kept. The first line
// begins with "Usage: ". A section title is not indented, follows an empty line and ends with ":".
// An option starts at column 2, or at 6 without a short form, and two blanks or a new line part it
// from its description, which is indented further. An option at another column would end up as
// plain text or as part of the item above.
std::string CliHelpText() {
  // The text is a raw string, so line breaks and backslashes stand as they are. It must not hold a
  // closing parenthesis directly followed by a double quote, which would end it. The defaults and
  // limits named in it are plain text and have to be changed by hand along with the code.
  return R"(Usage: wkget [OPTION]... URL...
Download files over HTTP, HTTPS or FTP, each in several ranges at once. A download
that is stopped (Ctrl-C, SIGTERM) or broken off resumes when the same command is
run again; its state is kept in FILE.wkget beside the output file. A file that is
there already and complete (the server's size and date) is left alone; any other
file of the name is kept, and the download takes NAME.1, NAME.2 ... instead.

Output:
  -o, --output=FILE          write to FILE (relative to --directory, if given);
                             "-" writes the file to standard output as one
                             stream (one range, nothing decoded, no resume)
  -d, --directory=DIR        save into DIR; the name comes from the URL, or from
                             the server (Content-Disposition) when the URL has
                             none, else it is index.html
      --overwrite            replace an existing file of the name instead of
                             taking NAME.1 (a name the server chose never
                             replaces a file)
      --checksum=ALGORITHM=HEX
                             check the file once it is complete: md5, sha-1,
                             sha-256 or sha-512; a file that does not match is
                             renamed to FILE.bad-checksum (exit status 9)
  -q, --quiet                print nothing but errors

Several files (each into --directory, named as above, each resumed from its own
state when the same command runs again):
  -i, --input-file=FILE      also download the URLs in FILE, one a line ("#"
                             starts a comment line; "-" reads standard input)
  -j, --jobs=N               files downloaded at once, 1 to 100 (default 5)

Transfer:
  -n, --threads=N            ranges fetched at once, 1 to 10 (default 5)
  -b, --block-size=SIZE      most bytes per read (a read returns what has
                             arrived, so progress and the state file follow
                             every piece) and, unless --min-range is given, the
                             smallest range worth its own connection, 1k to 16M
                             (default 1M)
      --min-range=SIZE       smallest range worth its own connection, 1k to 1T
                             (default: the block size)
  -t, --tries=N              attempts per range before it fails (default 5)
  -T, --timeout=SECONDS      longest wait for the server: to connect, for the
                             head of an answer, and without any byte of data
                             while a body arrives (default 30)
  -w, --retry-pause=SECONDS  pause before another attempt (default 5), doubled
                             after each failed one up to 30 s; a server's
                             Retry-After lengthens it. Only failures that may
                             pass are tried again (time-outs, broken or refused
                             connections, 5xx, 408, 429); any other ends the
                             download at once
      --no-compression       do not ask for gzip-compressed content
      --mirror=URL           another source of the same file (may be
                             repeated; one URL only): the ranges are spread
                             over URL and its mirrors, and a range that comes
                             free goes to the source whose connections have
                             been fastest. A mirror must give the size URL
                             gave and serve ranges (FTP serves none); its
                             ETag and date are checked against its own first
                             answer (servers tag the same bytes differently).
                             One that does not agree, or fails, is dropped
                             and its ranges go elsewhere; the download fails
                             only when no source is left. The login
                             (--user, a password in URL) is URL's alone: a
                             mirror's login goes in its own URL. Mirrors are
                             not kept in the state file: give them again to
                             resume with them

Network:
      --limit-rate=RATE      at most RATE bytes per second for the whole
                             download, its ranges together (500k, 2.5M)
  -c, --continue             go on with a partial FILE that another program
                             left: only the bytes after its size are fetched,
                             in ranges (the server must send ranges)
      --spider               only check the URL: print its size, type and
                             whether ranges are served; download nothing
      --connect-timeout=SECONDS
                             time limit of making a connection (default: the
                             --timeout)
  -4, --inet4-only           connect to IPv4 addresses only
  -6, --inet6-only           connect to IPv6 addresses only
  -U, --user-agent=TEXT      send TEXT as the User-Agent
      --referer=URL          send URL as the Referer
      --load-cookies=FILE    send the cookies of FILE (Netscape format, as
                             curl, wget and browsers' exports write it);
                             cookies that answers set, redirects' included,
                             go with the later requests as in a browser
      --save-cookies=FILE    write the cookies to FILE at the end (session
                             cookies included; the file is readable by its
                             owner only)
      --netrc                take the login for the URL's host from ~/.netrc
                             when no --user is given
      --netrc-file=FILE      the same, from FILE
  -v, --verbose              print the requests and the answers' status and
                             header lines, redirects and retries (passwords
                             and cookie values masked)

Server login (a password in the URL is hidden from other users only once wkget
has read it; a password file or the prompt is the safe way):
  -u, --user=NAME            user name for the server
      --password-file=FILE   read the password from the first line of FILE
      --ask-password         ask for the password on the terminal (also the
                             default when --user is given without a file)
  -H, --header='NAME: VALUE' add a request header (may be repeated); a redirect
                             to another server does not take an Authorization
                             or Cookie header along

Proxy (default: http_proxy, https_proxy or ftp_proxy by the URL's scheme, and
no_proxy, from the environment):
  -x, --proxy=[http://][USER[:PASSWORD]@]HOST[:PORT]
                             use this proxy (a password here is hidden as one
                             in a URL is; --proxy-password-file is safe)
      --no-proxy             use no proxy, whatever the environment says
      --proxy-user=NAME      user name for the proxy
      --proxy-password-file=FILE
                             read the proxy password from the first line of FILE
      --ask-proxy-password   ask for the proxy password on the terminal

Certificates (the system's authorities are trusted, or those in SSL_CERT_FILE
and SSL_CERT_DIR when set; each --ignore option relaxes one check):
      --ca-certificate=FILE  also trust the authorities in FILE (PEM), e.g. a
                             private CA, with every check still made
      --ignore-cert-name     accept a certificate for another host name
      --ignore-cert-date     accept an expired or not yet valid certificate
      --ignore-cert-authority
                             accept an unknown or self-signed issuer
      --ignore-cert-revocation
                             accept when revocation cannot be checked
      --ignore-cert-usage    accept a certificate not meant for servers
      --ignore-cert-policy   accept chain policy errors
      --allow-https-to-http  follow a redirect from https to plain http (refused
                             otherwise: the rest would travel unprotected)

Configuration:
      --no-config            do not read the config file
The config file, $XDG_CONFIG_HOME/wkget/config (by default
~/.config/wkget/config), holds long options without their dashes, one a line
("threads = 8", "no-compression"; "#" starts a comment line). The command line
wins over it.

  -h, --help                 show this help and exit
  -V, --version              show the version and exit

Exit status:
  0    the file is complete (or was already)
  1    the download failed otherwise (run the same command to resume)
  2    wrong command line, password source or config file
  3    the file is complete, with warnings on the way
  4    network failure: DNS, connection, time-out, an answer that is not HTTP
  5    TLS failure or a certificate that is not accepted
  6    the server or the proxy wants a login or refused it
  7    the server refused the file (an HTTP or FTP error status)
  8    the local file cannot be created or written
  9    the file does not match --checksum
  130  interrupted by Ctrl-C or SIGTERM (run the same command to resume)
With several URLs, the status of the first one that failed, in the order given.
)";
}
