/*
 * Reads and edits INI text as a list of lines, so comments and entries that an edit does not touch
 * stay in place. Reads and writes take a line list from Load, find the first section of the wanted
 * name and then a key inside it; edits hand the changed list to Save. Load and Save work on the
 * file itself, or on FCopy between BeginUpdate and EndUpdate, so the methods built on them need
 * not know which.
 */
#include "framework/wkIniFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Text after the closing bracket is ignored and the name is trimmed, so "[ Main ] x" names the
// section Main. Name is left alone when the result is false.
bool IsSectionLine(const std::string& Line, std::string& Name) {
  std::string T = Trim(Line);
  if (T.size() < 2 || T.front() != '[') return false;
  size_t Close = T.find(']');
  if (Close == std::string::npos) return false;
  Name = Trim(T.substr(1, Close - 1));
  return true;
}

// Splits "key=value"; comment lines and lines without "=" are not entries.
bool IsEntryLine(const std::string& Line, std::string& Key, std::string& Value) {
  std::string T = TrimLeft(Line);
  if (T.empty() || T[0] == ';') return false;
  // The first = divides the line, so a=b=c has the key a and the value b=c.
  size_t Eq = T.find('=');
  if (Eq == std::string::npos) return false;
  Key = Trim(T.substr(0, Eq));
  Value = Trim(T.substr(Eq + 1));
  // The size test keeps a value that is one lone quote character from counting as a pair.
  if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
    Value = Value.substr(1, Value.size() - 2);
  return true;
}

// Finds the line range [Begin, End) of a section's body; Header is its header line.
bool FindSection(const TStringList& Lines, const std::string& Section, int& Header, int& End) {
  std::string Name;
  for (int I = 0; I < Lines.Count(); ++I) {
    if (!IsSectionLine(Lines[I], Name) || !SameText(Name, Section)) continue;
    Header = I;
    End = I + 1;
    while (End < Lines.Count() && !IsSectionLine(Lines[End], Name)) ++End;
    return true;
  }
  return false;
}

// Gives the index of the first entry whose key matches, ignoring case, or -1. Callers that need
// just the position pass null for Value.
int FindKey(const TStringList& Lines, int Header, int End, const std::string& Ident, std::string* Value) {
  std::string Key, V;
  for (int I = Header + 1; I < End; ++I)
    if (IsEntryLine(Lines[I], Key, V) && SameText(Key, Ident)) {
      if (Value) *Value = V;
      return I;
    }
  return -1;
}

// The value as it must stand in its line to read back unchanged: reading trims it
// and removes one pair of matching quotes, so a value with blanks at an end, or with
// quotes of its own around it, is written inside one more pair of quotes.
std::string StoredValue(const std::string& Value) {
  // The value 'x' with its own quotes is stored as "'x'", and reading strips the outer pair alone.
  const bool Quoted =
      Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front();
  return Quoted || Trim(Value) != Value ? "\"" + Value + "\"" : Value;
}

}  // namespace

void TIniFile::BeginUpdate() {
  // Brackets do not nest: a second BeginUpdate is ignored, since reloading would drop the changes
  // in FCopy, and the first EndUpdate closes the bracket.
  if (FUpdating) return;
  FCopy.Clear();
  FCopyExists = LoadFile(FCopy);
  FCopyChanged = false;
  FUpdating = true;
}

void TIniFile::EndUpdate() {
  if (!FUpdating) return;
  // Cleared before saving, so an exception from SaveFile still ends update mode; the next
  // BeginUpdate clears the copy left behind.
  FUpdating = false;
  if (FCopyChanged) SaveFile(FCopy);
  FCopy.Clear();
}

bool TIniFile::Load(TStringList& Lines) const {
  if (!FUpdating) return LoadFile(Lines);
  Lines.Assign(FCopy);
  // Once a write has changed the copy, a file that does not exist yet counts as present, so reads
  // inside the bracket find the new values.
  return FCopyExists || FCopyChanged;
}

void TIniFile::Save(const TStringList& Lines) {
  if (!FUpdating) {
    SaveFile(Lines);
    return;
  }
  FCopy.Assign(Lines);
  FCopyChanged = true;
}

bool TIniFile::LoadFile(TStringList& Lines) const {
  int Fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  std::string Text;
  char Buf[8192];
  for (;;) {
    ssize_t N = ::read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Text.append(Buf, static_cast<size_t>(N));
  }
  ::close(Fd);
  Lines.SetText(Text);
  return true;
}

void TIniFile::SaveFile(const TStringList& Lines) {
  std::string Text = Lines.GetText();
  // The temporary file sits in the target's directory because rename replaces a file in one step
  // only within one file system. The process id keeps two processes from sharing a temporary file.
  std::string Temp = FFileName + ".tmp" + IntToStr(::getpid());
  struct stat St {};
  // An existing file passes on its permission bits; CreateMode serves when stat fails, as it does
  // for a new file.
  mode_t Mode = ::stat(FFileName.c_str(), &St) == 0 ? (St.st_mode & 07777) : static_cast<mode_t>(CreateMode);
  int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, Mode);
  bool Ok = Fd >= 0;
  size_t Done = 0;
  while (Ok && Done < Text.size()) {
    // A write may take fewer bytes than asked for, so the loop continues from Done.
    ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0)
      Ok = false;
    else
      Done += static_cast<size_t>(N);
  }
  // The data must reach the disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (Ok && ::fsync(Fd) != 0) Ok = false;
  if (Fd >= 0 && ::close(Fd) != 0) Ok = false;
  if (Ok && ::rename(Temp.c_str(), FFileName.c_str()) != 0) Ok = false;
  if (!Ok) {
    ::unlink(Temp.c_str());
    throw EIniFileException(Format("Unable to write to %s", FFileName.c_str()));
  }
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
  TStringList Lines;
  int Header = 0, End = 0;
  std::string Value;
  if (!Load(Lines) || !FindSection(Lines, Section, Header, End)) return Default;
  return FindKey(Lines, Header, End, Ident, &Value) >= 0 ? Value : Default;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const {
  return StrToIntDef(ReadString(Section, Ident, ""), Default);
}

int64_t TIniFile::ReadInt64(const std::string& Section, const std::string& Ident, int64_t Default) const {
  return StrToInt64Def(ReadString(Section, Ident, ""), Default);
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const {
  // A nonzero integer such as 2 reads as true; a word such as yes is no integer and gives Default.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  TStringList Lines;
  // The result is not needed: without a file Lines stays empty, and the section is then added to
  // it.
  Load(Lines);
  int Header = 0, End = 0;
  std::string Entry = Ident + "=" + StoredValue(Value);
  if (!FindSection(Lines, Section, Header, End)) {
    Lines.Add("[" + Section + "]");
    Lines.Add(Entry);
  } else {
    int Key = FindKey(Lines, Header, End, Ident, nullptr);
    if (Key >= 0) {
      Lines.Put(Key, Entry);
    } else {
      // After the section's last non-blank line, as the private-profile writer does.
      int At = End;
      while (At > Header + 1 && Trim(Lines[At - 1]).empty()) --At;
      // With the header at 0, an entry at 1, a blank at 2 and the next header at 3, At moves from
      // 3 to 2 and the blank line still separates the sections.
      Lines.Insert(At, Entry);
    }
  }
  Save(Lines);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

void TIniFile::WriteInt64(const std::string& Section, const std::string& Ident, int64_t Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& Section) const {
  TStringList Lines;
  int Header = 0, End = 0;
  return Load(Lines) && FindSection(Lines, Section, Header, End);
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  TStringList Lines;
  int Header = 0, End = 0;
  return Load(Lines) && FindSection(Lines, Section, Header, End) &&
         FindKey(Lines, Header, End, Ident, nullptr) >= 0;
}

void TIniFile::ReadSections(TStrings& Sections) const {
  TStringList Lines;
  Sections.Clear();
  if (!Load(Lines)) return;
  std::string Name;
  // A name that heads two sections is listed twice.
  for (int I = 0; I < Lines.Count(); ++I)
    if (IsSectionLine(Lines[I], Name)) Sections.Add(Name);
}

void TIniFile::ReadSection(const std::string& Section, TStrings& Keys) const {
  TStringList Lines;
  Keys.Clear();
  int Header = 0, End = 0;
  if (!Load(Lines) || !FindSection(Lines, Section, Header, End)) return;
  std::string Key, Value;
  for (int I = Header + 1; I < End; ++I)
    if (IsEntryLine(Lines[I], Key, Value)) Keys.Add(Key);
}

void TIniFile::EraseSection(const std::string& Section) {
  TStringList Lines;
  int Header = 0, End = 0;
  if (!Load(Lines) || !FindSection(Lines, Section, Header, End)) return;
  // Deleting from the last line up keeps the remaining indexes valid; the header goes last.
  for (int I = End - 1; I >= Header; --I) Lines.Delete(I);
  Save(Lines);
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  TStringList Lines;
  int Header = 0, End = 0;
  if (!Load(Lines) || !FindSection(Lines, Section, Header, End)) return;
  int Key = FindKey(Lines, Header, End, Ident, nullptr);
  // Without the key there is nothing to change, so the file is not rewritten.
  if (Key < 0) return;
  Lines.Delete(Key);
  Save(Lines);
}
