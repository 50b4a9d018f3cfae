// A view over caller-owned lines that hold a message header: one "Name: value" line
// per field, continuation lines beginning with a space or a tab, an empty line at the
// end. Finds fields, their unfolded values and the named items inside a value
// ("charset", "boundary", "filename", the items of a Digest challenge), and adds
// fields and items to the lines in place. Nothing here raises: an absent field or
// item reads as an empty text and an index out of range changes nothing.
#pragma once
#include <string>
#include <vector>

#include "framework/wkClassesStrings.h"
#include "framework/wkSysUtils.h"

class TwkHeaderFieldList : public TObject {
 public:
  TwkHeaderFieldList() = default;
  TwkHeaderFieldList(const TwkHeaderFieldList&) = delete;
  TwkHeaderFieldList& operator=(const TwkHeaderFieldList&) = delete;

  // Attaches to Lines (not owned) and indexes the header that begins at StartIndex;
  // returns HeaderEnd.
  virtual int Parse(int StartIndex, TStrings* Lines);

  // Fields found by the last Parse, in line order. A name that occurs twice has two
  // entries.
  int GetFieldCount() const { return static_cast<int>(FFieldNames.size()); }
  // The stored name of field Index: lower case, not trimmed.
  std::string GetFieldNameLower(int Index) const;
  // The index in Lines of the field's first line; -1 for an index out of range.
  int GetFieldLine(int Index) const;
  // Position of the first field with that name (ASCII case ignored), or -1.
  int GetFieldIndex(const std::string& Name) const;
  // The name as written in the line, with its letter case.
  std::string GetFieldName(int Index) const;
  // The unfolded value: each continuation line joined with one space in place of
  // the fold and the blanks around it.
  virtual std::string GetRawFieldValue(int Index) const;
  // The unfolded value trimmed of characters 0..32 at both ends.
  virtual std::string GetFieldValue(int Index) const;
  std::string GetFieldValue(const std::string& Name) const;

  // The value of the item ItemName inside a field value (trimmed, quotes removed);
  // an empty ItemName gives the leading value before the first item.
  virtual std::string GetFieldItem(const std::string& Source, const std::string& ItemName) const;

  // Appends "Name: Value" at HeaderEnd, only when Value is not empty.
  void AddField(const std::string& Name, const std::string& Value);
  // Appends "Name:" at HeaderEnd, to start a field whose items are added next.
  void AddEmptyField(const std::string& Name);
  // Appends every non-empty line of Source at HeaderEnd, in order.
  void AddLines(const TStrings& Source);
  // Appends ItemName=ItemValue to the named field; nothing when the trimmed value is
  // empty or the field is absent.
  void AddFieldItem(const std::string& FieldName, const std::string& ItemName, const std::string& ItemValue);
  // The same with the value in double quotes (unless it already begins or ends with
  // one); an empty value gives ItemName="".
  void AddQuotedFieldItem(const std::string& FieldName, const std::string& ItemName,
                          const std::string& ItemValue);

  TStrings* GetLines() const { return FLines; }
  int GetHeaderStart() const { return FHeaderStart; }
  int GetHeaderEnd() const { return FHeaderEnd; }
  char GetItemDelimiter() const { return FItemDelimiter; }
  void SetItemDelimiter(char Value) { FItemDelimiter = Value; }

 protected:
  virtual const char* GetQuoteChars() const { return "\"'"; }
  virtual const char* GetItemDelimiters() const { return ",;"; }
  virtual const char* GetSpaceChars() const { return "\t\n\r "; }

  // Finds the item in Source. Position is the 1-based position of the item's value
  // in Source and Length its length; both 0 (and Value empty) when there is none.
  virtual void FindFieldItem(const std::string& Source, const std::string& ItemName, int& Length,
                             int& Position, std::string& Value) const;
  // Inserts Line at Index (clamped to 0..HeaderEnd); an empty line changes
  // nothing. Returns the new HeaderEnd. Lines are never folded (no line width is
  // set anywhere), so Fold has no effect.
  virtual int AddLine(int Index, const std::string& Line, bool Fold);
  // Appends the item to the last line of field FieldIndex, after ItemDelimiter and
  // a space. OnNewLine (an item on a line of its own) is not used by any caller.
  virtual void InsertFieldItem(int FieldIndex, const std::string& ItemName, bool OnNewLine,
                               const std::string& ItemValue);

 private:
  struct TField {
    std::string Name;  // lower case, as cut before the first ":"
    int Line;
  };
  bool IsQuoteChar(char C) const;
  bool IsItemDelimiter(char C) const;
  bool IsSpaceChar(char C) const;
  bool ItemNameStartsAt(const std::string& Source, size_t Pos) const;
  // Index of the last line of field FieldIndex (its first line or its last
  // continuation line).
  int GetFieldLastLine(int FieldIndex) const;
  // True when Line starts a field; Name is then its lower-case name.
  static bool IsFieldLine(const std::string& Line, std::string& Name);
  static bool IsContinuationLine(const std::string& Line);

  std::vector<TField> FFieldNames;
  TStrings* FLines = nullptr;
  int FHeaderEnd = 0;
  int FHeaderStart = 0;
  char FItemDelimiter = ';';
};
