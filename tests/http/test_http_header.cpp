/*
 * Checks the request and response header classes against fixed texts. Header lines enter through
 * ParseHeader, are read or changed through the accessors, and leave through AssignHeader, which
 * merges them into a list of lines. Several tests share one sample response with repeated, folded
 * and unknown fields. Others cover change reports, copying between the two classes, and the
 * published text form, which must leave credentials out.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "http/wkHttpHeader.h"

namespace {

TStringList LinesOf(const std::string& Text) {
  TStringList Lines;
  Lines.SetText(Text);
  return Lines;
}

// Counts OnChanged of a header.
struct ChangeCounter {
  // The handler points to this counter, so the counter must be alive whenever the header changes.
  // Set the header up first, or the setup is counted too.
  explicit ChangeCounter(TwkHttpEntityHeader& Header) {
    Header.OnChanged = [this](TObject*) { ++Count; };
  }
  int Count = 0;
};

// Expected from this text: the status line is passed over, the first Content-Length wins, both
// spellings of WWW-Authenticate go to one list, and the indented path line continues the
// Set-Cookie above it.
const char* const kResponse =
    "HTTP/1.1 401 Unauthorized\n"
    "content-length: 120\n"
    "Content-Length: 999\n"
    "WWW-Authenticate: Negotiate\n"
    "Set-Cookie: a=1;\n"
    "  path=/\n"
    "www-authenticate: NTLM\n"
    "Content-Type: multipart/byteranges; boundary=\"XYZ\"; charset=\"utf-8\"\n"
    "ETag: \"abc\"\n"
    "Proxy-Authenticate: Basic realm=\"p\"\n"
    "Set-Cookie: b=2\n"
    "Accept-Ranges: bytes\n"
    "\n"
    "Server: after the header\n";

}  // namespace

TEST(HttpHeader, NewRequestHeaderWritesOnlyAccept) {
  TwkHttpRequestHeader Header;
  EXPECT_EQ(Header.GetAccept(), "*/*");
  TStringList Lines;
  Header.AssignHeader(Lines);
  EXPECT_EQ(Lines.GetText(), "Accept: */*\n");
}

TEST(HttpHeader, ParsesAResponse) {
  TwkHttpResponseHeader Header;
  TStringList Lines = LinesOf(kResponse);
  Header.ParseHeader(Lines);
  EXPECT_EQ(Header.GetContentLength(), "120");
  EXPECT_EQ(Header.GetAuthenticate().GetText(), "Negotiate\nNTLM\n");
  EXPECT_EQ(Header.GetProxyAuthenticate().GetText(), "Basic realm=\"p\"\n");
  EXPECT_EQ(Header.GetContentType(), "multipart/byteranges");
  EXPECT_EQ(Header.GetBoundary(), "XYZ");
  EXPECT_EQ(Header.GetCharSet(), "utf-8");
  EXPECT_EQ(Header.GetETag(), "\"abc\"");
  EXPECT_EQ(Header.GetAcceptRanges(), "bytes");
  // Nothing after the empty line is read.
  EXPECT_EQ(Header.GetServer(), "");
  // A continuation is joined with one blank whatever its indent: "a=1;" and "  path=/" give "a=1;
  // path=/". Unrecognized fields stay here in order, repeats included.
  EXPECT_EQ(Header.GetExtraFields().GetText(), "Set-Cookie: a=1; path=/\nSet-Cookie: b=2\n");
}

TEST(HttpHeader, ParseReplacesEverythingAndRaisesOneChange) {
  TwkHttpResponseHeader Header;
  Header.SetLocation("old");
  Header.GetExtraFields().Add("Old: 1");
  ChangeCounter Changes(Header);
  TStringList Lines = LinesOf(kResponse);
  Header.ParseHeader(Lines);
  EXPECT_EQ(Changes.Count, 1);
  EXPECT_EQ(Header.GetLocation(), "");
  EXPECT_EQ(Header.GetExtraFields().IndexOf("Old: 1"), -1);

  Changes.Count = 0;
  // The parsed value is already "bytes", and setting an equal value reports nothing. The new value
  // and the addition to the Authenticate list below report once each, which makes 2.
  Header.SetAcceptRanges("bytes");
  EXPECT_EQ(Changes.Count, 0);
  Header.SetAcceptRanges("none");
  Header.GetAuthenticate().Add("Basic");
  EXPECT_EQ(Changes.Count, 2);
}

// Quotes around a parameter are dropped, the blank after the semicolon is optional, dashes in a
// boundary are kept, and a missing parameter reads as empty.
TEST(HttpHeader, ContentTypeItems) {
  struct Case {
    const char* Field;
    const char* Type;
    const char* Boundary;
    const char* CharSet;
  } Cases[] = {
      {"Content-Type: text/html; charset=\"ISO-8859-1\"", "text/html", "", "ISO-8859-1"},
      {"Content-Type: text/plain", "text/plain", "", ""},
      {"content-type: multipart/form-data;boundary=--x--", "multipart/form-data", "--x--", ""},
      {"X: 1", "", "", ""},
  };
  for (const Case& C : Cases) {
    TwkHttpResponseHeader Header;
    TStringList Lines = LinesOf(C.Field);
    Header.ParseHeader(Lines);
    EXPECT_EQ(Header.GetContentType(), C.Type) << C.Field;
    EXPECT_EQ(Header.GetBoundary(), C.Boundary) << C.Field;
    EXPECT_EQ(Header.GetCharSet(), C.CharSet) << C.Field;
  }
}

TEST(HttpHeader, WritesContentTypeOnlyWithAType) {
  TwkHttpRequestHeader Header;
  // Removes the default Accept, which would otherwise be written and make the count below 1.
  Header.SetAccept("");
  Header.SetBoundary("b");
  Header.SetCharSet("utf-8");
  TStringList Lines;
  Header.AssignHeader(Lines);
  EXPECT_EQ(Lines.Count(), 0);
  Header.SetContentType("multipart/form-data");
  Header.AssignHeader(Lines);
  EXPECT_EQ(Lines.GetText(), "Content-Type: multipart/form-data; boundary=b; charset=utf-8\n");
}

// The order of the output belongs to the class and not to the calls: User-Agent is set first here
// but written as the fifth field.
TEST(HttpHeader, RequestFieldsAreWrittenInOrderBeforeTheEmptyLine) {
  TwkHttpRequestHeader Header;
  Header.SetUserAgent("agent");
  Header.SetRange("bytes=0-9");
  Header.SetHost("example.org");
  Header.SetAcceptEncoding("gzip");
  Header.SetProxyAuthorization("Basic eA==");
  Header.SetConnection("close");
  Header.SetContentLength("10");
  Header.GetExtraFields().Add("X-Extra:  kept as it is ");
  // An empty entry has to be dropped, since written out it would end the header early.
  Header.GetExtraFields().Add("");
  // The list already holds a request line and a body, so the fields have to be inserted before the
  // first empty line instead of appended.
  TStringList Lines = LinesOf("GET / HTTP/1.1\n\nbody");
  Header.AssignHeader(Lines);
  EXPECT_EQ(Lines.GetText(),
            "GET / HTTP/1.1\n"
            "Accept: */*\n"
            "Accept-Encoding: gzip\n"
            "Range: bytes=0-9\n"
            "Host: example.org\n"
            "User-Agent: agent\n"
            "Proxy-Authorization: Basic eA==\n"
            "Content-Length: 10\n"
            "Connection: close\n"
            "X-Extra:  kept as it is \n"
            "\n"
            "body\n");
}

// The output differs from the input: parameter quotes are gone, fields stand in the order of the
// class, and the status line is missing. The second parse shows that the lists and the boundary
// survive this.
TEST(HttpHeader, ResponseRoundTrips) {
  TwkHttpResponseHeader Header;
  TStringList Lines = LinesOf(kResponse);
  Header.ParseHeader(Lines);
  TStringList Written;
  Header.AssignHeader(Written);
  EXPECT_EQ(Written.GetText(),
            "Accept-Ranges: bytes\n"
            "ETag: \"abc\"\n"
            "WWW-Authenticate: Negotiate\n"
            "WWW-Authenticate: NTLM\n"
            "Proxy-Authenticate: Basic realm=\"p\"\n"
            "Content-Length: 120\n"
            "Content-Type: multipart/byteranges; boundary=XYZ; charset=utf-8\n"
            "Set-Cookie: a=1; path=/\n"
            "Set-Cookie: b=2\n");
  TwkHttpResponseHeader Again;
  Again.ParseHeader(Written);
  EXPECT_EQ(Again.GetAuthenticate().GetText(), Header.GetAuthenticate().GetText());
  EXPECT_EQ(Again.GetExtraFields().GetText(), Header.GetExtraFields().GetText());
  EXPECT_EQ(Again.GetBoundary(), "XYZ");
}

TEST(HttpHeader, RequestParsesItsOwnFields) {
  TwkHttpRequestHeader Header;
  TStringList Lines = LinesOf("ACCEPT: text/html\nreferer: http://a/\nAuthorization: Basic x\nCookie: c\n");
  Header.ParseHeader(Lines);
  EXPECT_EQ(Header.GetAccept(), "text/html");
  EXPECT_EQ(Header.GetReferer(), "http://a/");
  EXPECT_EQ(Header.GetAuthorization(), "Basic x");
  EXPECT_EQ(Header.GetExtraFields().GetText(), "Cookie: c\n");
  // Accept is absent from this header, so parsing clears it too.
  TStringList NoAccept = LinesOf("Host: h\n");
  Header.ParseHeader(NoAccept);
  EXPECT_EQ(Header.GetAccept(), "");
  Header.Clear();
  EXPECT_EQ(Header.GetAccept(), "*/*");
  EXPECT_EQ(Header.GetHost(), "");
}

TEST(HttpHeader, AssignCopiesWhatBothClassesShare) {
  TwkHttpResponseHeader Response;
  TStringList Lines = LinesOf(kResponse);
  Response.ParseHeader(Lines);

  TwkHttpResponseHeader Copy;
  ChangeCounter Changes(Copy);
  Copy.Assign(&Response);
  EXPECT_EQ(Changes.Count, 1);
  EXPECT_EQ(Copy.GetAuthenticate().GetText(), "Negotiate\nNTLM\n");
  EXPECT_EQ(Copy.GetETag(), "\"abc\"");
  EXPECT_EQ(Copy.GetCharSet(), "utf-8");

  TwkHttpRequestHeader Request;
  Request.SetUserAgent("kept");
  // Across the classes only shared fields and the extra fields are copied. A response has no
  // User-Agent, so the one set here has to stay.
  Request.Assign(&Response);
  EXPECT_EQ(Request.GetContentLength(), "120");
  EXPECT_EQ(Request.GetUserAgent(), "kept");
  EXPECT_EQ(Request.GetExtraFields().Count(), 2);

  TPersistent Other;
  EXPECT_THROW(Request.Assign(&Other), EConvertError);
}

// An Assign that raises closes its update bracket: changes made afterwards are
// reported again.
TEST(HttpHeader, FailedAssignLeavesChangesReported) {
  TwkHttpRequestHeader Request;
  TwkHttpResponseHeader Response;
  TwkHttpEntityHeader* Headers[] = {&Request, &Response};
  for (TwkHttpEntityHeader* Header : Headers) {
    ChangeCounter Changes(*Header);
    TPersistent Other;
    EXPECT_THROW(Header->Assign(&Other), EConvertError);
    // Taken after the failed call because closing the bracket may itself report a change. A
    // bracket left open would hold the next report back and leave Count at Before.
    const int Before = Changes.Count;
    Header->SetDate("Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(Changes.Count, Before + 1);
  }
}

// Names are matched without regard to case, so registering "etag" returns the index of ETag and
// adds nothing. Both totals change when a class registers another field.
TEST(HttpHeader, RecognizedFieldsAreRegisteredOnce) {
  TwkHttpResponseHeader Header;
  EXPECT_EQ(Header.GetRecognizedFields().Count(), 23);
  EXPECT_EQ(Header.RegisterField("etag"), Header.GetRecognizedFields().IndexOf("ETag"));
  EXPECT_EQ(Header.GetRecognizedFields().Count(), 23);
  TwkHttpRequestHeader Request;
  EXPECT_EQ(Request.GetRecognizedFields().Count(), 22);
}

TEST(HttpHeader, PublishedTextKeepsEverythingButCredentials) {
  TwkHttpRequestHeader Header;
  Header.SetUserAgent("agent");
  Header.SetAuthorization("Basic c2VjcmV0");
  Header.SetProxyAuthorization("Basic cHJveHk=");
  Header.GetExtraFields().Add("X-A: 1");
  std::string Text = WritePublishedText(Header, "TwkHttpRequestHeader");
  EXPECT_EQ(Text.find("c2VjcmV0"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("cHJveHk"), std::string::npos) << Text;
  TwkHttpRequestHeader Back;
  Back.SetAccept("changed");
  ReadPublishedText(Back, Text);
  EXPECT_EQ(Back.GetUserAgent(), "agent");
  EXPECT_EQ(Back.GetAccept(), "*/*");
  EXPECT_EQ(Back.GetExtraFields().GetText(), "X-A: 1\n");

  TwkHttpResponseHeader Response;
  Response.GetAuthenticate().Add("Basic realm=\"r\"");
  Response.SetETag("\"e\"");
  TwkHttpResponseHeader ResponseBack;
  ReadPublishedText(ResponseBack, WritePublishedText(Response, "TwkHttpResponseHeader"));
  EXPECT_EQ(ResponseBack.GetAuthenticate().GetText(), "Basic realm=\"r\"\n");
  EXPECT_EQ(ResponseBack.GetETag(), "\"e\"");
}

// A megabyte-sized hostile response header parses in linear time and keeps every
// field it cannot map.
TEST(HttpHeader, ParsesAHugeHeaderQuickly) {
  auto Started = std::chrono::steady_clock::now();
  TStringList Lines;
  Lines.Add("HTTP/1.1 200 OK");
  for (int I = 0; I < 100000; ++I) Lines.Add("X-" + std::to_string(I) + ": \xFF\"unbalanced");
  Lines.Add("Content-Type: text/plain; charset=\"" + std::string(1 << 20, 'c'));
  // Each line continues the Content-Type value. Copying the whole value for each one would move
  // over a megabyte 100000 times, which the time limit should catch.
  for (int I = 0; I < 100000; ++I) Lines.Add(" folded");
  TwkHttpResponseHeader Header;
  Header.ParseHeader(Lines);
  EXPECT_EQ(Header.GetExtraFields().Count(), 100000);
  EXPECT_EQ(Header.GetContentType(), "text/plain");
  // Each " folded" adds 7 characters, one blank and 6 letters, so 100000 of them add 700000. The
  // remaining 1 is the opening quote, kept because no closing quote matches it.
  EXPECT_EQ(Header.GetCharSet().size(), (1u << 20) + 700001u);
  TStringList Written;
  Header.AssignHeader(Written);
  EXPECT_EQ(Written.Count(), 100001);
  EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(20));
}
