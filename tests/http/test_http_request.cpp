/*
 * Checks how a request turns its items into a body and header lines, and how received data becomes
 * items again. Adding items settles the content type; the body, its size and the header lines are
 * then built on demand and must agree. A change to an item or the header drops these results
 * together with the boundary, so a boundary has to be read after the body or header was made.
 * Helpers read bodies, look up sent fields, keep temporary files and have multipart bodies parsed
 * by Python. Further tests stream the item list to text and back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "framework/wkPropertyStream.h"
#include "http/wkHeaderFieldList.h"
#include "http/wkHttpRequest.h"
#include "http/wkHttpRequestStream.h"
#include "../common/wkTestSource.h"

namespace {

// Starts at the stream's present position and does not rewind. The handlers below that collect
// reported data therefore also check that a report hands over its stream at the start.
std::string ReadAll(TStream& Stream) {
  std::string Bytes;
  char Buffer[7];  // small pieces: reads cross the parts of a body
  for (int64_t N; (N = Stream.Read(Buffer, sizeof Buffer)) > 0;) Bytes.append(Buffer, static_cast<size_t>(N));
  return Bytes;
}

// GetRequestStream makes a new stream and hands it over; the temporary that owns it lives until
// ReadAll has returned. Two calls thus build two bodies.
std::string BodyOf(TwkHttpRequest& Request) { return ReadAll(*Request.GetRequestStream()); }

// A field of the request's header lines; "" when absent.
std::string HeaderField(TwkHttpRequest& Request, const std::string& Name, bool* Present = nullptr) {
  TStringList Lines;
  Lines.Assign(Request.GetHeaderSource());
  TwkHeaderFieldList Fields;
  Fields.Parse(0, &Lines);
  // An absent field and an empty one both give "", so Present is the way to tell them apart. A
  // negative index means absent.
  if (Present != nullptr) *Present = Fields.GetFieldIndex(Name) >= 0;
  return Fields.GetFieldValue(Name);
}

// Checks that the body, its computed size and the Content-Length sent agree.
void ExpectConsistentLength(TwkHttpRequest& Request, const std::string& Body) {
  EXPECT_EQ(Request.GetTotalSize(), static_cast<int64_t>(Body.size()));
  bool Present = false;
  const std::string Length = HeaderField(Request, "Content-Length", &Present);
  if (Body.empty())
    EXPECT_FALSE(Present) << "an empty body sends no Content-Length (not \"0\")";
  else
    EXPECT_EQ(Length, std::to_string(Body.size()));
  // The request puts the computed length into its header object as well; no test here sets it. An
  // empty body leaves it "" instead of "0".
  EXPECT_EQ(Request.GetHeader().GetContentLength(), Body.empty() ? "" : std::to_string(Body.size()));
}

// Owns a new folder under /tmp for one test. Files made through Write are recorded and deleted
// with the folder, so an object has to outlive the requests that still open its files. A file put
// there by other means would stay and keep the folder from being removed.
class TempFolder {
 public:
  TempFolder() {
    // An array and not a pointer to the literal, because mkdtemp writes the final name over the
    // six X characters.
    char Template[] = "/tmp/wkrequestXXXXXX";
    FPath = mkdtemp(Template);
  }
  ~TempFolder() {
    // The files have to go first: rmdir removes only an empty folder.
    for (const std::string& F : FFiles) std::remove(F.c_str());
    rmdir(FPath.c_str());
  }
  std::string Write(const std::string& Name, const std::string& Bytes) {
    const std::string File = FPath + "/" + Name;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(File, std::ios::binary) << Bytes;
    FFiles.push_back(File);
    return File;
  }

 private:
  std::string FPath;
  std::vector<std::string> FFiles;
};

// Bytes that trip naive multipart code: zero bytes, bare CR and LF, a delimiter-like
// line, and every byte value.
std::string AwkwardContent() {
  std::string S = "first line\r\n--not a boundary\r\n\n\r";
  for (int I = 0; I < 256; ++I) S += static_cast<char>(I);
  // The zero byte is added as a counted string, because a "\0" literal would be appended as empty
  // text. The content is 32 + 256 + 3 = 291 bytes and ends in a line break, which must not be
  // mistaken for the one before the delimiter.
  return S + std::string(1, '\0') + "\r\n";
}

// One part as the Python script reports it. Payload is in the form that Hex returns, so it is
// compared with Hex of the expected bytes.
struct TPart {
  std::string Name, FileName, ContentType, Payload;
};

std::string Hex(const std::string& Bytes) {
  static const char* Digits = "0123456789abcdef";
  std::string R;
  for (const char Ch : Bytes) {
    // A plain char may be signed, and shifting a negative one would give a negative index. As
    // unsigned, 0xE6 gives 14 and 6, hence "e6".
    const auto C = static_cast<unsigned char>(Ch);
    R += Digits[C >> 4];
    R += Digits[C & 15];
  }
  // The dash marks an empty payload, so that it differs from a cell that is merely blank.
  return R.empty() ? "-" : R;
}

// Parts of a multipart body as Python's email package reads them; false when no
// /usr/bin/python3 is there to ask.
bool ParseWithPython(const std::string& Body, const std::string& ContentType, std::vector<TPart>& Parts,
                     std::string& Summary) {
  if (access("/usr/bin/python3", X_OK) != 0) return false;
  TempFolder Folder;
  const std::string File = Folder.Write("body.bin", Body);
  const std::string Dir = wk::test::SourceDir() + "/tests/http";
  // The content type goes into a shell command between single quotes, and a quote inside it would
  // end the argument early.
  EXPECT_EQ(ContentType.find('\''), std::string::npos);
  const std::string Command =
      "/usr/bin/python3 '" + Dir + "/multipart_reference.py' '" + File + "' '" + ContentType + "'";
  // The deleter runs pclose on each way out, which closes the pipe and waits for the script to
  // end.
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  if (!Pipe) return false;
  std::string Out;
  // A line longer than 4095 characters, such as the hex of a large payload, arrives in several
  // pieces that are joined again in Out.
  char Buffer[4096];
  while (fgets(Buffer, sizeof Buffer, Pipe.get()) != nullptr) Out += Buffer;
  TStringList Lines;
  Lines.SetText(Out);
  Parts.clear();
  for (int I = 0; I < Lines.Count(); ++I) {
    // The script's first line is the summary of the whole body; each line after it describes one
    // part.
    if (I == 0) {
      Summary = Lines[0];
      continue;
    }
    TStringList Cells;
    std::string Line = Lines[I];
    std::vector<std::string> V;
    // Splits at tabs and keeps empty cells, so a part without a file name still has its payload in
    // the fourth place. Three tabs give four cells, the last one ending at the end of the line.
    for (size_t Start = 0;;) {
      size_t Tab = Line.find('\t', Start);
      V.push_back(Line.substr(Start, Tab == std::string::npos ? std::string::npos : Tab - Start));
      if (Tab == std::string::npos) break;
      Start = Tab + 1;
    }
    if (V.size() != 4) return false;
    Parts.push_back({V[0], V[1], V[2], V[3]});
  }
  return true;
}

}  // namespace

TEST(HttpRequest, UrlEncodedBodies) {
  struct Case {
    const char* CharSet;
    bool EncodeValues;
    std::vector<std::pair<std::string, std::string>> Fields;
    std::string Body;
  };
  // A blank becomes + and a real plus %2B, which keeps the two apart: "1+1=2 100%" gives
  // 1%2B1%3D2+100%25. The charset conversion comes before the escaping: é is C3 A9 in UTF-8 but E9
  // in ISO-8859-1, hence %E9. With EncodeValues off the conversion still happens and only the
  // escaping is left out.
  const std::vector<Case> Cases = {
      {"", true, {{"a", "1"}, {"b", "x y"}}, "a=1&b=x+y"},
      {"", true, {{"q", "a&b=c"}, {"k&=", ""}}, "q=a%26b%3Dc&k%26%3D="},
      {"", true, {{"p", "1+1=2 100%"}}, "p=1%2B1%3D2+100%25"},
      {"", false, {{"q", "a&b=c"}}, "q=a&b=c"},
      {"utf-8", true, {{"name", "\xC3\xA9 \xD0\xB6"}}, "name=%C3%A9+%D0%B6"},
      // A single-byte charset takes the text's characters: "ж" is 0xD6 in koi8-r.
      {"koi8-r", true, {{"n", "\xD0\xB6"}}, "n=%D6"},
      {"koi8-r", false, {{"n", "\xD0\xB6"}}, "n=\xD6"},
      {"ISO-8859-1", true, {{"n", "\xC3\xA9"}}, "n=%E9"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Body);
    TwkHttpRequest Request(nullptr);
    Request.GetHeader().SetCharSet(C.CharSet);
    for (const auto& [Name, Value] : C.Fields)
      Request.AddFormField(Name, Value)->SetEncodeValues(C.EncodeValues);
    EXPECT_EQ(Request.GetHeader().GetContentType(), "application/x-www-form-urlencoded");
    const std::string Body = BodyOf(Request);
    EXPECT_EQ(Body, C.Body);
    ExpectConsistentLength(Request, Body);
    const std::string Type = HeaderField(Request, "Content-Type");
    EXPECT_EQ(Type, std::string("application/x-www-form-urlencoded") +
                        (*C.CharSet ? std::string("; charset=") + C.CharSet : ""));
    // A url-encoded body has no delimiters, so building it must not make a boundary.
    EXPECT_TRUE(Request.GetHeader().GetBoundary().empty());
    ASSERT_EQ(Request.GetRequestSource().Count(), 1);
  }
}

TEST(HttpRequest, MultipartBodyByteForByte) {
  TempFolder Folder;
  const std::string Content = AwkwardContent();
  const std::string File = Folder.Write("data.bin", Content);
  TwkHttpRequest Request(nullptr);
  Request.AddFormField("a", "1 & 2");
  // The first form field alone makes the request url-encoded. The file then turns it into
  // multipart, and the form field added after that leaves it so.
  EXPECT_EQ(Request.GetHeader().GetContentType(), "application/x-www-form-urlencoded");
  TwkSubmitFileRequestItem* Upload = Request.AddSubmitFile("upload", File);
  EXPECT_EQ(Request.GetHeader().GetContentType(), "multipart/form-data");
  Request.AddFormField("empty", "");
  Upload->SetContentType("image/png");

  const std::string ContentType = HeaderField(Request, "Content-Type");
  const std::string Boundary = Request.GetHeader().GetBoundary();
  // The boundary is 27 dashes followed by 12 uppercase hexadecimal digits, 39 characters in all.
  // The first search finds where the dashes end, the second that nothing but digits follows.
  EXPECT_TRUE(Boundary.size() == 39 && Boundary.find_first_not_of('-') == 27 &&
              Boundary.find_first_not_of("0123456789ABCDEF", 27) == std::string::npos)
      << Boundary;
  EXPECT_EQ(ContentType, "multipart/form-data; boundary=" + Boundary);

  const std::string Body = BodyOf(Request);
  // Each part is a delimiter line, its header, an empty line and the content. The line break after
  // the content belongs to the next delimiter, so the empty field shows as two line breaks in a
  // row plus that one. The last delimiter has two more dashes.
  const std::string Expected = "--" + Boundary +
                               "\r\n"
                               "Content-Disposition: form-data; name=\"a\"\r\n\r\n1 & 2\r\n"
                               "--" +
                               Boundary +
                               "\r\n"
                               "Content-Disposition: form-data; name=\"upload\"; filename=\"data.bin\"\r\n"
                               "Content-Type: image/png\r\n\r\n" +
                               Content + "\r\n--" + Boundary +
                               "\r\n"
                               "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
                               "\r\n--" +
                               Boundary + "--\r\n";
  EXPECT_EQ(Body, Expected);
  ExpectConsistentLength(Request, Body);
  // The size of an item covers its part header and content, but not the delimiter line before it
  // or the line break after it.
  EXPECT_EQ(Request.GetItems()[1]->GetSize(),
            static_cast<int64_t>(Upload->GetPartHeader().size() + Content.size()));

  std::vector<TPart> Parts;
  std::string Summary;
  // Skipping ends the test here. The exact comparison above has run by then, so without Python
  // only the second reading of the body is lost.
  if (!ParseWithPython(Body, ContentType, Parts, Summary)) GTEST_SKIP() << "no /usr/bin/python3";
  EXPECT_EQ(Summary, "defects 0 multipart");
  ASSERT_EQ(Parts.size(), 3u);
  EXPECT_EQ(Parts[0].Name, "a");
  EXPECT_EQ(Parts[0].Payload, Hex("1 & 2"));
  EXPECT_EQ(Parts[1].Name, "upload");
  EXPECT_EQ(Parts[1].FileName, "data.bin");
  EXPECT_EQ(Parts[1].ContentType, "image/png");
  EXPECT_EQ(Parts[1].Payload, Hex(Content));
  EXPECT_EQ(Parts[2].Name, "empty");
  EXPECT_EQ(Parts[2].Payload, "-");
}

TEST(HttpRequest, MultipartNamesThatWouldBreakThePartHeaderAreEscaped) {
  TempFolder Folder;
  // Linux allows quotes and line breaks in a file name, so such a file can really be created and
  // sent.
  const std::string File = Folder.Write("say \"hi\"\r\nX-Injected: 1.txt", "x");
  TwkHttpRequest Request(nullptr);
  Request.AddSubmitFile("f\"ield", File);
  Request.AddFormField("a\r\nb", "v");
  const std::string Body = BodyOf(Request);
  // A quote becomes %22, a carriage return %0D and a line feed %0A. Left as they are, the quote
  // would end the name and the line break would start a header field of its own.
  EXPECT_NE(Body.find("name=\"f%22ield\"; filename=\"say %22hi%22%0D%0AX-Injected: 1.txt\"\r\n"),
            std::string::npos);
  EXPECT_NE(Body.find("name=\"a%0D%0Ab\"\r\n"), std::string::npos);
  std::vector<TPart> Parts;
  std::string Summary;
  if (!ParseWithPython(Body, HeaderField(Request, "Content-Type"), Parts, Summary)) GTEST_SKIP();
  EXPECT_EQ(Summary, "defects 0 multipart");
  ASSERT_EQ(Parts.size(), 2u);
  // The names come back still escaped, since the email package does not undo percent escapes in
  // them.
  EXPECT_EQ(Parts[0].FileName, "say %22hi%22%0D%0AX-Injected: 1.txt");
  EXPECT_EQ(Parts[0].Payload, Hex("x"));
  EXPECT_EQ(Parts[1].Name, "a%0D%0Ab");
}

TEST(HttpRequest, MultipartTextsAreInTheCharSet) {
  TempFolder Folder;
  TwkHttpRequest Request(nullptr);
  Request.GetHeader().SetCharSet("koi8-r");
  Request.AddFormField("n", "\xD0\xB6");
  // The file name is UTF-8 and is sent as the single byte D6. The content holds E6, which is not
  // valid UTF-8 on its own and would be damaged by a conversion.
  Request.AddSubmitFile("f", Folder.Write("\xD0\xB6.txt", "raw \xE6"));
  const std::string Body = BodyOf(Request);
  // Texts are converted, file contents are not.
  EXPECT_NE(Body.find("name=\"n\"\r\n\r\n\xD6\r\n"), std::string::npos);
  EXPECT_NE(Body.find("filename=\"\xD6.txt\""), std::string::npos);
  EXPECT_NE(Body.find("raw \xE6\r\n"), std::string::npos);
  ExpectConsistentLength(Request, Body);
  EXPECT_EQ(HeaderField(Request, "Content-Type"),
            "multipart/form-data; boundary=" + Request.GetHeader().GetBoundary() + "; charset=koi8-r");
  // The text form is converted back from the charset.
  EXPECT_NE(Request.GetRequestSource().GetText().find("\xD0\xB6.txt"), std::string::npos);
}

TEST(HttpRequest, ContentTypeFollowsTheItems) {
  TwkHttpRequest Empty(nullptr);
  EXPECT_EQ(Empty.GetHeader().GetAccept(), "*/*");
  EXPECT_EQ(BodyOf(Empty), "");
  ExpectConsistentLength(Empty, "");

  TwkHttpRequest Text(nullptr);
  Text.AddText("just {\"this\"}\r\n");
  EXPECT_EQ(Text.GetHeader().GetContentType(), "");
  // Starts as true, so the check below fails if the helper does not set it.
  bool Present = true;
  HeaderField(Text, "Content-Type", &Present);
  EXPECT_FALSE(Present);
  EXPECT_EQ(BodyOf(Text), "just {\"this\"}\r\n");
  ExpectConsistentLength(Text, "just {\"this\"}\r\n");

  // A form field among other items is neither url-encoded nor a part: no text.
  Text.AddFormField("a", "1");
  EXPECT_EQ(BodyOf(Text), "just {\"this\"}\r\n");

  // A multipart request without items is its closing delimiter alone, and its
  // Content-Length says so.
  TwkHttpRequest Bare(nullptr);
  Bare.GetHeader().SetContentType("multipart/form-data");
  const std::string Body = BodyOf(Bare);
  // With a boundary of 39 characters this is 2 + 39 + 2 + 2 = 45 bytes. GetBoundary comes after
  // BodyOf because the boundary is made while the body is built.
  EXPECT_EQ(Body, "--" + Bare.GetHeader().GetBoundary() + "--\r\n");
  ExpectConsistentLength(Bare, Body);

  // Clearing keeps the charset only.
  Text.GetHeader().SetCharSet("utf-8");
  Text.GetHeader().SetUserAgent("agent");
  Text.Clear();
  EXPECT_EQ(Text.GetItems().Count(), 0);
  EXPECT_EQ(Text.GetHeader().GetCharSet(), "utf-8");
  EXPECT_EQ(Text.GetHeader().GetUserAgent(), "");
  EXPECT_EQ(Text.GetHeader().GetAccept(), "*/*");
}

// Follows one request through several changes. Reading the header or the body settles boundary,
// sizes and length; a change drops them and is reported, and the next read settles them anew.
TEST(HttpRequest, ChangesEmptyTheCachesAndTheBoundary) {
  TempFolder Folder;
  TwkHttpRequest Request(nullptr);
  int Changes = 0;
  Request.OnChanged = [&](TObject*) { ++Changes; };
  TwkFormFieldRequestItem* Field = Request.AddFormField("a", "1");
  EXPECT_EQ(Changes, 1) << "adding runs as one update";
  Request.AddSubmitFile("f", Folder.Write("f.txt", "12345"));
  const std::string Before = HeaderField(Request, "Content-Length");
  const int ChangesBefore = Changes;
  ASSERT_FALSE(Request.GetHeader().GetBoundary().empty());
  // Equal addresses mean that both calls return the list the request keeps, not a fresh one.
  EXPECT_EQ(&Request.GetHeaderSource(), &Request.GetHeaderSource());
  EXPECT_EQ(Changes, ChangesBefore) << "a cached header settles nothing again";

  Field->SetFormFieldValue("1234");
  EXPECT_EQ(Changes, ChangesBefore + 1);
  EXPECT_TRUE(Request.GetHeader().GetBoundary().empty()) << "a new boundary is made next time";
  // The size of an item is part of the dropped results and reads as 0 until a body or header is
  // made again.
  EXPECT_EQ(Field->GetSize(), 0);
  const std::string After = HeaderField(Request, "Content-Length");
  // The value grows from "1" to "1234", which is 3 bytes. The new boundary has the same length as
  // the old one, so nothing else moves the total.
  EXPECT_EQ(std::stoll(After), std::stoll(Before) + 3);
  ExpectConsistentLength(Request, BodyOf(Request));

  // A header change counts as well; settling the header inside keeps the boundary.
  const std::string Boundary = Request.GetHeader().GetBoundary();
  Request.GetHeader().SetReferer("http://x/");
  EXPECT_TRUE(Request.GetHeader().GetBoundary().empty());
  // This call already settles the boundary. The next line therefore finds the same one in the body
  // and in the header object.
  EXPECT_NE(HeaderField(Request, "Referer"), "");
  EXPECT_EQ(BodyOf(Request).find("--" + Request.GetHeader().GetBoundary() + "\r\n"), 0u);

  // Inside an update bracket nothing is reported until it closes.
  const int InBracket = Changes;
  // The two setters between BeginUpdate and EndUpdate each change the item, yet closing the
  // bracket reports them as one change.
  Request.BeginUpdate();
  Field->SetFormFieldName("b");
  Field->SetEncodeValues(false);
  EXPECT_EQ(Changes, InBracket);
  Request.EndUpdate();
  EXPECT_EQ(Changes, InBracket + 1);
  (void)Boundary;
}

TEST(HttpRequest, FilesAndDataStreams) {
  TempFolder Folder;
  TwkHttpRequest Missing(nullptr);
  // Adding the item does not open the file. The error comes when the body, its size or the header
  // with its Content-Length is needed, as all three depend on the file.
  Missing.AddSubmitFile("f", "/nonexistent/folder/file.bin");
  EXPECT_THROW(Missing.GetRequestStream(), EFOpenError);
  EXPECT_THROW(Missing.GetTotalSize(), EFOpenError);
  EXPECT_THROW(Missing.GetHeaderSource(), EFOpenError);

  // A file item in a request that is not multipart gives nothing.
  TwkHttpRequest NotMultipart(nullptr);
  NotMultipart.AddSubmitFile("f", "/nonexistent/folder/file.bin");
  // Setting the type after adding the item replaces the multipart type that AddSubmitFile chose.
  // The missing file is then not opened, so nothing is raised.
  NotMultipart.GetHeader().SetContentType("text/plain");
  EXPECT_EQ(BodyOf(NotMultipart), "");

  // OnLoadData gives the data of binary and file items; the body owns what it gets.
  TwkHttpRequest Request(nullptr);
  int Asked = 0;
  Request.OnLoadData = [&](TObject* Sender, TwkHttpRequestItem* Item, TStream*& Data) {
    EXPECT_EQ(Sender, &Request);
    ++Asked;
    auto* S = new TStringStream(dynamic_cast<TwkBinaryRequestItem*>(Item) ? "binary" : "replaced");
    // Read from position 3, "binary" would come out as "ary" and "replaced" as "laced", so a
    // missing rewind shows in the checks below.
    S->SetPosition(3);  // rewound for the body
    Data = S;
  };
  // The path does not exist, and still no error is raised, because the data comes from the handler
  // and the file is not opened.
  Request.AddSubmitFile("f", "/nonexistent/folder/file.bin");
  Request.AddBinaryData();
  const std::string Body = BodyOf(Request);
  EXPECT_NE(Body.find("\r\n\r\nreplaced\r\n"), std::string::npos);
  EXPECT_NE(Body.find("\r\nbinary\r\n"), std::string::npos);
  EXPECT_EQ(Asked, 2);
  ExpectConsistentLength(Request, Body);
  // Every body asks for streams of its own: the one before owned (and freed) its own.
  EXPECT_EQ(BodyOf(Request), Body);
  // Two more calls, one for each item, come from the second body. The length checks in between
  // asked for nothing, as they used the results already settled.
  EXPECT_EQ(Asked, 4);

  // A binary item without a handler is empty.
  TwkHttpRequest NoHandler(nullptr);
  NoHandler.AddBinaryData();
  EXPECT_EQ(BodyOf(NoHandler), "");

  // The body keeps the length it was made with, even when a file grows later.
  TwkHttpRequest Growing(nullptr);
  const std::string File = Folder.Write("grow.txt", "abc");
  Growing.AddSubmitFile("f", File);
  std::unique_ptr<TStream> Stream = Growing.GetRequestStream();
  const int64_t Size = Stream->GetSize();
  // Adds 9 bytes after the stream was made. Sending them would break the Content-Length already
  // announced, so the body has to stop after "abc" and go on with the delimiter.
  std::ofstream(File, std::ios::binary | std::ios::app) << "more data";
  const std::string Read = ReadAll(*Stream);
  EXPECT_EQ(static_cast<int64_t>(Read.size()), Size);
  EXPECT_NE(Read.find("\r\n\r\nabc\r\n--"), std::string::npos);
}

// The parts hold 3, 0, 0, 4 and 1 bytes: "abc" fills positions 0 to 2, "defg" 3 to 6 and "h" 7.
// Reading 4 bytes from position 2 crosses both empty parts, which must be stepped over and not
// taken for the end.
TEST(HttpRequest, RequestStreamReadsAndSeeksAcrossParts) {
  TwkHttpRequestStream Stream;
  Stream.AddBytes("abc");
  Stream.AddBytes("");
  Stream.AddStream(std::make_unique<TStringStream>(""));
  Stream.AddStream(std::make_unique<TStringStream>("defg"));
  Stream.AddBytes("h");
  EXPECT_EQ(Stream.GetSize(), 8);
  char Buffer[8] = {};
  Stream.SetPosition(2);
  ASSERT_EQ(Stream.Read(Buffer, 4), 4);
  EXPECT_EQ(std::string(Buffer, 4), "cdef");
  EXPECT_EQ(Stream.Seek(-1, soEnd), 7);
  EXPECT_EQ(Stream.Read(Buffer, 8), 1);
  EXPECT_EQ(Buffer[0], 'h');
  EXPECT_EQ(Stream.Read(Buffer, 8), 0);
  // The position is 8 here, and adding INT64_MAX to it would overflow. Seek has to stop at the
  // end, just as a seek before the start stops at 0.
  EXPECT_EQ(Stream.Seek(INT64_MAX, soCurrent), 8);
  EXPECT_EQ(Stream.Seek(-100, soBeginning), 0);
  // The stream is read-only: Write stores nothing and returns 0 instead of raising.
  EXPECT_EQ(Stream.Write("x", 1), 0);
}

TEST(HttpRequest, ItemListStreamsOutAndBack) {
  TempFolder Folder;
  TwkHttpRequest Request(nullptr);
  Request.GetHeader().SetCharSet("utf-8");
  Request.AddFormField("na\"me", "line 1\nline 2 \\ \xC3\xA9");
  Request.AddFormField("raw", "a&b")->SetEncodeValues(false);
  Request.AddText("text \x01 (with) \"quotes\", commas");
  Request.AddBinaryData();
  TwkSubmitFileRequestItem* File = Request.AddSubmitFile("f", Folder.Write("a.txt", "file"));
  File->SetContentType("text/plain");
  Request.SetBatchSize(4096);
  const std::string Text = WritePublishedText(Request, "TwkHttpRequest");
  // An item is written as its class name followed by a list of its values, with EncodeValues
  // first. Quotes inside a text are escaped with a backslash.
  EXPECT_NE(Text.find("  Items.Items: Defined = (\"TwkFormFieldRequestItem\", (True, \"na\\\"me\""),
            std::string::npos)
      << Text;

  TwkHttpRequest Copy(nullptr);
  int Changes = 0;
  Copy.OnChanged = [&](TObject*) { ++Changes; };
  ReadComponentText(Copy, Text);
  EXPECT_EQ(Changes, 1) << "reading reports once, when loaded";
  ASSERT_EQ(Copy.GetItems().Count(), 5);
  EXPECT_EQ(Copy.GetBatchSize(), 4096);
  EXPECT_EQ(Copy.GetHeader().GetContentType(), "multipart/form-data");
  EXPECT_EQ(Copy.GetHeader().GetCharSet(), "utf-8");
  auto* Raw = dynamic_cast<TwkFormFieldRequestItem*>(Copy.GetItems()[1]);
  ASSERT_NE(Raw, nullptr);
  EXPECT_FALSE(Raw->GetEncodeValues());
  EXPECT_TRUE(Copy.GetItems()[0]->GetEncodeValues());
  auto* CopiedFile = dynamic_cast<TwkSubmitFileRequestItem*>(Copy.GetItems()[4]);
  ASSERT_NE(CopiedFile, nullptr);
  EXPECT_EQ(CopiedFile->GetContentType(), "text/plain");
  EXPECT_NE(dynamic_cast<TwkBinaryRequestItem*>(Copy.GetItems()[3]), nullptr);
  // Same items, same header: the same body once both have the same boundary.
  const std::string Body = BodyOf(Request);
  std::string CopyBody = BodyOf(Copy);
  // Read after both bodies were built, because each request makes its own boundary at that point.
  // The loop then puts the first boundary in place of the second, moving past each replacement.
  const std::string B1 = Request.GetHeader().GetBoundary(), B2 = Copy.GetHeader().GetBoundary();
  for (size_t P = 0; (P = CopyBody.find(B2, P)) != std::string::npos; P += B1.size())
    CopyBody.replace(P, B2.size(), B1);
  EXPECT_EQ(CopyBody, Body);

  // No items: nothing written.
  TwkHttpRequest Empty(nullptr);
  EXPECT_EQ(WritePublishedText(Empty, "TwkHttpRequest").find("Items"), std::string::npos);
}

TEST(HttpRequest, ReadingSkipsUnknownClassesAndBadValues) {
  TwkHttpRequest Request(nullptr);
  Request.AddText("old");
  // Reading replaces the old item. The entries of unknown class are skipped together with their
  // nested values, and the extra third value of the text item is passed over, so one item of three
  // remains.
  ReadComponentText(Request,
                    "object TwkHttpRequest\n"
                    "  Items.Items: Defined = (\"TwkNoSuchItem\", (True, \"x\", (\"nested\", 1)), "
                    "\"TwkTextRequestItem\", (False, \"kept\", \"a field of a later version\"), "
                    "\"TwkNoSuchItem\", ())\n"
                    "end\n");
  ASSERT_EQ(Request.GetItems().Count(), 1);
  auto* Text = dynamic_cast<TwkTextRequestItem*>(Request.GetItems()[0]);
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(Text->GetTextContent(), "kept");
  EXPECT_FALSE(Text->GetEncodeValues());

  // A value of the wrong kind stops reading the list; the request stays usable.
  for (const char* Bad : {"(\"TwkTextRequestItem\", (\"not a Boolean\", \"x\"))",
                          "(\"TwkTextRequestItem\", (True", "((((((((((((((((((((", "\"no list\""}) {
    SCOPED_TRACE(Bad);
    TwkHttpRequest R(nullptr);
    ReadComponentText(R, std::string("object TwkHttpRequest\n  Items.Items: Defined = ") + Bad + "\nend\n");
    // Up to one item may be left, since an item can already be in the list when its bad value is
    // met.
    EXPECT_LE(R.GetItems().Count(), 1);
    EXPECT_EQ(R.GetUpdateDepth(), 0) << "the update bracket closes when reading raises";
    int Changes = 0;
    R.OnChanged = [&](TObject*) { ++Changes; };
    R.GetItems().Clear();
    R.AddFormField("a", "1");
    // Clear and AddFormField report one change each. A bracket left open by the failed read would
    // keep the count at 0.
    EXPECT_EQ(Changes, 2);
    EXPECT_EQ(BodyOf(R), "a=1");
  }

  // A class registered later is found by its name.
  struct TNote : TwkTextRequestItem {
    // Returns the derived class; the inherited version would make a plain text item.
    TwkHttpRequestItem* NewItem() const override { return new TNote(); }
  };
  RegisterHttpRequestItemClass<TNote>();
  TwkHttpRequest Source(nullptr);
  Source.GetItems().Add<TNote>()->SetTextContent("note");
  TwkHttpRequest Target(nullptr);
  ReadComponentText(Target, WritePublishedText(Source, "TwkHttpRequest"));
  // Registration is shared by all requests, so it is undone before the assertion below, which
  // would leave the test on failure and let the class reach other tests. The name is then unknown,
  // and the last read gives no items.
  UnregisterHttpRequestItemClass(TNote().ClassName());
  ASSERT_EQ(Target.GetItems().Count(), 1);
  EXPECT_NE(dynamic_cast<TNote*>(Target.GetItems()[0]), nullptr);
  TwkHttpRequest Later(nullptr);
  ReadComponentText(Later, WritePublishedText(Source, "TwkHttpRequest"));
  EXPECT_EQ(Later.GetItems().Count(), 0);
}

TEST(HttpRequest, AssignCopiesItemsByClassAndTheHeader) {
  TwkHttpRequest Source(nullptr);
  Source.GetHeader().SetCharSet("utf-8");
  Source.GetHeader().SetReferer("http://r/");
  Source.AddFormField("a", "1")->SetEncodeValues(false);
  Source.AddText("t");
  TwkHttpRequest Copy(nullptr);
  // An item that Assign has to remove: the copy holds the two items of the source and not three.
  Copy.AddBinaryData();
  Copy.Assign(&Source);
  ASSERT_EQ(Copy.GetItems().Count(), 2);
  auto* Field = dynamic_cast<TwkFormFieldRequestItem*>(Copy.GetItems()[0]);
  ASSERT_NE(Field, nullptr);
  EXPECT_NE(Field, Source.GetItems()[0]);
  EXPECT_FALSE(Field->GetEncodeValues());
  EXPECT_EQ(Field->GetFormFieldValue(), "1");
  EXPECT_EQ(Copy.GetHeader().GetReferer(), "http://r/");
  EXPECT_EQ(BodyOf(Copy), BodyOf(Source));
  // Changing the copy must not reach the source, which shows that the items were copied and are
  // not shared.
  Field->SetFormFieldValue("2");
  EXPECT_EQ(dynamic_cast<TwkFormFieldRequestItem*>(Source.GetItems()[0])->GetFormFieldValue(), "1");
  // Assigning to itself must not empty the list before copying from it.
  Copy.Assign(&Copy);
  EXPECT_EQ(Copy.GetItems().Count(), 2);

  TwkHttpRequestHeader NotARequest;
  EXPECT_THROW(Copy.Assign(&NotARequest), EConvertError);
  EXPECT_THROW(Copy.GetItems()[0]->Assign(&NotARequest), EConvertError);
}

TEST(HttpRequest, LoadRequestBuildsItemsFromAReceivedBody) {
  struct Case {
    const char* ContentType;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Fields;  // a name "*" marks a text item
  };
  // Pieces are split at & and then at the first =, so "c=%26%3D=" has the value "%26%3D=", decoded
  // to "&==". Blanks around names and values are cut off, a name without = gets an empty value,
  // and empty pieces are skipped. The content type is compared without regard to case.
  const std::vector<Case> Cases = {
      {"application/x-www-form-urlencoded",
       "a=1& b = x+y &flag&&c=%26%3D=&",
       {{"a", "1"}, {"b", "x y"}, {"flag", ""}, {"c", "&=="}}},
      {"APPLICATION/X-WWW-FORM-URLENCODED", "n=%C3%A9", {{"n", "\xC3\xA9"}}},
      {"text/plain", "a=1&b=2", {{"*", "a=1&b=2"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Body);
    TwkHttpRequest Request(nullptr);
    Request.GetHeader().SetContentType(C.ContentType);
    Request.GetHeader().SetCharSet("utf-8");
    std::vector<std::string> Reported;
    Request.OnDataAdded = [&](TObject*, TwkHttpRequestItem*, TStream* Data) {
      Reported.push_back(ReadAll(*Data));
    };
    TStringStream Stream("skipped" + C.Body);
    // Moves past the 7 bytes of "skipped": loading has to begin at the present position and not at
    // the start of the stream.
    Stream.SetPosition(7);
    Request.LoadRequest(Stream);
    ASSERT_EQ(Request.GetItems().Count(), static_cast<int>(C.Fields.size()));
    ASSERT_EQ(Reported.size(), C.Fields.size());
    for (size_t I = 0; I < C.Fields.size(); ++I) {
      TwkHttpRequestItem* Item = Request.GetItems()[static_cast<int>(I)];
      if (C.Fields[I].first == "*") {
        auto* Text = dynamic_cast<TwkTextRequestItem*>(Item);
        ASSERT_NE(Text, nullptr);
        EXPECT_EQ(Text->GetTextContent(), C.Fields[I].second);
      } else {
        auto* Field = dynamic_cast<TwkFormFieldRequestItem*>(Item);
        ASSERT_NE(Field, nullptr);
        EXPECT_EQ(Field->GetFormFieldName(), C.Fields[I].first);
        EXPECT_EQ(Field->GetFormFieldValue(), C.Fields[I].second);
      }
      EXPECT_EQ(Reported[I], C.Fields[I].second);
    }
  }
}

TEST(HttpRequest, ItemsFromPartHeaders) {
  struct Case {
    std::string Header;
    const char* Class;
    const char* Name;
    const char* FileName;
    const char* ContentType;
  };
  // A form-data part with a file name becomes a file item, and one with an empty file name a form
  // field. For other parts the content type decides: text/xml and application/json give a text
  // item, an image or no type at all a binary one.
  const std::vector<Case> Cases = {
      {"Content-Disposition: form-data; name=\"a\"", "TwkFormFieldRequestItem", "a", "", ""},
      {"Content-Disposition: Form-Data; filename=\"x.png\"; name=\"up\"\nContent-Type: image/png",
       "TwkSubmitFileRequestItem", "up", "x.png", "image/png"},
      {"Content-Disposition: form-data; name=\"e\"; filename=\"\"", "TwkFormFieldRequestItem", "e", "", ""},
      {"Content-Disposition: attachment\nContent-Type: Application/JSON", "TwkTextRequestItem", "", "", ""},
      {"Content-Type: text/xml", "TwkTextRequestItem", "", "", ""},
      {"Content-Type: image/gif", "TwkBinaryRequestItem", "", "", ""},
      {"", "TwkBinaryRequestItem", "", "", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Header);
    TwkHttpRequest Request(nullptr);
    TStringList Lines;
    Lines.SetText(C.Header + "\n\n");
    TwkHeaderFieldList Fields;
    Fields.Parse(0, &Lines);
    TwkHttpRequestItem* Item = Request.CreateItemFromPartHeader(Fields);
    ASSERT_NE(Item, nullptr);
    // The new item already stands in the request's own list, so the returned pointer is not the
    // caller's to delete.
    EXPECT_EQ(Request.GetItems().IndexOf(Item), 0);
    EXPECT_EQ(Item->ClassName(), C.Class);
    if (auto* Field = dynamic_cast<TwkFormFieldRequestItem*>(Item)) {
      EXPECT_EQ(Field->GetFormFieldName(), C.Name);
    }
    if (auto* File = dynamic_cast<TwkSubmitFileRequestItem*>(Item)) {
      EXPECT_EQ(File->GetFormFieldName(), C.Name);
      EXPECT_EQ(File->GetFileName(), C.FileName);
      EXPECT_EQ(File->GetContentType(), C.ContentType);
    }
  }
}

TEST(HttpRequest, ReceivingData) {
  TwkHttpRequest Request(nullptr);
  Request.GetHeader().SetCharSet("utf-8");
  std::vector<std::string> Reported;
  Request.OnDataAdded = [&](TObject*, TwkHttpRequestItem*, TStream* Data) {
    Reported.push_back(ReadAll(*Data));
  };

  // Text that arrives in pieces, cut inside UTF-8 sequences.
  TwkTextRequestItem* Text = Request.AddText("");
  // The characters take 1, 2, 3, 4 and 1 bytes, so 11 calls deliver one byte each. Converting
  // every piece by itself would spoil the three longer characters; the bytes have to be gathered
  // first.
  const std::string Utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  for (int64_t I = 0; I < static_cast<int64_t>(Utf8.size()); ++I)
    Text->AddData(TwkByteArray(Utf8.begin(), Utf8.end()), I, 1);
  Text->DataAdded();
  EXPECT_EQ(Text->GetTextContent(), Utf8);
  ASSERT_EQ(Reported.size(), 1u);
  EXPECT_EQ(Reported[0], Utf8);

  // Binary data goes to the one stream OnSaveData gives, block after block, also
  // after a report has rewound it.
  int Asked = 0;
  Request.OnSaveData = [&](TObject*, TwkHttpRequestItem*, TStream*& Data) {
    ++Asked;
    Data = new TMemoryStream();
  };
  TwkHttpRequestItem* Binary = Request.AddBinaryData();
  const TwkByteArray Block = {'0', '1', '2', '3'};
  // The arguments after the buffer are start and count, so this adds "12". The call with start 3
  // and count 100 can add only "3".
  Binary->AddData(Block, 1, 2);
  Binary->DataAdded();
  Binary->AddData(Block, 3, 100);  // clipped to the buffer
  Binary->AddData(Block, 9, 1);    // outside: nothing
  Binary->DataAdded();
  EXPECT_EQ(Asked, 1);
  ASSERT_EQ(Reported.size(), 3u);
  EXPECT_EQ(Reported[1], "12");
  // The second report holds everything received so far. The "3" has to go to the end of the stream
  // although the first report left the position elsewhere; written at the start it would overwrite
  // data.
  EXPECT_EQ(Reported[2], "123");

  // Without a stream nothing is stored and nothing reported.
  TwkHttpRequest NoStream(nullptr);
  int Reports = 0, NoStreamAsked = 0;
  NoStream.OnDataAdded = [&](TObject*, TwkHttpRequestItem*, TStream*) { ++Reports; };
  // The handler leaves Data unset. The request has to remember that it has asked, so the second
  // block does not call the handler again.
  NoStream.OnSaveData = [&](TObject*, TwkHttpRequestItem*, TStream*&) { ++NoStreamAsked; };
  TwkHttpRequestItem* Lost = NoStream.AddBinaryData();
  Lost->AddData(Block, 0, 4);
  Lost->AddData(Block, 0, 4);
  Lost->DataAdded();
  EXPECT_EQ(Reports, 0);
  EXPECT_EQ(NoStreamAsked, 1) << "the stream is asked for once";
  EXPECT_EQ(NoStream.GetReceivedData(), nullptr);
}
