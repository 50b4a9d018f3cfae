#include "cli/wkCliManPage.h"

#include <sstream>
#include <vector>

#include "cli/wkCliOptions.h"

namespace {

// Text as roff reads it literally: backslashes escaped, hyphens as hyphens (not
// as the typesetter's dashes), and a line that would start with a control
// character guarded.
std::string Roff(const std::string& Text) {
  std::string R;
  for (char C : Text) {
    if (C == '\\')
      R += "\\e";
    else if (C == '-')
      R += "\\-";
    else
      R += C;
  }
  if (!R.empty() && (R[0] == '.' || R[0] == '\'')) R = "\\&" + R;
  return R;
}

// An option's form in bold, its value in italics: "-o, --output=FILE".
std::string OptionTerm(const std::string& Term) {
  std::string R;
  size_t I = 0;
  while (I < Term.size()) {
    const size_t Comma = Term.find(", ", I);
    const std::string Part = Term.substr(I, Comma == std::string::npos ? std::string::npos : Comma - I);
    const size_t Eq = Part.find('=');
    if (!R.empty()) R += ", ";
    R += "\\fB" + Roff(Part.substr(0, Eq)) + "\\fR";
    if (Eq != std::string::npos) R += "=\\fI" + Roff(Part.substr(Eq + 1)) + "\\fR";
    if (Comma == std::string::npos) break;
    I = Comma + 2;
  }
  return R;
}

bool StartsWith(const std::string& S, const std::string& P) { return S.compare(0, P.size(), P) == 0; }

}  // namespace

std::string ManPageFromHelp(const std::string& Help, const std::string& Version) {
  std::istringstream In(Help);
  std::vector<std::string> Lines;
  for (std::string L; std::getline(In, L);) Lines.push_back(L);
  std::string Out = ".TH WKGET 1 \"\" \"" + Roff(Version) + "\" \"User Commands\"\n";
  Out += ".SH NAME\nwkget \\- download files over HTTP, HTTPS and FTP in several ranges at once\n";
  size_t I = 0;
  if (!Lines.empty() && StartsWith(Lines[0], "Usage: ")) {
    Out += ".SH SYNOPSIS\n" + Roff(Lines[0].substr(7)) + "\n";
    ++I;
  }
  Out += ".SH DESCRIPTION\n";
  bool InOptions = false, InItem = false;
  for (; I < Lines.size(); ++I) {
    std::string L = Lines[I];
    if (L.empty()) {
      InItem = false;
      Out += ".PP\n";
      continue;
    }
    const size_t Text = L.find_first_not_of(' ');
    // A title that runs over several lines: it is the text up to a line that
    // ends with ":" after a blank line, none of it indented.
    if (Text == 0 && L.back() != ':' && (I == 0 || Lines[I - 1].empty())) {
      size_t J = I;
      std::string Joined = L;
      while (J + 1 < Lines.size() && !Lines[J + 1].empty() && Lines[J + 1][0] != ' ' && Joined.back() != ':')
        Joined += " " + Lines[++J];
      if (Joined.back() == ':' && J + 1 < Lines.size() && !Lines[J + 1].empty() && Lines[J + 1][0] == ' ') {
        L = Joined;
        I = J;
      }
    }
    // "Output:", "Server login (...):": a section of items.
    if (Text == 0 && L.back() == ':') {
      InItem = false;
      const std::string Title = L.substr(0, L.size() - 1);
      if (StartsWith(Title, "Exit status")) {
        Out += ".SH \"EXIT STATUS\"\n";
        InOptions = false;
        continue;
      }
      if (!InOptions) Out += ".SH OPTIONS\n";
      InOptions = true;
      Out += ".SS \"" + Roff(Title) + "\"\n";
      continue;
    }
    // An item: an option at column 2 ("-o, --output") or 6 ("--overwrite"), or a
    // status at column 2; its description follows after a gap of blanks, or on
    // the lines below it, indented further.
    const bool Option = L[Text] == '-' && (Text == 2 || Text == 6);
    if (Option || Text == 2) {
      const std::string Body = L.substr(Text);
      size_t Gap = Body.find("  ");
      // A quoted value ("--header='NAME: VALUE'") holds blanks of its own.
      const size_t Quote = Body.find("='");
      if (Option && Quote != std::string::npos && Quote < Gap) {
        const size_t Close = Body.find('\'', Quote + 2);
        Gap = Close == std::string::npos ? std::string::npos : Close + 1;
      }
      const std::string Term = Body.substr(0, Gap);
      Out += ".TP\n" + (Option ? OptionTerm(Term) : "\\fB" + Roff(Term) + "\\fR") + "\n";
      if (Gap != std::string::npos) {
        const size_t Desc = Body.find_first_not_of(' ', Gap);
        if (Desc != std::string::npos) Out += Roff(Body.substr(Desc)) + "\n";
      }
      InItem = true;
      continue;
    }
    // More of the item above.
    if (InItem && Text > 2) {
      Out += Roff(L.substr(Text)) + "\n";
      continue;
    }
    // Plain text; after an item it is a paragraph of its own.
    if (InItem) Out += ".PP\n";
    InItem = false;
    Out += Roff(L.substr(Text)) + "\n";
  }
  return Out;
}

std::string CliManPage() {
  return ManPageFromHelp(CliHelpText(), std::string(kCliProgramName) + " " + kCliVersion);
}
