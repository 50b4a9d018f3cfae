/*
 * Holds lines of text, each with an object pointer, and converts them to and from plain text,
 * delimited text and streams. A method that alters the lines calls Changing before and Changed
 * after, which reach OnChanging and OnChange only while FUpdateCount is zero; BeginUpdate and
 * EndUpdate thus fold a batch into one pair of events. The bulk loaders work in such a bracket and
 * build on Clear and Add. Name and value lookups read the same lines.
 */
#include "framework/wkClassesStrings.h"

#include "framework/wkClassesStreams.h"

void TStrings::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count()) throw EStringListError(Format("List index out of bounds (%d)", Index));
}

const std::string& TStrings::Get(int Index) const {
  CheckIndex(Index);
  return FLines[static_cast<size_t>(Index)].Text;
}

void TStrings::Put(int Index, const std::string& S) {
  // The index is checked before Changing, so a refused call raises no event and leaves the list as
  // it was.
  CheckIndex(Index);
  Changing();
  FLines[static_cast<size_t>(Index)].Text = S;
  Changed();
}

TObject* TStrings::GetObject(int Index) const {
  CheckIndex(Index);
  return FLines[static_cast<size_t>(Index)].Object;
}

void TStrings::PutObject(int Index, TObject* Object) {
  CheckIndex(Index);
  Changing();
  FLines[static_cast<size_t>(Index)].Object = Object;
  Changed();
}

int TStrings::Add(const std::string& S) { return AddObject(S, nullptr); }

int TStrings::AddObject(const std::string& S, TObject* Object) {
  Changing();
  FLines.push_back({S, Object});
  Changed();
  return Count() - 1;
}

void TStrings::Insert(int Index, const std::string& S) {
  if (Index < 0 || Index > Count()) throw EStringListError(Format("List index out of bounds (%d)", Index));
  Changing();
  FLines.insert(FLines.begin() + Index, Line{S, nullptr});
  Changed();
}

void TStrings::Delete(int Index) {
  CheckIndex(Index);
  Changing();
  FLines.erase(FLines.begin() + Index);
  Changed();
}

void TStrings::Clear() {
  if (FLines.empty()) return;
  Changing();
  FLines.clear();
  Changed();
}

void TStrings::Exchange(int A, int B) {
  CheckIndex(A);
  CheckIndex(B);
  Changing();
  std::swap(FLines[static_cast<size_t>(A)], FLines[static_cast<size_t>(B)]);
  Changed();
}

int TStrings::IndexOf(const std::string& S) const {
  for (int I = 0; I < Count(); ++I) {
    const std::string& L = FLines[static_cast<size_t>(I)].Text;
    if (CaseSensitive ? L == S : SameText(L, S)) return I;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* Object) const {
  for (int I = 0; I < Count(); ++I)
    if (FLines[static_cast<size_t>(I)].Object == Object) return I;
  return -1;
}

std::string TStrings::GetName(int Index) const {
  const std::string& L = Get(Index);
  // Only the first separator splits: with '=' the line a=b=c has the name a and the value b=c,
  // while a line without one gives an empty name and an empty value.
  size_t P = L.find(NameValueSeparator);
  return P == std::string::npos ? std::string() : L.substr(0, P);
}

std::string TStrings::GetValueFromIndex(int Index) const {
  const std::string& L = Get(Index);
  size_t P = L.find(NameValueSeparator);
  return P == std::string::npos ? std::string() : L.substr(P + 1);
}

int TStrings::IndexOfName(const std::string& Name) const {
  for (int I = 0; I < Count(); ++I) {
    const std::string& L = FLines[static_cast<size_t>(I)].Text;
    size_t P = L.find(NameValueSeparator);
    if (P == std::string::npos) continue;
    std::string N = L.substr(0, P);
    if (CaseSensitive ? N == Name : SameText(N, Name)) return I;
  }
  return -1;
}

std::string TStrings::GetValue(const std::string& Name) const {
  int I = IndexOfName(Name);
  return I < 0 ? std::string() : GetValueFromIndex(I);
}

void TStrings::SetValue(const std::string& Name, const std::string& Value) {
  int I = IndexOfName(Name);
  std::string L = Name + NameValueSeparator + Value;
  // An empty value removes the line, since GetValue gives an empty string for a missing name
  // anyway. Otherwise Put keeps the line's place and object.
  if (Value.empty()) {
    if (I >= 0) Delete(I);
  } else if (I >= 0) {
    Put(I, L);
  } else {
    Add(L);
  }
}

std::string TStrings::GetText() const {
  std::string R;
  for (const Line& L : FLines) R += L.Text + LineBreak;
  return R;
}

void TStrings::SetText(const std::string& Text) {
  BeginUpdate();
  try {
    Clear();
    size_t I = 0;
    while (I < Text.size()) {
      size_t Start = I;
      while (I < Text.size() && Text[I] != '\r' && Text[I] != '\n') ++I;
      Add(Text.substr(Start, I - Start));
      // CR, LF and CR LF each end one line, and a break at the very end adds no empty line: a, CR
      // LF, CR LF, b gives three lines, the middle one empty.
      if (I < Text.size() && Text[I] == '\r') ++I;
      if (I < Text.size() && Text[I] == '\n') ++I;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::GetDelimitedText() const {
  std::string R;
  for (int I = 0; I < Count(); ++I) {
    const std::string& S = FLines[static_cast<size_t>(I)].Text;
    // Unquoted, a list with one empty line would give the same text as an empty list.
    bool NeedsQuote = S.empty() && Count() == 1;
    // The cast keeps bytes from 128 up, such as those of UTF-8 text, from counting as negative and
    // so as blanks where char is signed.
    for (char C : S)
      if (static_cast<unsigned char>(C) <= ' ' || C == QuoteChar || C == Delimiter) NeedsQuote = true;
    if (I > 0) R += Delimiter;
    if (NeedsQuote) {
      R += QuoteChar;
      for (char C : S) {
        if (C == QuoteChar) R += QuoteChar;
        R += C;
      }
      R += QuoteChar;
    } else {
      R += S;
    }
  }
  return R;
}

void TStrings::SetDelimitedText(const std::string& Text) {
  BeginUpdate();
  try {
    Clear();
    size_t I = 0;
    // A delimiter that is itself a blank, such as a tab, is not skipped, so that an empty field
    // between two of them is kept.
    auto SkipBlanks = [&] {
      while (I < Text.size() && static_cast<unsigned char>(Text[I]) <= ' ' && Text[I] != Delimiter) ++I;
    };
    SkipBlanks();
    while (I < Text.size()) {
      std::string S;
      if (Text[I] == QuoteChar) {
        ++I;
        while (I < Text.size()) {
          if (Text[I] == QuoteChar) {
            if (I + 1 < Text.size() && Text[I + 1] == QuoteChar) {
              S += QuoteChar;
              I += 2;
              continue;
            }
            ++I;
            break;
          }
          S += Text[I++];
        }
      } else {
        // A blank ends an unquoted field as a delimiter does: with a comma, a b,c gives a, b and
        // c, and a,,b keeps its empty middle field.
        while (I < Text.size() && Text[I] != Delimiter && static_cast<unsigned char>(Text[I]) > ' ')
          S += Text[I++];
      }
      Add(S);
      SkipBlanks();
      if (I < Text.size() && Text[I] == Delimiter) {
        ++I;
        // A delimiter at the very end announces one more, empty field, matching what
        // GetDelimitedText writes for a last empty line.
        if (I == Text.size()) Add("");
        SkipBlanks();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::GetCommaText() const {
  TStringList Copy;
  Copy.Assign(*this);
  Copy.Delimiter = ',';
  Copy.QuoteChar = '"';
  return Copy.GetDelimitedText();
}

void TStrings::SetCommaText(const std::string& Text) {
  char D = Delimiter, Q = QuoteChar;
  Delimiter = ',';
  QuoteChar = '"';
  try {
    SetDelimitedText(Text);
  } catch (...) {
    Delimiter = D;
    QuoteChar = Q;
    throw;
  }
  Delimiter = D;
  QuoteChar = Q;
}

void TStrings::AddStrings(const TStrings& Other) {
  BeginUpdate();
  for (int I = 0; I < Other.Count(); ++I) AddObject(Other.Get(I), Other.GetObject(I));
  EndUpdate();
}

void TStrings::Assign(const TStrings& Other) {
  // Without this test Clear would empty the source before it is copied.
  if (&Other == this) return;
  BeginUpdate();
  Clear();
  AddStrings(Other);
  EndUpdate();
}

void TStrings::LoadFromStream(TStream& Stream) {
  // Reads from the current position on, unlike TMemoryStream::LoadFromStream, which rewinds. The
  // list is replaced after the whole read has succeeded, so a read error leaves it unchanged.
  int64_t Size = Stream.GetSize() - Stream.GetPosition();
  std::string Buf(static_cast<size_t>(Size > 0 ? Size : 0), '\0');
  if (!Buf.empty()) Stream.ReadBuffer(Buf.data(), static_cast<int64_t>(Buf.size()));
  SetText(Buf);
}

void TStrings::SaveToStream(TStream& Stream) const {
  std::string T = GetText();
  if (!T.empty()) Stream.WriteBuffer(T.data(), static_cast<int64_t>(T.size()));
}

void TStrings::LoadFromFile(const std::string& FileName) {
  TFileStream F(FileName, fmOpenRead);
  LoadFromStream(F);
}

void TStrings::SaveToFile(const std::string& FileName) const {
  TFileStream F(FileName, fmCreate);
  SaveToStream(F);
}

void TStrings::BeginUpdate() {
  // Changing tests the count, so it has to run before the count goes up; for the same reason
  // EndUpdate lowers the count before it calls Changed.
  if (FUpdateCount == 0) Changing();
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  --FUpdateCount;
  if (FUpdateCount == 0) Changed();
}

void TStrings::Changed() {
  if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TStrings::Changing() {
  if (FUpdateCount == 0 && OnChanging) OnChanging(this);
}
