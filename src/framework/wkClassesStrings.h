// The framework's string list: lines with optional objects, name=value access,
// update brackets with change events, and text in and out.
#pragma once
#include <string>
#include <vector>

#include "framework/wkSysUtils.h"

class TStream;

class TStrings : public TObject {
 public:
  ~TStrings() override = default;

  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& Get(int Index) const;
  const std::string& operator[](int Index) const { return Get(Index); }
  void Put(int Index, const std::string& S);
  TObject* GetObject(int Index) const;
  void PutObject(int Index, TObject* Object);

  int Add(const std::string& S);
  int AddObject(const std::string& S, TObject* Object);
  void Insert(int Index, const std::string& S);
  void Delete(int Index);
  void Clear();
  void Exchange(int A, int B);
  // First line equal to S (case-insensitive unless CaseSensitive), or -1.
  int IndexOf(const std::string& S) const;
  int IndexOfObject(const TObject* Object) const;

  // name=value lines.
  std::string GetName(int Index) const;
  std::string GetValueFromIndex(int Index) const;
  int IndexOfName(const std::string& Name) const;
  std::string GetValue(const std::string& Name) const;
  void SetValue(const std::string& Name, const std::string& Value);

  // All lines, each followed by LineBreak; setting splits at CR, LF or CR LF.
  std::string GetText() const;
  void SetText(const std::string& Text);
  // Lines joined by Delimiter, quoted with QuoteChar where needed.
  std::string GetDelimitedText() const;
  void SetDelimitedText(const std::string& Text);
  std::string GetCommaText() const;
  void SetCommaText(const std::string& Text);

  void AddStrings(const TStrings& Other);
  void Assign(const TStrings& Other);
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  bool CaseSensitive = false;
  char Delimiter = ',';
  char QuoteChar = '"';
  char NameValueSeparator = '=';
  std::string LineBreak = "\n";

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  virtual void Changed();
  virtual void Changing();

 private:
  struct Line {
    std::string Text;
    TObject* Object = nullptr;
  };
  void CheckIndex(int Index) const;
  std::vector<Line> FLines;
  int FUpdateCount = 0;
};

class TStringList : public TStrings {};
