/*
 * These tests feed short pages to the HTML parser and check the elements, lists, page texts and
 * events it produces. Most cases go through ParseWith, which sets both options and parses, and
 * then compare the element names in reading order with a table. Parsing again on the same parser
 * replaces the earlier result, and several tests rely on that. Later tests derive a parser to
 * change its markers and empty elements, drive the marker checker one character at a time, and run
 * very large inputs to catch work that grows with the square of the length.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "html/wkHtmlParser.h"
#include "html_test_util.h"

using Strings = std::vector<std::string>;

namespace {

// One expected attribute. Pos counts from 1 at the first character of the value, after any quote,
// and is 0 when the value is missing or empty. In <img src="a.gif" ...> the a of a.gif is
// character 11.
struct TAttr {
  std::string Name;
  std::string Value;
  int64_t Pos;
};

// Both options are set on each call, so a reused parser does not keep the closing-tag setting of
// an earlier case. The result is the same object that was passed in.
TwkHtmlParser& ParseWith(TwkHtmlParser& P, const std::string& Page, TwkHtmlParseMethod Method,
                         bool Closing = false) {
  P.SetParseMethod(Method);
  P.SetIncludeClosingTags(Closing);
  P.Parse(Page);
  return P;
}

}  // namespace

// With pmTagsOnly the text of a title is kept only inside a head, so the third case has no title.
// With pmAll the text run is collected anyway. An empty title must stay empty and not pick up the
// "x" of the following paragraph.
TEST(HtmlParser, PageTitleNeedsHeadWithTagsOnly) {
  struct {
    const char* Page;
    TwkHtmlParseMethod Method;
    const char* Title;
  } Cases[] = {
      {"<html><head><title>My Page</title></head></html>", pmTagsOnly, "My Page"},
      {"<HTML><HEAD><TITLE>My Page</TITLE></HEAD></HTML>", pmTagsOnly, "My Page"},
      {"<html><title>My Page</title></html>", pmTagsOnly, ""},
      // With all text collected the title's text follows it even without a head.
      {"<html><title>My Page</title></html>", pmAll, "My Page"},
      {"<html><head><title></title><p>x</html>", pmAll, ""},
      // No opening tags are made, so there is no title element to follow.
      {"<html><head><title>My Page</title></head></html>", pmTextOnly, ""},
  };
  for (const auto& C : Cases) {
    TwkHtmlParser P;
    ParseWith(P, C.Page, C.Method);
    EXPECT_EQ(P.GetPageTitle(), C.Title) << C.Page;
  }
}

TEST(HtmlParser, AttributesWithValuesAndPositions) {
  struct {
    const char* Page;
    std::vector<TAttr> Attrs;
  } Cases[] = {
      {R"(<img src="a.gif" alt=Logo border>)",
       {{"src", "a.gif", 11}, {"alt", "Logo", 22}, {"border", "", 0}}},
      {R"(<p a="">)", {{"a", "", 0}}},
      {R"(<p t='say "hi"' u="it's">)", {{"t", "say \"hi\"", 7}, {"u", "it's", 20}}},
      {R"(<p a = "x" b=1 c>)", {{"a", "x", 9}, {"b", "1", 14}, {"c", "", 0}}},
      {R"(<p a="1"b="2">)", {{"a", "1", 7}, {"b", "2", 12}}},
      {R"(<a href="/x/y">)", {{"href", "/x/y", 10}}},
      // Character references stay as written.
      {R"(<a href=x&amp;y title="&lt;b&gt;">)", {{"href", "x&amp;y", 9}, {"title", "&lt;b&gt;", 24}}},
      {"<input\n type=\"text\"\tname='q'>", {{"type", "text", 15}, {"name", "q", 27}}},
      {R"(<!DOCTYPE html PUBLIC "-//W3C//DTD">)", {}},
      // An unclosed quote runs to the end of the tag.
      {R"(<p title="open>)", {{"title", "open", 11}}},
  };
  for (const auto& C : Cases) {
    TwkHtmlParser P;
    ParseWith(P, C.Page, pmTagsOnly);
    // Stops the test before element 0 is read from an empty list.
    ASSERT_EQ(P.GetAllTags().Count(), 1) << C.Page;
    TwkHtmlTag* Tag = P.GetAllTags()[0];
    ASSERT_EQ(Tag->AttributeCount(), static_cast<int>(C.Attrs.size())) << C.Page;
    const std::string Page = C.Page;
    for (size_t I = 0; I < C.Attrs.size(); ++I) {
      TwkHtmlAttribute* A = Tag->GetAttribute(static_cast<int>(I));
      EXPECT_EQ(A->GetAttrName(), C.Attrs[I].Name) << C.Page;
      EXPECT_EQ(A->GetAttrValue(), C.Attrs[I].Value) << C.Page;
      EXPECT_EQ(A->GetValuePos(), C.Attrs[I].Pos) << C.Page << " " << C.Attrs[I].Name;
      EXPECT_EQ(A->GetOwnerTag(), Tag);
      // Positions count from 1 and substr from 0, hence the subtraction. A position of 0 has to be
      // skipped: minus one it would convert to a huge offset and substr would throw.
      if (A->GetValuePos() > 0) {
        EXPECT_EQ(Page.substr(static_cast<size_t>(A->GetValuePos() - 1), A->GetAttrValue().size()),
                  A->GetAttrValue());
      }
    }
  }
}

TEST(HtmlParser, SourceTextDropsLineBreaksAndSlashes) {
  TwkHtmlParser P;
  ParseWith(P, "<input\n type=\"text\"\tname='q'><br /><hr/>", pmTagsOnly);
  ASSERT_EQ(Names(P.GetAllTags()), (Strings{"input", "br", "hr"}));
  // The line feed and the tab are gone without a blank in their place, so the type value and name
  // touch. Positions still refer to the page as given: the tag takes characters 1 to 29, which
  // makes its position 30.
  EXPECT_EQ(P.GetAllTags()[0]->GetSourceText(), "input type=\"text\"name='q'");
  EXPECT_EQ(P.GetAllTags()[0]->GetContent(), P.GetAllTags()[0]->GetSourceText());
  // Only the slash is dropped, and the blank before it stays.
  EXPECT_EQ(P.GetAllTags()[1]->GetSourceText(), "br ");
  EXPECT_EQ(P.GetAllTags()[2]->GetSourceText(), "hr");
  // Just after the ">".
  EXPECT_EQ(P.GetAllTags()[0]->GetSourcePos(), 30);
}

// Only the top of the stack is closed; empty elements are never opened.
TEST(HtmlParser, NestingFollowsTheElementStack) {
  // The </x> matches nothing and is ignored, then </i> closes the i. When </div> arrives, p is on
  // top of the stack, so it closes nothing either. That is why both "four" and the span have p
  // (index 3) as their parent, and not the div or nothing.
  TwkHtmlParser P;
  ParseWith(P, "<div><br><br/><p>one<b>two</b><i>three</x></i>four</div><span>", pmAll);
  const TwkHtmlTagList& L = P.GetAllTags();
  ASSERT_EQ(Names(L),
            (Strings{"div", "br", "br", "p", "#text", "b", "#text", "i", "#text", "#text", "span"}));
  // Expected parent of each element by list index, with -1 for none.
  struct {
    int Index;
    int Parent;
  } Parents[] = {{0, -1}, {1, 0}, {2, 0}, {3, 0}, {4, 3}, {5, 3}, {6, 5}, {7, 3}, {8, 7}, {9, 3}, {10, 3}};
  for (const auto& C : Parents)
    EXPECT_EQ(L[C.Index]->GetParentTag(), C.Parent < 0 ? nullptr : L[C.Parent]) << "element " << C.Index;
  EXPECT_EQ(L[9]->GetContent(), "four");
  for (int I = 0; I + 1 < L.Count(); ++I) EXPECT_EQ(L[I]->GetFollowing(), L[I + 1]);
  EXPECT_EQ(L.Last()->GetFollowing(), nullptr);
  EXPECT_EQ(P.GetOpenTables(), nullptr);
}

TEST(HtmlParser, TagsOnlyCollectsTheWordsOfLinks) {
  TwkHtmlParser P;
  // Only the words inside the link become a text element, while "a/b", "after" and the slash in
  // the span are left out. Slashes in text are kept, unlike those in tags. The paragraph and its
  // text take 7 characters and the link tag 17, so the words start at 25.
  ParseWith(P, R"(<p>a/b <a href="x.html">the / words</a> after</p><span>/</span>)", pmTagsOnly);
  ASSERT_EQ(Names(P.GetAllTags()), (Strings{"p", "a", "#text", "span"}));
  TwkHtmlTag* Words = P.GetAllTags()[2];
  EXPECT_EQ(Words->GetContent(), "the / words");
  EXPECT_EQ(Words->GetSourcePos(), 25);
  ASSERT_EQ(P.GetLinkList().Count(), 1);
  TwkHtmlLink* Link = P.GetLinkList()[0];
  EXPECT_EQ(Link->AttributeValue("HREF"), "x.html");
  ASSERT_EQ(Link->GetLinkContent().Count(), 1);
  EXPECT_EQ(Link->GetLinkContent()[0], Words);
  EXPECT_EQ(P.GetActiveLink(), nullptr);
}

// The end marker may share dashes with the start marker, so <!--> is already a complete comment,
// and extra dashes before the ">" do no harm. The form --!> does not end a comment, so the rest of
// that page is swallowed, as it is after a comment that is never closed.
TEST(HtmlParser, CommentsGiveOneElementAndHideTheirContent) {
  struct {
    const char* Page;
    Strings Names;
  } Cases[] = {
      {"<p><!-- note ---><b>", {"p", "!--", "b"}},
      {"<!-- <a href=x>y</a> --><i>", {"!--", "i"}},
      {"<!-- a -- b --><i>", {"!--", "i"}},
      {"<!--><i>", {"!--", "i"}},
      {"<!----><i>", {"!--", "i"}},
      {"<b><!-- never closed <i>", {"b", "!--"}},
      {"<b><!-- x --!><i>", {"b", "!--"}},
  };
  for (const auto& C : Cases) {
    TwkHtmlParser P;
    ParseWith(P, C.Page, pmTagsOnly);
    EXPECT_EQ(Names(P.GetAllTags()), C.Names) << C.Page;
    EXPECT_EQ(P.GetLinkList().Count(), 0) << C.Page;
  }
  TwkHtmlParser P;
  ParseWith(P, "<p><!-- note ---><b>", pmTagsOnly);
  TwkHtmlTag* Comment = P.GetAllTags()[1];
  EXPECT_EQ(Comment->GetSourcePos(), 8);  // just after the marker
  EXPECT_EQ(Comment->GetParentTag(), P.GetAllTags()[0]);
  EXPECT_EQ(Comment->AttributeCount(), 0);
  // The comment is not opened: the b after it is still a child of p.
  EXPECT_EQ(P.GetAllTags()[2]->GetParentTag(), P.GetAllTags()[0]);
}

TEST(HtmlParser, ClosingTagsAreElementsWhenAskedFor) {
  TwkHtmlParser P;
  ParseWith(P, "<table><tr><td>x</td></tr></table><!-- c -->", pmTagsOnly, true);
  const TwkHtmlTagList& L = P.GetAllTags();
  ASSERT_EQ(Names(L), (Strings{"table", "tr", "td", "/td", "/tr", "/table", "!--", "/!--"}));
  // An end tag is built with the same class as its opening tag, so the cast must succeed. It is
  // still not entered in the table list, which holds one table below.
  auto* TableEnd = dynamic_cast<TwkHtmlTable*>(L[5]);
  ASSERT_NE(TableEnd, nullptr);
  EXPECT_TRUE(TableEnd->IsEndTag());
  EXPECT_EQ(TableEnd->GetSourcePos(), 27);  // its "<"
  EXPECT_EQ(TableEnd->GetSourceText(), "");
  EXPECT_EQ(TableEnd->GetParentTag(), nullptr);
  EXPECT_EQ(L[3]->GetParentTag(), L[1]);  // </td>: the parent of the td it closes
  EXPECT_EQ(L[4]->GetParentTag(), L[0]);
  EXPECT_EQ(P.GetTableList().Count(), 1);
  EXPECT_EQ(P.GetTableList()[0]->GetTableRows().Count(), 1);
  EXPECT_TRUE(L[7]->IsEndTag());
  // The comment starts at character 35, and its position is the one after the four-character
  // marker.
  EXPECT_EQ(L[6]->GetSourcePos(), 39);
  EXPECT_EQ(L[7]->GetSourcePos(), 42);  // the first "-" of "-->"
  // End tags are not cell content.
  EXPECT_EQ(P.GetTableList()[0]->GetTableRows()[0]->GetRowCells()[0]->GetCellContent().Count(), 0);
}

TEST(HtmlParser, FormControlsFoundThroughTablesAndCellEvents) {
  TwkHtmlParser P;
  std::vector<std::string> Controls, CellTags;
  // The handler compares against the parser's own lists, so a form must be in its list before the
  // events of its controls fire. The cell handler needs the same of tables, rows and cells.
  P.OnParseFormControl = [&](TObject* Sender, TwkHtmlForm* Form, TwkHtmlTag* Control) {
    EXPECT_EQ(Sender, &P);
    EXPECT_EQ(Form, P.GetFormList()[0]);
    Controls.push_back(Control->GetTagName());
  };
  P.OnParseTableCellTag = [&](TObject*, TwkHtmlTable* Table, TwkHtmlTableRow* Row, TwkHtmlTableCell* Cell,
                              TwkHtmlTag* Tag) {
    EXPECT_EQ(Table, P.GetTableList()[0]);
    EXPECT_EQ(Row, Table->GetTableRows()[0]);
    EXPECT_EQ(Cell, Row->GetRowCells()[0]);
    CellTags.push_back(Tag->GetTagName());
  };
  ParseWith(P,
            "<form action=/s><input name=q><table><tr><td><select name=c></td></tr></table></form>"
            "<input name=outside>",
            pmTagsOnly);
  ASSERT_EQ(P.GetFormList().Count(), 1);
  // The select counts for the form although it sits in a table cell, and the input after </form>
  // does not. Only the select is reported as a cell tag, because the first input comes before the
  // table.
  EXPECT_EQ(Names(P.GetFormList()[0]->GetFormControls()), (Strings{"input", "select"}));
  EXPECT_EQ(Controls, (Strings{"input", "select"}));
  EXPECT_EQ(CellTags, (Strings{"select"}));
}

// Meta names are compared without regard to case, and the first match wins: Bob, under AUTHOR,
// does not replace Ann. A meta tag without a matching name changes none of the three texts.
TEST(HtmlParser, MetaTagsFillThePageTexts) {
  struct {
    const char* Page;
    const char* Author;
    const char* Description;
    const char* Keywords;
  } Cases[] = {
      {R"(<meta name="Keywords" content="x, y">)", "", "", "x, y"},
      {R"(<meta name=author content="Ann"><meta name=AUTHOR content="Bob"><meta name="description" content="d">)",
       "Ann", "d", ""},
      {R"(<meta content="no name"><meta http-equiv="refresh" content="5">)", "", "", ""},
  };
  for (const auto& C : Cases) {
    TwkHtmlParser P;
    ParseWith(P, C.Page, pmTagsOnly);
    EXPECT_EQ(P.GetPageAuthor(), C.Author) << C.Page;
    EXPECT_EQ(P.GetPageDescription(), C.Description) << C.Page;
    EXPECT_EQ(P.GetPageKeywords(), C.Keywords) << C.Page;
  }
}

// Text becomes an element only when a tag follows it, so the words after the last tag are lost. A
// tag without its ">" gives nothing, and "<>" gives no element of its own. Closing tags with
// nothing open are ignored.
TEST(HtmlParser, DegenerateMarkup) {
  struct {
    const char* Page;
    TwkHtmlParseMethod Method;
    Strings Names;
  } Cases[] = {
      {"<p>text after the last tag", pmAll, {"p"}},
      {"<>x<p>", pmAll, {"#text", "p"}},
      {"<p <b>x", pmTagsOnly, {"p"}},
      {"<p", pmAll, {}},
      {"</p></a></table>", pmAll, {}},
      {"a > b<p>", pmAll, {"#text", "p"}},
      {"<br/>x<br />", pmTagsOnly, {"br", "br"}},
      {"<a href=x/>y<b>", pmTagsOnly, {"a", "b"}},
      {"<p>Fish &amp; Chips<br>", pmAll, {"p", "#text", "br"}},
      {"<p>one<!-- c --><b>two</b></p>", pmTextOnly, {"#text", "!--", "#text"}},
      {"", pmAll, {}},
  };
  for (const auto& C : Cases) {
    TwkHtmlParser P;
    ParseWith(P, C.Page, C.Method);
    EXPECT_EQ(Names(P.GetAllTags()), C.Names) << C.Page;
  }
  TwkHtmlParser P;
  ParseWith(P, "<p <b>x", pmTagsOnly);
  // The inner "<" does not start a new tag. It is dropped, and the rest stays part of the p.
  EXPECT_EQ(P.GetAllTags()[0]->GetSourceText(), "p b");
  ParseWith(P, "<p>Fish &amp; Chips<br>", pmAll);
  EXPECT_EQ(P.GetAllTags()[1]->GetContent(), "Fish &amp; Chips");
  ParseWith(P, "<a href=x/>y<b>", pmTagsOnly);
  EXPECT_EQ(P.GetAllTags()[1]->GetParentTag(), nullptr);  // the empty link was not opened
}

TEST(HtmlParser, TextRunsStartAtTheirFirstCharacter) {
  TwkHtmlParser P;
  // Characters 1 and 2 are "ab" and the p tag takes 3 to 5, so "cd" starts at 6. The b tag takes 8
  // to 10, which puts the next run at 11.
  ParseWith(P, "ab<p>cd<b>a > b<i>", pmAll);
  const TwkHtmlTagList& L = P.GetAllTags();
  ASSERT_EQ(Names(L), (Strings{"#text", "p", "#text", "b", "#text", "i"}));
  EXPECT_EQ(L[0]->GetSourcePos(), 1);
  EXPECT_EQ(L[2]->GetSourcePos(), 6);
  // A stray ">" is dropped from the run but the run still starts at its "a".
  EXPECT_EQ(L[4]->GetContent(), "a  b");
  EXPECT_EQ(L[4]->GetSourcePos(), 11);
}

TEST(HtmlParser, LinesAreJoinedWithCrLf) {
  TStringList Lines;
  Lines.Add("<title>");
  Lines.Add("x");
  Lines.Add("</title>");
  TwkHtmlParser P;
  // All text is needed here, because this title has no head around it.
  P.SetParseMethod(pmAll);
  P.Parse(Lines);
  // The joints are \r\n although the list's own GetText puts a bare \n after each line, so
  // positions in a page parsed from lines count two characters per break.
  EXPECT_EQ(P.GetPageTitle(), "\r\nx\r\n");
}

TEST(HtmlParser, EventsArriveInReadingOrder) {
  TwkHtmlParser P;
  Strings Seen;
  P.OnParseTag = [&](TObject*, TwkHtmlTag* T) {
    Seen.push_back("tag " + (T->IsTextElement() ? "#text" : T->GetTagName()));
  };
  P.OnParseAttribute = [&](TObject*, TwkHtmlTag* T, TwkHtmlAttribute* A) {
    EXPECT_EQ(A->GetOwnerTag(), T);
    Seen.push_back("attr " + A->GetAttrName());
  };
  P.OnParseLink = [&](TObject*, TwkHtmlLink*) { Seen.push_back("link"); };
  P.OnParseImage = [&](TObject*, TwkHtmlImage*) { Seen.push_back("image"); };
  P.OnParseFrame = [&](TObject*, TwkHtmlFrame*) { Seen.push_back("frame"); };
  P.OnParseForm = [&](TObject*, TwkHtmlForm*) { Seen.push_back("form"); };
  P.OnParseTable = [&](TObject*, TwkHtmlTable*) { Seen.push_back("table"); };
  P.OnParseTableRow = [&](TObject*, TwkHtmlTable*, TwkHtmlTableRow*) { Seen.push_back("row"); };
  P.OnParseTableCell = [&](TObject*, TwkHtmlTable*, TwkHtmlTableRow*, TwkHtmlTableCell*) {
    Seen.push_back("cell");
  };
  P.OnParseTableCellTag = [&](TObject*, TwkHtmlTable*, TwkHtmlTableRow*, TwkHtmlTableCell*, TwkHtmlTag* T) {
    Seen.push_back("in cell " + T->GetTagName());
  };
  P.OnParseMetaTag = [&](TObject*, TwkHtmlMetaTag*) { Seen.push_back("meta"); };
  // The order per element is its attributes, the general tag event, the event of its kind, and
  // last the cell event. The td itself reports "cell" and not "in cell", and an iframe is reported
  // as a frame.
  ParseWith(P, "<meta name=a><iframe src=f><form><table><tr><td><a href=x><img src=i></a></td></tr></table>",
            pmTagsOnly);
  // Attributes come before their element's own event.
  EXPECT_EQ(Seen, (Strings{"attr name", "tag meta", "meta",      "attr src",   "tag iframe", "frame",
                           "tag form",  "form",     "tag table", "table",      "tag tr",     "row",
                           "tag td",    "cell",     "attr href", "tag a",      "link",       "in cell a",
                           "attr src",  "tag img",  "image",     "in cell img"}));
  EXPECT_EQ(P.GetFrameList().Count(), 1);
  EXPECT_EQ(P.GetImageList().Count(), 1);
  EXPECT_EQ(P.GetMetaList().Count(), 1);
  EXPECT_EQ(Names(P.GetLinkList()[0]->GetLinkContent()), (Strings{"img"}));
}

TEST(HtmlParser, HandlerExceptionEndsTheParse) {
  TwkHtmlParser P;
  int Count = 0;
  P.OnParseTag = [&](TObject*, TwkHtmlTag*) {
    // The fourth element is the table, so the exception arrives while a table is being opened.
    if (++Count == 4) throw std::runtime_error("stop");
  };
  const char* Page = "<head><title>T</title><table><tr><td><p><b>";
  P.SetParseMethod(pmTagsOnly);
  EXPECT_THROW(P.Parse(Page), std::runtime_error);
  // The table is already listed although its handler threw, so elements are added before their
  // event.
  EXPECT_EQ(Names(P.GetAllTags()), (Strings{"head", "title", "#text", "table"}));
  // The title's text was collected before the exception, but the page title is filled in only
  // later in the parse and stays empty.
  EXPECT_EQ(P.GetPageTitle(), "");
  EXPECT_EQ(P.GetOpenTables(), nullptr);
  P.OnParseTag = nullptr;
  P.Parse(Page);
  // The same parser must work again afterwards. The eight elements are the seven tags and the
  // title's text, with nothing left over from the broken run.
  EXPECT_EQ(P.GetPageTitle(), "T");
  EXPECT_EQ(P.GetAllTags().Count(), 8);
}

TEST(HtmlParser, ClearEmptiesEverything) {
  TwkHtmlParser P;
  ParseWith(P,
            R"(<head><title>T</title><meta name=author content=A></head><a href=x><img src=y>)"
            R"(<form><table><tr><td><frame>)",
            pmTagsOnly);
  // The link is never closed, so it is still active when Parse returns, which gives Clear
  // something to reset.
  EXPECT_NE(P.GetActiveLink(), nullptr);
  P.Clear();
  // Counts cannot be negative, so a sum of 0 means that all seven lists are empty.
  EXPECT_EQ(P.GetAllTags().Count() + P.GetFormList().Count() + P.GetLinkList().Count() +
                P.GetImageList().Count() + P.GetTableList().Count() + P.GetFrameList().Count() +
                P.GetMetaList().Count(),
            0);
  EXPECT_EQ(P.GetPageTitle() + P.GetPageAuthor(), "");
  EXPECT_EQ(P.GetActiveLink(), nullptr);
}

TEST(HtmlParser, SettingsAreStoredAndReadBack) {
  TwkHtmlParser Defaults;
  // Properties at their defaults are not written, so an empty object shows that the defaults are
  // pmTagsOnly and no closing tags. For the same reason the third case below has no ParseMethod
  // line.
  EXPECT_EQ(WritePublishedText(Defaults, "TwkHtmlParser"), "object TwkHtmlParser\nend\n");
  struct {
    TwkHtmlParseMethod Method;
    bool Closing;
    const char* Lines;
  } Cases[] = {
      {pmAll, false, "  ParseMethod: Enum = pmAll\n"},
      {pmTextOnly, true, "  ParseMethod: Enum = pmTextOnly\n  IncludeClosingTags: Boolean = True\n"},
      {pmTagsOnly, true, "  IncludeClosingTags: Boolean = True\n"},
  };
  for (const auto& C : Cases) {
    TwkHtmlParser A;
    A.SetParseMethod(C.Method);
    A.SetIncludeClosingTags(C.Closing);
    const std::string Text = WritePublishedText(A, "TwkHtmlParser");
    EXPECT_EQ(Text, std::string("object TwkHtmlParser\n") + C.Lines + "end\n");
    TwkHtmlParser B;
    ReadComponentText(B, Text);
    EXPECT_EQ(B.GetParseMethod(), C.Method) << C.Lines;
    EXPECT_EQ(B.GetIncludeClosingTags(), C.Closing) << C.Lines;
  }
}

TEST(HtmlParser, TagListSearches) {
  TwkHtmlParser P;
  ParseWith(P, R"(<a href=1><b><A HREF=2><a name=x href=3><i>)", pmTagsOnly);
  const TwkHtmlTagList& L = P.GetAllTags();
  TwkHtmlTagList Other;
  TwkHtmlTag* First = L.FindTag("a");
  EXPECT_EQ(First, L[0]);
  EXPECT_EQ(L.FindTag("A", First), First);  // StartAt itself counts
  // Because the start element itself is included, a search for the next match has to begin at the
  // element's Following.
  EXPECT_EQ(L.FindTag("a", First->GetFollowing()), L[2]);
  EXPECT_EQ(L.FindTag("a", nullptr), First);
  EXPECT_EQ(L.FindTag("u"), nullptr);
  EXPECT_EQ(L.FindTagWithAttribute("a", "href", nullptr, "3"), L[3]);
  // The value is matched without regard to case as well: "X" finds name=x.
  EXPECT_EQ(L.FindTagWithAttribute("a", "NAME", L[3], "X"), L[3]);
  EXPECT_EQ(L.FindTagWithAttribute("a", "href", L[3]->GetFollowing(), "1"), nullptr);
  // A StartAt from another list is ignored.
  ParseWith(P, "<a>", pmTagsOnly);
  TwkHtmlParser Q;
  ParseWith(Q, "<x><a>", pmTagsOnly);
  // The start element belongs to P, so Q is searched from its front.
  EXPECT_EQ(Q.GetAllTags().FindTag("a", P.GetAllTags()[0]), Q.GetAllTags()[1]);
  EXPECT_EQ(Other.Last(), nullptr);
  EXPECT_EQ(Other.IndexOf(nullptr), -1);
  EXPECT_THROW(Other.GetItem(0), EListError);
}

namespace {

// A parser that treats processing instructions as comments, never opens "p" and
// makes its own class for "b".
class TBold : public TwkHtmlTag {
 public:
  using TwkHtmlTag::TwkHtmlTag;
};

// Each override calls the base first and then adds to it, so ordinary comments and the standard
// empty elements keep working. The base constructor cannot reach these overrides, since virtual
// calls there stay in the base class, so the parser has to call them once the object is fully
// built.
class TCustomParser : public TwkHtmlParser {
 protected:
  void InitCommentMarkers(TwkTagLexemChecker& Checker) override {
    TwkHtmlParser::InitCommentMarkers(Checker);
    Checker.AddMarkers("<?", "?>");
  }
  void InitEmptyElements(TStrings& List) override {
    TwkHtmlParser::InitEmptyElements(List);
    List.Add("P");
  }
  TwkHtmlTag* CreateTagObject(const std::string& Name, const std::string& Source, int64_t Pos,
                              TwkHtmlTag* Parent) override {
    // Only the exact name "b" is changed. The altered name makes it visible in the tag list that
    // this method created the element.
    if (Name != "b") return TwkHtmlParser::CreateTagObject(Name, Source, Pos, Parent);
    return TwkHtmlParser::CreateTagObject("b-base", Source, Pos, Parent);
  }
};

}  // namespace

TEST(HtmlParser, DerivedParserChoosesMarkersAndEmptyElements) {
  TCustomParser P;
  // The override added "P", so the list ignores case when searching.
  EXPECT_GE(P.GetEmptyElements().IndexOf("p"), 0);
  P.SetParseMethod(pmTagsOnly);
  P.Parse("<?xml <a href=x> ?><p><i><b>");
  // The element is named after its start marker without the "<", as "!--" is for comments. The
  // link inside the instruction is hidden like any comment content.
  ASSERT_EQ(Names(P.GetAllTags()), (Strings{"?", "p", "i", "b-base"}));
  EXPECT_EQ(P.GetLinkList().Count(), 0);
  EXPECT_EQ(P.GetAllTags()[2]->GetParentTag(), nullptr);  // p was not opened
}

TEST(HtmlParser, LexemCheckerMatchesOverlappingMarkers) {
  TwkTagLexemChecker C;
  C.AddMarkers("<!--", "-->");
  std::string Kinds;
  // The results 0, 1 and 2 pick n, s or e: nothing, start or end. The doubled "<" does not spoil
  // the start marker, which completes at character 5. The first end marker is characters 5 to 7,
  // so it reuses the last dash of the start. The checker reports an end whether or not a start
  // came before it, as the second "-->" shows.
  for (char Ch : std::string("<<!--->x-->")) Kinds += "nse"[C.Check(Ch)];
  EXPECT_EQ(Kinds, "nnnnsnennne");
  EXPECT_EQ(C.GetMatchIndex(), 0);
  EXPECT_EQ(C.GetMatchLength(), 3u);
  C.Check('a');
  // The index names the matching marker only for the latest check, so any character that completes
  // nothing resets it to -1.
  EXPECT_EQ(C.GetMatchIndex(), -1);
  // Markers can change between checks.
  C.GetEndMarkers().Put(0, "?>");
  // The replaced end marker applies at once, and its first character alone is not yet a match.
  EXPECT_EQ(C.Check('?'), lmNone);
  EXPECT_EQ(C.Check('>'), lmEnd);
}

// Shapes that would cost the square of their length if the scanner searched the
// stack, walked the parents of every form control or rebuilt strings; they also
// check that nothing recurses over the nesting depth.
TEST(HtmlParser, HostileShapesStayLinear) {
  // With 100000 items, work that grows with the square would be in the order of ten billion steps
  // and show as a very long run.
  const int N = 100000;
  std::string Deep = "<form>";
  for (int I = 0; I < N; ++I) Deep += "<div>";
  for (int I = 0; I < N; ++I) Deep += "<input>";
  TwkHtmlParser P;
  ParseWith(P, Deep, pmTagsOnly);
  ASSERT_EQ(P.GetFormList().Count(), 1);
  // Each input lies below 100000 open div elements, yet all of them must reach the form.
  EXPECT_EQ(P.GetFormList()[0]->GetFormControls().Count(), N);

  std::string Tables;
  for (int I = 0; I < N / 4; ++I) Tables += "<table><tr><td><a href=x>";
  ParseWith(P, Tables, pmTagsOnly);
  EXPECT_EQ(P.GetTableList().Count(), N / 4);
  EXPECT_EQ(P.GetLinkList().Count(), N / 4);
  // Nothing is closed here, so the links nest. The first one gets content only up to the next
  // link, which then collects for itself.
  EXPECT_EQ(P.GetLinkList()[0]->GetLinkContent().Count(), 4);  // the next table, row, cell and link

  std::string Shapes[] = {
      "<p " + std::string(1 << 20, 'x'),            // one unclosed tag
      "<p " + std::string(1 << 20, '<') + ">",      // brackets inside a tag
      "<p a=\"" + std::string(1 << 20, '=') + ">",  // one unclosed quoted value
      "<p " + std::string(1 << 20, '"') + ">",      // only quotes
      std::string(1 << 20, '<') + "!--",            // a comment after many brackets
      "<!--" + std::string(1 << 20, '-'),           // a comment never closed
  };
  for (const std::string& S : Shapes) {
    ParseWith(P, S, pmAll, true);
    // However long the input, these shapes may give two elements at most, even with all text and
    // closing tags switched on.
    EXPECT_LE(P.GetAllTags().Count(), 2);
  }
  std::string Words = "<a href=x>";
  for (int I = 0; I < N; ++I) Words += "word ";
  Words += "</a>";
  ParseWith(P, Words, pmTagsOnly);
  ASSERT_EQ(P.GetAllTags().Count(), 2);
  // Each "word " has 5 characters, so the single text run holds 500000.
  EXPECT_EQ(P.GetAllTags()[1]->GetContent().size(), static_cast<size_t>(N) * 5);

  // Walking a list with FindTag from each result's Following stays linear too.
  ParseWith(P, Deep, pmTagsOnly);
  int Found = 0;
  // The check for a missing Following is needed to end the loop: a null start means the front of
  // the list, so passing it on would begin the search again.
  for (TwkHtmlTag* T = P.GetAllTags().FindTag("input"); T != nullptr;
       T = T->GetFollowing() ? P.GetAllTags().FindTag("input", T->GetFollowing()) : nullptr)
    ++Found;
  EXPECT_EQ(Found, N);
}
