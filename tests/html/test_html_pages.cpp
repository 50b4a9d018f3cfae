// Whole pages written the way real sites write them: forms inside tables, nested
// layout tables, links around images, comments with three dashes, unclosed tags.
#include <gtest/gtest.h>

#include "html/wkHtmlParser.h"
#include "html_test_util.h"

using Strings = std::vector<std::string>;

namespace {

// Rows of a table as their cell counts.
std::vector<int> CellCounts(const TwkHtmlTable* Table) {
  std::vector<int> R;
  for (int I = 0; I < Table->GetTableRows().Count(); ++I)
    R.push_back(Table->GetTableRows()[I]->GetRowCells().Count());
  return R;
}

class HtmlPages : public ::testing::Test {
 protected:
  void Load(const std::string& Name) {
    const std::string Page = ReadPage(Name);
    ASSERT_FALSE(Page.empty()) << Name;
    P.SetParseMethod(pmTagsOnly);
    P.Parse(Page);
  }
  TwkHtmlParser P;
};

}  // namespace

TEST_F(HtmlPages, ShopWithSearchFormInNestedTables) {
  Load("shop.html");
  EXPECT_EQ(P.GetPageTitle(), "Garden Shop - Seeds &amp; Tools");
  EXPECT_EQ(P.GetPageAuthor(), "Jane Doe");
  EXPECT_EQ(P.GetPageDescription(), "Seeds, tools &amp; pots for every garden");
  EXPECT_EQ(P.GetPageKeywords(), "garden, seeds, tools");
  EXPECT_EQ(P.GetMetaList().Count(), 4);

  const Strings Head = {"!DOCTYPE", "html", "head", "title", "#text", "meta", "meta",
                        "meta",     "meta", "link", "body",  "!--",   "table"};
  Strings First = Names(P.GetAllTags());
  First.resize(Head.size());
  EXPECT_EQ(First, Head);
  EXPECT_EQ(P.GetAllTags()[0]->AttributeCount(), 0);

  ASSERT_EQ(P.GetFormList().Count(), 1);
  TwkHtmlForm* Search = P.GetFormList()[0];
  EXPECT_EQ(Search->AttributeValue("action"), "/search");
  EXPECT_EQ(Names(Search->GetFormControls()), (Strings{"input", "select", "input"}));
  EXPECT_EQ(Values(Search->GetFormControls(), "name"), (Strings{"q", "cat", ""}));

  EXPECT_EQ(Values(P.GetLinkList(), "href"), (Strings{"/", "/p/rake", "/p/seeds?id=7&amp;size=l",
                                                      "mailto:shop@example.com", "/terms", "/privacy"}));
  const TwkHtmlLinkList& Links = P.GetLinkList();
  for (int I = 0; I < 3; ++I) {
    ASSERT_EQ(Names(Links[I]->GetLinkContent()), (Strings{"img"})) << I;
    EXPECT_EQ(Links[I]->GetLinkContent()[0], P.GetImageList()[I]);
  }
  EXPECT_EQ(Links[3]->GetLinkContent()[0]->GetContent(), "Write to us");
  EXPECT_EQ(Links[5]->GetLinkContent()[0]->GetContent(), "Privacy");
  EXPECT_EQ(Values(P.GetImageList(), "src"), (Strings{"/img/logo.gif", "/img/rake.jpg", "/img/seeds.jpg"}));

  const TwkHtmlTableList& Tables = P.GetTableList();
  ASSERT_EQ(Values(Tables, "id"), (Strings{"layout", "search", "offers"}));
  EXPECT_EQ(CellCounts(Tables[0]), (std::vector<int>{2}));
  EXPECT_EQ(CellCounts(Tables[1]), (std::vector<int>{2, 2, 1}));
  // Unclosed th and td still land in the right rows.
  EXPECT_EQ(CellCounts(Tables[2]), (std::vector<int>{3, 3, 3}));
  TwkHtmlTableCell* LogoCell = Tables[0]->GetTableRows()[0]->GetRowCells()[0];
  EXPECT_EQ(Names(LogoCell->GetCellContent()), (Strings{"a", "img"}));
  // The unclosed cells kept the offers table open, so the footer counts as content
  // of its last cell: the scanner never closes what was left open.
  TwkHtmlTableCell* LastCell = Tables[2]->GetTableRows()[2]->GetRowCells()[2];
  EXPECT_GE(LastCell->GetCellContent().IndexOf(Links[3]), 0);
}

TEST_F(HtmlPages, NewsWithFormBetweenTableAndRows) {
  Load("news.html");
  EXPECT_EQ(P.GetPageTitle(), "Village News");
  EXPECT_EQ(P.GetPageKeywords(), "village, news");

  ASSERT_EQ(P.GetFormList().Count(), 2);
  EXPECT_EQ(P.GetFormList()[0]->AttributeValue("action"), "/login");
  EXPECT_EQ(Values(P.GetFormList()[0]->GetFormControls(), "name"), (Strings{"user", "pass", "keep", ""}));
  EXPECT_EQ(Names(P.GetFormList()[1]->GetFormControls()), (Strings{"TEXTAREA", "INPUT"}));

  // The commented-out link and image are not read.
  EXPECT_EQ(Values(P.GetLinkList(), "href"), (Strings{"/", "/sport", "/fair"}));
  EXPECT_EQ(Values(P.GetImageList(), "SRC"), (Strings{"/i/home.png", "/i/fair.jpg"}));
  TwkHtmlLink* Fair = P.GetLinkList()[2];
  ASSERT_EQ(Names(Fair->GetLinkContent()), (Strings{"IMG", "#text"}));
  EXPECT_EQ(Fair->GetLinkContent()[1]->GetContent(), "\n    More about the fair");
  EXPECT_EQ(P.GetLinkList()[1]->GetLinkContent()[0]->GetContent(), "Sport");

  ASSERT_EQ(P.GetFrameList().Count(), 1);
  EXPECT_EQ(P.GetFrameList()[0]->AttributeValue("src"), "/weather.html");

  const TwkHtmlTableList& Tables = P.GetTableList();
  ASSERT_EQ(Tables.Count(), 3);
  EXPECT_EQ(CellCounts(Tables[0]), (std::vector<int>{2}));
  EXPECT_EQ(CellCounts(Tables[1]), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(CellCounts(Tables[2]), (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(Tables[2]->AttributeValue("class"), "login");
  // The inner tables sit in the cells that hold them.
  EXPECT_GE(Tables[0]->GetTableRows()[0]->GetRowCells()[0]->GetCellContent().IndexOf(Tables[1]), 0);
  EXPECT_GE(Tables[1]->GetTableRows()[2]->GetRowCells()[0]->GetCellContent().IndexOf(Tables[2]), 0);
  // The paragraph left open stays the parent of the comment form.
  EXPECT_EQ(P.GetFormList()[1]->GetParentTag()->GetTagName(), "P");
}

TEST_F(HtmlPages, FramesetWithNoFramesLink) {
  Load("frames.html");
  EXPECT_EQ(Names(P.GetAllTags()), (Strings{"html", "head", "title", "#text", "frameset", "frame", "frame",
                                            "noframes", "body", "a", "#text"}));
  EXPECT_EQ(P.GetPageTitle(), "Archive");
  EXPECT_EQ(Values(P.GetFrameList(), "src"), (Strings{"menu.html", "main.html"}));
  EXPECT_EQ(Values(P.GetFrameList(), "name"), (Strings{"menu", "main"}));
  ASSERT_EQ(P.GetLinkList().Count(), 1);
  EXPECT_EQ(P.GetLinkList()[0]->GetLinkContent()[0]->GetContent(), "menu");
  EXPECT_EQ(P.GetAllTags()[5]->GetParentTag(), P.GetAllTags()[4]);
}

// With all text and closing tags, every text run of a page is kept and every end tag
// lands after what it closes.
TEST_F(HtmlPages, AllTextAndClosingTags) {
  P.SetParseMethod(pmAll);
  P.SetIncludeClosingTags(true);
  P.Parse(ReadPage("frames.html"));
  std::string Words;
  for (TwkHtmlTag* T : P.GetAllTags())
    if (T->IsTextElement() && Trim(T->GetContent()) != "") Words += Trim(T->GetContent()) + "|";
  EXPECT_EQ(Words, "Archive|Your browser has no frames:|menu|");
  TwkHtmlTag* FramesetEnd = nullptr;
  for (TwkHtmlTag* T : P.GetAllTags())
    if (T->IsEndTag() && T->GetTagName() == "frameset") FramesetEnd = T;
  ASSERT_NE(FramesetEnd, nullptr);
  const std::string Page = ReadPage("frames.html");
  EXPECT_EQ(Page.substr(static_cast<size_t>(FramesetEnd->GetSourcePos() - 1), 11), "</frameset>");
}
