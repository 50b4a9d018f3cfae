// The manual page of wkget, made from its help text so that the two never
// disagree: the build writes it (wkget --man) and installs it as wkget.1.
#pragma once
#include <string>

// The help text as a man page in roff (the man macros): the usage line as the
// synopsis, the text before the first section as the description, each section
// of options as a subsection of OPTIONS, each option or status as a tagged
// paragraph, and the exit status as its own section.
std::string ManPageFromHelp(const std::string& Help, const std::string& Version);
// The page of this wkget.
std::string CliManPage();
