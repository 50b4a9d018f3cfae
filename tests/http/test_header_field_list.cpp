#include <gtest/gtest.h>

#include <chrono>

#include "http/wkHeaderFieldList.h"

namespace {

// Header lines from a text, indexed from the first line.
struct HeaderLines {
  explicit HeaderLines(const std::string& Text) {
    Lines.SetText(Text);
    List.Parse(0, &Lines);
  }
  // List keeps using Lines after Parse, so Lines must outlive it. Members are destroyed in reverse
  // order, so the one declared first goes last.
  TStringList Lines;
  TwkHeaderFieldList List;
};

}  // namespace

TEST(HeaderFieldList, UnfoldsEachFoldIntoOneSpace) {
  struct {
    const char* Header;
    const char* Value;
  } Cases[] = {
      {"X-Folded: a\n\tb\n c\nNext: d\n", "a b c"},
      {"X-Folded: a  \n \t b\nNext: d\n", "a b"},
      {"X-Folded:\n  a\nNext: d\n", "a"},
      {"X-Folded: a\n \t\n\tb\nNext: d\n", "a b"},  // a blank continuation adds nothing
  };
  for (const auto& C : Cases) {
    HeaderLines H(C.Header);
    EXPECT_EQ(H.List.GetFieldValue("X-Folded"), C.Value) << C.Header;
    EXPECT_EQ(H.List.GetFieldValue("next"), "d");
    // Continuation lines belong to the field above them, so even the case with three folded lines
    // counts two fields.
    EXPECT_EQ(H.List.GetFieldCount(), 2);
  }
}

TEST(HeaderFieldList, FindsFieldsWithoutRegardToCase) {
  HeaderLines H("HTTP/1.1 200 OK\nContent-Type: text/plain\ncontent-type: second\nX-A:  v  \n");
  // The status line holds no colon and is no field.
  ASSERT_EQ(H.List.GetFieldCount(), 3);
  EXPECT_EQ(H.List.GetFieldLine(0), 1);
  // With duplicate names the lookup by name returns the first; the second is reached only by its
  // number, 1.
  EXPECT_EQ(H.List.GetFieldIndex("CONTENT-TYPE"), 0);
  EXPECT_EQ(H.List.GetFieldValue("content-type"), "text/plain");
  EXPECT_EQ(H.List.GetFieldName(0), "Content-Type");
  EXPECT_EQ(H.List.GetFieldName(1), "content-type");
  EXPECT_EQ(H.List.GetRawFieldValue(2), " v  ");
  EXPECT_EQ(H.List.GetFieldValue(2), "v");
  EXPECT_EQ(H.List.GetFieldValue("Absent"), "");
  // A number past the end or below zero reads as empty, just like an absent name.
  EXPECT_EQ(H.List.GetFieldValue(7), "");
  EXPECT_EQ(H.List.GetFieldValue(-1), "");
  EXPECT_EQ(H.List.GetFieldName(7), "");
}

TEST(HeaderFieldList, NameKeepsABlankBeforeTheColon) {
  HeaderLines H("Content-Length : 10\n");
  EXPECT_EQ(H.List.GetFieldIndex("Content-Length"), -1);
  // The name is all the text before the colon, so the blank is part of it and has to be in the
  // name asked for.
  EXPECT_EQ(H.List.GetFieldIndex("content-length "), 0);
  EXPECT_EQ(H.List.GetFieldValue("content-length "), "10");
}

TEST(HeaderFieldList, ParsingStopsAtTheEmptyLineAndFieldsAreAddedBeforeIt) {
  HeaderLines H("A: 1\n\nB: 2\n");
  EXPECT_EQ(H.List.GetHeaderEnd(), 1);
  EXPECT_EQ(H.List.GetFieldIndex("B"), -1);
  H.List.AddField("C", "3");
  // AddField with an empty value writes no line, which is why the text below has no "Empty". A
  // bare name needs AddEmptyField.
  H.List.AddField("Empty", "");
  H.List.AddEmptyField("D");
  EXPECT_EQ(H.Lines.GetText(), "A: 1\nC: 3\nD:\n\nB: 2\n");
  // The two inserted lines push the empty line from index 1 to 3, and the end mark follows it.
  EXPECT_EQ(H.List.GetHeaderEnd(), 3);
  EXPECT_EQ(H.List.GetFieldIndex("d"), 2);
}

TEST(HeaderFieldList, ParseFromAStartIndex) {
  HeaderLines H("preamble: x\n--b\nContent-Disposition: form-data\n\nbody");
  EXPECT_EQ(H.List.Parse(2, &H.Lines), 3);
  EXPECT_EQ(H.List.GetHeaderStart(), 2);
  EXPECT_EQ(H.List.GetFieldCount(), 1);
  // A start beyond the lines indexes nothing and adds at the end.
  EXPECT_EQ(H.List.Parse(99, &H.Lines), H.Lines.Count());
  H.List.AddField("X", "y");
  EXPECT_EQ(H.Lines[H.Lines.Count() - 1], "X: y");
}

TEST(HeaderFieldList, AddLinesKeepsTheIndexInStep) {
  HeaderLines H("A: 1\n");
  TStringList More;
  // The empty line must be dropped on the way in, or it would end the header and cut off C. The
  // fold after it then continues B.
  More.SetText("B: 2\n\n\tfolded\nC: 3\n");
  H.List.AddLines(More);
  EXPECT_EQ(H.Lines.GetText(), "A: 1\nB: 2\n\tfolded\nC: 3\n");
  EXPECT_EQ(H.List.GetFieldValue("B"), "2 folded");
  EXPECT_EQ(H.List.GetFieldIndex("C"), 2);
  EXPECT_EQ(H.List.GetFieldLine(2), 3);
}

// An empty item name asks for the leading value, such as "text/html". Quotes are removed only when
// they enclose the value from its start, so x"y;z" keeps them, though they still shield the
// semicolon.
TEST(HeaderFieldList, GetFieldItem) {
  TwkHeaderFieldList L;
  struct Case {
    const char* Source;
    const char* Item;
    const char* Expected;
  } Cases[] = {
      {"text/html; charset=\"utf-8\"", "charset", "utf-8"},
      {"text/html; charset=\"utf-8\"", "", "text/html"},
      {"text/html; CharSet=utf-8", "CHARSET", "utf-8"},
      {"text/html", "charset", ""},
      {"", "", ""},
      {"attachment; filename=\"a;b,c.txt\"; size=3", "filename", "a;b,c.txt"},
      {"attachment; filename='x y.txt'", "filename", "x y.txt"},
      {"a; name  =  v ; b=1", "name", "v"},
      // An occurrence without "=" is skipped and the search goes on.
      {"realm, realm=r", "realm", "r"},
      // The name must begin an item: "cnonce" is no "nonce", "filename" no "name".
      {"Digest cnonce=\"c\", nonce=\"n\"", "nonce", "n"},
      {"form-data; filename=\"f\"; name=\"n\"", "name", "n"},
      {"form-data; filename=\"f\"", "name", ""},
      // The value runs to the first quoted run's end, quotes of the other kind inside.
      {"a=\"it's\"; b=2", "a", "it's"},
      {"a=x\"y;z\"; b=2", "a", "x\"y;z\""},
      // An unbalanced quote runs to the end and keeps its quote.
      {"a=\"open; b=2", "a", "\"open; b=2"},
      {"a=\"", "a", "\""},
      {"a=", "a", ""},
      {"=", "", "="},
      // Bytes above 127 are ordinary characters.
      {"a=\xC3\xA4\xFF; b=1", "a", "\xC3\xA4\xFF"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(L.GetFieldItem(C.Source, C.Item), C.Expected) << C.Source << " / " << C.Item;
}

TEST(HeaderFieldList, AddsItemsToAField) {
  HeaderLines H("Content-Type: text/html\nX: 1\n");
  H.List.AddFieldItem("content-type", "boundary", "b1");
  H.List.AddFieldItem("Content-Type", "charset", " utf-8 ");
  // A value of blanks adds nothing, while the quoted variant below writes an empty value as q="".
  H.List.AddFieldItem("Content-Type", "skipped", "  ");
  H.List.AddFieldItem("Absent", "item", "v");
  H.List.AddQuotedFieldItem("X", "q", "");
  H.List.AddQuotedFieldItem("X", "r", "v");
  // A value that already begins with a quote gets no further quotes.
  H.List.AddQuotedFieldItem("X", "s", "\"kept");
  EXPECT_EQ(H.Lines[0], "Content-Type: text/html; boundary=b1; charset=utf-8");
  EXPECT_EQ(H.Lines[1], "X: 1; q=\"\"; r=\"v\"; s=\"kept");
  EXPECT_EQ(H.Lines.Count(), 2);
}

TEST(HeaderFieldList, ItemsGoOnTheLastLineOfAFoldedField) {
  HeaderLines H("A: x\n y\nB: z\n");
  H.List.AddFieldItem("A", "k", "v");
  EXPECT_EQ(H.Lines[1], " y; k=v");
  EXPECT_EQ(H.List.GetFieldValue("A"), "x y; k=v");
}

TEST(HeaderFieldList, BuildsACommaSeparatedValue) {
  TStringList Lines;
  TwkHeaderFieldList L;
  L.Parse(0, &Lines);
  L.SetItemDelimiter(',');
  L.AddEmptyField("Authorization");
  // The first item of an empty field gets no delimiter before it; the comma starts with the
  // second.
  L.AddQuotedFieldItem("Authorization", "username", "u");
  L.AddFieldItem("Authorization", "nc", "00000001");
  L.AddQuotedFieldItem("Authorization", "opaque", "");
  EXPECT_EQ(L.GetFieldValue("Authorization"), "username=\"u\", nc=00000001, opaque=\"\"");
}

TEST(HeaderFieldList, NoLinesAttachedChangesNothing) {
  TwkHeaderFieldList L;
  L.AddField("A", "1");
  L.AddFieldItem("A", "b", "c");
  EXPECT_EQ(L.GetFieldCount(), 0);
  EXPECT_EQ(L.GetFieldValue("A"), "");
}

TEST(HeaderFieldList, LinesShortenedBehindItsBackReadAsAbsent) {
  HeaderLines H("A: 1\nB: 2\n");
  // The line is removed without any call to List, so its index was built for two lines when only
  // one is left.
  H.Lines.Delete(1);
  EXPECT_EQ(H.List.GetFieldValue("B"), "");
  EXPECT_EQ(H.List.GetFieldName(1), "");
  H.List.AddFieldItem("B", "x", "y");
  H.List.AddField("C", "3");
  EXPECT_EQ(H.Lines.GetText(), "A: 1\nC: 3\n");
}

// Hostile input: megabyte lines, many short lines, quotes that never close. Each of
// these would take minutes with a quadratic scan.
TEST(HeaderFieldList, HostileInputStaysLinear) {
  auto Started = std::chrono::steady_clock::now();
  TwkHeaderFieldList L;
  // Each position here could begin "nonce", so a search that rescans from every one would show up.
  const std::string Huge(4 << 20, 'n');
  EXPECT_EQ(L.GetFieldItem(Huge, "nonce"), "");
  EXPECT_EQ(L.GetFieldItem("x=\"" + Huge, "x"), "\"" + Huge);
  // A name of blanks meets every position of a blank run; the run is scanned once.
  EXPECT_EQ(L.GetFieldItem(std::string(1 << 20, ' ') + "x=v", " "), "");
  std::string Spaced;
  for (int I = 0; I < 200000; ++I) Spaced += "a ";
  // The 200000 occurrences without "=" are all passed over before the last one matches.
  EXPECT_EQ(L.GetFieldItem(Spaced + "a=1", "a"), "1");

  TStringList Lines;
  Lines.Add("Folded: start");
  for (int I = 0; I < 200000; ++I) Lines.Add("\tx");
  TwkHeaderFieldList Folded;
  Folded.Parse(0, &Lines);
  EXPECT_EQ(Folded.GetFieldValue("Folded").size(), 400005u);  // "start" and " x" per fold

  TStringList Many, Target;
  for (int I = 0; I < 100000; ++I) Many.Add("X-" + std::to_string(I) + ": v");
  TwkHeaderFieldList Builder;
  Builder.Parse(0, &Target);
  Builder.AddLines(Many);
  EXPECT_EQ(Builder.GetFieldCount(), 100000);
  EXPECT_EQ(Builder.GetFieldLine(99999), 99999);
  EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(20));
}
