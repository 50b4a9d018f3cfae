// INI files with the behaviour of the private-profile functions: every call reads
// the file as it is on disk and every write rewrites it at once. Sections and keys
// that a write does not touch stay as they were. A write never leaves a half-written
// file: the new text goes to a temporary file that is renamed over the old one.
#pragma once
#include <cstdint>
#include <string>

#include "framework/wkClassesStrings.h"
#include "framework/wkSysUtils.h"

class TIniFile : public TObject {
 public:
  explicit TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}
  const std::string& GetFileName() const { return FFileName; }

  // Values are trimmed of surrounding blanks; one pair of matching quotes around a
  // value is removed. A missing file, section or key gives Default.
  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;
  // A value that is not a valid integer (or is out of range) gives Default.
  int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;
  int64_t ReadInt64(const std::string& Section, const std::string& Ident, int64_t Default) const;
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;

  // Raise EIniFileException ("Unable to write to <file>") when the file cannot be written.
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  void WriteInt64(const std::string& Section, const std::string& Ident, int64_t Value);
  void WriteBool(const std::string& Section, const std::string& Ident, bool Value);

  bool SectionExists(const std::string& Section) const;
  bool ValueExists(const std::string& Section, const std::string& Ident) const;
  void ReadSections(TStrings& Sections) const;
  void ReadSection(const std::string& Section, TStrings& Keys) const;
  void EraseSection(const std::string& Section);
  void DeleteKey(const std::string& Section, const std::string& Ident);

  // Permission bits for a file this object creates (owner-only by default, since
  // the file may name private addresses and paths).
  unsigned CreateMode = 0600;

  // Between BeginUpdate and EndUpdate every write changes a copy of the file in
  // memory, which the reads see too, and EndUpdate writes the copy at once: a set
  // of values costs one rewrite of the file (each is flushed to the disk) instead
  // of one per value, and lands whole or not at all. Nothing is written when
  // EndUpdate is not reached (an exception on the way) or nothing changed.
  void BeginUpdate();
  void EndUpdate();

 private:
  bool Load(TStringList& Lines) const;
  bool LoadFile(TStringList& Lines) const;
  void Save(const TStringList& Lines);
  void SaveFile(const TStringList& Lines);
  std::string FFileName;
  bool FUpdating = false;
  bool FCopyExists = false;
  bool FCopyChanged = false;
  TStringList FCopy;
};
