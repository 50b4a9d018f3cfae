// Published properties and their streaming. A component lists its published
// properties (name, kind, how to read and set it, its declared default); the
// streamer writes the ones that differ from their defaults in a self-describing
// text form and reads them back through the setters, with the component in its
// loading state, ignoring whatever it cannot use.
//
//   object TwkDownLoader
//     TryCount: Integer = 7
//     URL: String = "http://host/a.bin"
//     HttpProxySettings.Server: String = "proxy"
//     ProxyBypass: Strings = ("localhost", "127.0.0.1")
//     Priority: Enum = ppHigher
//     CertificateFlags: Set = [cfIgnoreDateInvalid, cfIgnoreRevocation]
//     Items.Items: Defined = ("TwkTextRequestItem", (True, "hello"))
//   end
//
// A defined property is one whose value the object writes and reads itself, as a
// line of values (booleans, integers, strings and nested lists) through TWriter
// and TReader: a list of objects of several classes, say, each with its own data.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/wkClasses.h"

enum TPropertyKind { pkInteger, pkBoolean, pkString, pkEnum, pkSet, pkStrings, pkDefined };

class TReader;
class TWriter;

struct TPropertyInfo {
  TPropertyInfo(std::string AName, TPropertyKind AKind, std::function<std::string()> AGet,
                std::function<void(const std::string&)> ASet, std::string ADefault, bool ASecret = false)
      : Name(std::move(AName)),
        Kind(AKind),
        Get(std::move(AGet)),
        Set(std::move(ASet)),
        Default(std::move(ADefault)),
        Secret(ASecret) {}
  std::string Name;
  TPropertyKind Kind = pkInteger;
  // The value in the text form of its kind (see the .cpp), and its setter.
  std::function<std::string()> Get;
  std::function<void(const std::string&)> Set;
  std::string Default;
  // Secrets (passwords) are never written; they are still read when present.
  bool Secret = false;
  // Written only when this says so (and the value differs from Default).
  std::function<bool()> Stored;
};

class TPropertyList {
 public:
  void AddInteger(const std::string& Name, std::function<int64_t()> Get, std::function<void(int64_t)> Set,
                  int64_t Default);
  void AddBoolean(const std::string& Name, std::function<bool()> Get, std::function<void(bool)> Set,
                  bool Default);
  void AddString(const std::string& Name, std::function<std::string()> Get,
                 std::function<void(const std::string&)> Set, const std::string& Default = "",
                 bool Secret = false);
  // Names are the enumeration's value names, indexed by ordinal.
  void AddEnum(const std::string& Name, const std::vector<std::string>& Names, std::function<int()> Get,
               std::function<void(int)> Set, int Default);
  // A set held as bits; Names indexed by bit.
  void AddSet(const std::string& Name, const std::vector<std::string>& Names, std::function<uint32_t()> Get,
              std::function<void(uint32_t)> Set, uint32_t Default);
  void AddStrings(const std::string& Name, TStrings& Strings);
  // Properties of a sub-object under "Prefix.".
  void AddNested(const std::string& Prefix, const TPropertyList& Nested);
  // A value the object writes and reads itself; written only when HasData() is
  // true (always when HasData is empty). A value that ReadData cannot use raises
  // out of it, and the property is skipped like any other bad value.
  void AddDefined(const std::string& Name, std::function<void(TWriter&)> WriteData,
                  std::function<void(TReader&)> ReadData, std::function<bool()> HasData = nullptr);
  // Makes the last added property written only when Stored() is true.
  void SetStored(std::function<bool()> Stored);

  const std::vector<TPropertyInfo>& Items() const { return FItems; }
  const TPropertyInfo* Find(const std::string& Name) const;

 private:
  std::vector<TPropertyInfo> FItems;
};

// Writes the value line of a defined property: values separated by ", ", lists in
// parentheses, strings quoted as in QuotePropertyString (so the line never breaks).
class TWriter {
 public:
  void WriteBoolean(bool Value);
  void WriteInteger(int64_t Value);
  void WriteString(const std::string& Value);
  void WriteListBegin();
  void WriteListEnd();
  const std::string& GetText() const { return FText; }

 private:
  void BeginValue();
  std::string FText;
  bool FNeedSeparator = false;
};

// Reads what TWriter wrote. A value of the wrong kind, or a text that ends too soon,
// raises EReadError.
class TReader {
 public:
  explicit TReader(std::string Text) : FText(std::move(Text)) {}
  bool ReadBoolean();
  int64_t ReadInteger();
  std::string ReadString();
  void ReadListBegin();
  void ReadListEnd();
  // True when the next value closes a list, or when the text is used up.
  bool EndOfList();
  // Passes over the next value, a nested list as a whole; lets a reader step over
  // entries it does not know.
  void SkipValue();
  bool AtEnd();

 private:
  // Moves past blanks and separators; returns the next character or 0 at the end.
  char Peek();
  // The next word (a number or a name) or quoted string, as written.
  std::string NextToken();
  void Expect(char C);
  std::string FText;
  size_t FPos = 0;
};

// A component (or persistent object) with published properties.
class IPublishedProperties {
 public:
  virtual ~IPublishedProperties() = default;
  virtual void GetPublishedProperties(TPropertyList& List) = 0;
};

// Writes the non-default published properties of Object, of class ClassName.
std::string WritePublishedText(IPublishedProperties& Object, const std::string& ClassName);
// Reads properties into Object through its setters; lines it cannot use (unknown
// names, wrong kinds, bad values) are skipped. Returns the number of values set.
int ReadPublishedText(IPublishedProperties& Object, const std::string& Text);
// For a component: reading runs inside its loading state and ends with Loaded.
void ReadComponentText(TComponent& Component, const std::string& Text);

// The text forms used inside the stream, for tests and for callers with own kinds.
std::string QuotePropertyString(const std::string& S);
bool UnquotePropertyString(const std::string& Text, std::string& S);
