// A forgiving one-pass HTML scanner: turns a page into a flat, ordered list of
// elements with typed side lists (forms and their controls, links, images, frames,
// tables with rows and cells, meta tags), the page's title and meta texts, and an
// event for each. Every input gives a result; nothing raises but event handlers.
// Reading is linear in the length of the page, whatever its shape.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/wkClasses.h"
#include "framework/wkPropertyStream.h"
#include "html/wkHtmlParserTags.h"

enum TwkHtmlParseMethod : uint8_t {
  pmAll = 0,       // elements and all text
  pmTagsOnly = 1,  // elements; text only inside the title and inside links
  pmTextOnly = 2,  // text everywhere; opening tags give no elements
};

enum TwkLexemMatch : uint8_t { lmNone, lmStart, lmEnd };

// Watches the characters of a page for start and end markers (paired by index), such
// as those of a comment. Each marker keeps its own match state, so every character
// costs the same however the markers overlap the text.
class TwkTagLexemChecker : public TObject {
 public:
  TwkTagLexemChecker();
  TwkTagLexemChecker(const TwkTagLexemChecker&) = delete;
  TwkTagLexemChecker& operator=(const TwkTagLexemChecker&) = delete;

  TStringList& GetStartMarkers() { return FStartMarkers; }
  TStringList& GetEndMarkers() { return FEndMarkers; }
  void AddMarkers(const std::string& StartMarker, const std::string& EndMarker);
  // Takes the next character (the caller lowers its case) and tells whether the
  // characters read so far now end with a start or an end marker. When both complete
  // on one character, the end marker counts.
  TwkLexemMatch Check(char C);
  // Index of the marker just matched, -1 when none.
  int GetMatchIndex() const { return FMatchIndex; }
  // Length of the marker just matched, 0 when none.
  size_t GetMatchLength() const { return FMatchLength; }
  // Forgets the characters read so far.
  void Reset();

 private:
  // One marker as a small automaton: State is how many of its characters the text
  // read so far ends with; Fallback says where to go on a mismatch.
  struct TMarker {
    std::string Text;
    std::vector<size_t> Fallback;
    size_t State = 0;
    void Build(const std::string& Marker);
    bool Feed(char C);
  };
  void Prepare();
  static int Feed(std::vector<TMarker>& Markers, char C);
  TStringList FStartMarkers;
  TStringList FEndMarkers;
  std::vector<TMarker> FStart;
  std::vector<TMarker> FEnd;
  // Characters that occur in some marker: any other one sends every marker back to
  // its start, which is all most characters of a page need.
  std::array<bool, 256> FMarkerChars{};
  bool FIdle = true;  // every marker at its start
  bool FPrepared = false;
  int FMatchIndex = -1;
  size_t FMatchLength = 0;
};

using TwkOnParseTag = std::function<void(TObject* Sender, TwkHtmlTag* ATag)>;
using TwkOnParseAttribute =
    std::function<void(TObject* Sender, TwkHtmlTag* ATag, TwkHtmlAttribute* Attribute)>;
using TwkOnParseForm = std::function<void(TObject* Sender, TwkHtmlForm* AForm)>;
using TwkOnParseLink = std::function<void(TObject* Sender, TwkHtmlLink* ALink)>;
using TwkOnParseFrame = std::function<void(TObject* Sender, TwkHtmlFrame* AFrame)>;
using TwkOnParseImage = std::function<void(TObject* Sender, TwkHtmlImage* AImage)>;
using TwkOnParseFormControl = std::function<void(TObject* Sender, TwkHtmlForm* AForm, TwkHtmlTag* AControl)>;
using TwkOnParseTable = std::function<void(TObject* Sender, TwkHtmlTable* ATable)>;
using TwkOnParseTableRow = std::function<void(TObject* Sender, TwkHtmlTable* ATable, TwkHtmlTableRow* ARow)>;
using TwkOnParseTableCell = std::function<void(TObject* Sender, TwkHtmlTable* ATable, TwkHtmlTableRow* ARow,
                                               TwkHtmlTableCell* ACell)>;
using TwkOnParseTableCellTag = std::function<void(
    TObject* Sender, TwkHtmlTable* ATable, TwkHtmlTableRow* ARow, TwkHtmlTableCell* ACell, TwkHtmlTag* ATag)>;
using TwkOnParseMetaTag = std::function<void(TObject* Sender, TwkHtmlMetaTag* ATag)>;

class TwkHtmlParser : public TComponent, public IPublishedProperties {
 public:
  explicit TwkHtmlParser(TComponent* AOwner = nullptr);
  ~TwkHtmlParser() override;

  // Parses a whole page; the previous result is cleared first. An exception raised by
  // an event handler ends the parse and reaches the caller; the elements read until
  // then stay, the page texts stay empty.
  void Parse(const std::string& Text);
  // The lines joined with CR LF pairs.
  void Parse(const TStrings& Lines);
  // Empties all lists (freeing the elements) and the page texts.
  virtual void Clear();

  TwkHtmlParseMethod GetParseMethod() const { return FParseMethod; }
  void SetParseMethod(TwkHtmlParseMethod Value);
  bool GetIncludeClosingTags() const { return FIncludeClosingTags; }
  void SetIncludeClosingTags(bool Value) { FIncludeClosingTags = Value; }
  // ParseMethod and IncludeClosingTags (the events are the application's own).
  void GetPublishedProperties(TPropertyList& List) override;

  // Every element of the last parse in reading order (owning).
  const TwkHtmlTagList& GetAllTags() const { return FAllTags; }
  const TwkHtmlFormList& GetFormList() const { return FFormList; }
  const TwkHtmlLinkList& GetLinkList() const { return FLinkList; }
  const TwkHtmlImageList& GetImageList() const { return FImageList; }
  const TwkHtmlTableList& GetTableList() const { return FTableList; }
  const TwkHtmlFrameList& GetFrameList() const { return FFrameList; }
  const TwkHtmlMetaTagList& GetMetaList() const { return FMetaList; }
  // The tag names that are never opened (compared without regard to case).
  TStringList& GetEmptyElements();
  // The open tables; null outside a parse.
  const TwkHtmlTagStack* GetOpenTables() const { return FOpenTables.get(); }
  // The link whose content is being read, or null.
  TwkHtmlLink* GetActiveLink() const { return FActiveLink; }
  // 0 before "head", 1 after it, 2 inside "title", 3 after the title's end tag.
  int GetTitleState() const { return FTitleState; }
  const std::string& GetPageTitle() const { return FPageTitle; }
  const std::string& GetPageAuthor() const { return FPageAuthor; }
  const std::string& GetPageDescription() const { return FPageDescription; }
  const std::string& GetPageKeywords() const { return FPageKeywords; }

  TwkOnParseTag OnParseTag;
  TwkOnParseAttribute OnParseAttribute;
  TwkOnParseForm OnParseForm;
  TwkOnParseLink OnParseLink;
  TwkOnParseFrame OnParseFrame;
  TwkOnParseImage OnParseImage;
  TwkOnParseFormControl OnParseFormControl;
  TwkOnParseTable OnParseTable;
  TwkOnParseTableRow OnParseTableRow;
  TwkOnParseTableCell OnParseTableCell;
  TwkOnParseTableCellTag OnParseTableCellTag;
  TwkOnParseMetaTag OnParseMetaTag;

 protected:
  // A text run read at 1-based position Pos.
  virtual TwkHtmlTag* CreateTextElement(const std::string& Text, TwkHtmlTag* Parent, int64_t Pos);
  // An opening tag or comment start: NamePos is the 1-based position just after "<",
  // EndPos the 0-based offset of its ">" (or of the marker's last character).
  virtual TwkHtmlTag* CreateTag(const std::string& TagText, TwkHtmlTag* Parent, int64_t NamePos,
                                int64_t EndPos);
  // The object of the class for Name, appended to AllTags at 1-based position Pos.
  virtual TwkHtmlTag* CreateTagObject(const std::string& Name, const std::string& Source, int64_t Pos,
                                      TwkHtmlTag* Parent);
  // BasePos: the 1-based position of AttrText's first character.
  virtual void ParseAttributes(TwkHtmlTag* Tag, const std::string& AttrText, int64_t BasePos);
  virtual void InitCommentMarkers(TwkTagLexemChecker& Checker);
  virtual void InitEmptyElements(TStrings& List);

  // Cell membership, side list, attributes and events of a new element.
  void ProcessTag(TwkHtmlTag* Tag, const std::string& AttrText, int64_t BasePos);

  virtual void DoParseTag(TwkHtmlTag* ATag);
  virtual void DoParseAttribute(TwkHtmlTag* ATag, TwkHtmlAttribute* Attribute);
  virtual void DoParseForm(TwkHtmlForm* AForm);
  virtual void DoParseLink(TwkHtmlLink* ALink);
  virtual void DoParseFrame(TwkHtmlFrame* AFrame);
  virtual void DoParseImage(TwkHtmlImage* AImage);
  virtual void DoParseFormControl(TwkHtmlForm* AForm, TwkHtmlTag* AControl);
  virtual void DoParseTable(TwkHtmlTable* ATable);
  virtual void DoParseTableRow(TwkHtmlTable* ATable, TwkHtmlTableRow* ARow);
  virtual void DoParseTableCell(TwkHtmlTable* ATable, TwkHtmlTableRow* ARow, TwkHtmlTableCell* ACell);
  virtual void DoParseTableCellTag(TwkHtmlTable* ATable, TwkHtmlTableRow* ARow, TwkHtmlTableCell* ACell,
                                   TwkHtmlTag* ATag);
  virtual void DoParseMetaTag(TwkHtmlMetaTag* ATag);

 private:
  friend class TwkHtmlTag;
  friend class TwkHtmlForm;
  friend class TwkHtmlLink;
  friend class TwkHtmlFrame;
  friend class TwkHtmlImage;
  friend class TwkHtmlTable;
  friend class TwkHtmlTableRow;
  friend class TwkHtmlTableCell;
  friend class TwkHtmlMetaTag;
  class TScanner;

  // Appends a new element to AllTags, linking the previous last one to it.
  TwkHtmlTag* AddElement(std::unique_ptr<TwkHtmlTag> Tag, int64_t Pos);
  // An end-tag element (IncludeClosingTags) named TagText at 1-based position Pos.
  void MakeEndTag(const std::string& TagText, int64_t Pos, TwkHtmlTag* Parent);
  bool IsEmptyElement(const std::string& TagText);
  bool IsCollectingText() const;
  TwkHtmlTable* InnermostTable() const;
  // The last cell of the last row of the innermost open table, with that table and
  // row; null when there is none.
  TwkHtmlTableCell* CurrentCell(TwkHtmlTable*& Table, TwkHtmlTableRow*& Row) const;
  void FillPageTexts();

  TwkHtmlParseMethod FParseMethod = pmTagsOnly;
  bool FIncludeClosingTags = false;
  TwkHtmlTagList FAllTags{true};
  TwkHtmlFormList FFormList;
  TwkHtmlLinkList FLinkList;
  TwkHtmlImageList FImageList;
  TwkHtmlTableList FTableList;
  TwkHtmlFrameList FFrameList;
  TwkHtmlMetaTagList FMetaList;
  TStringList FEmptyElements;
  // Filled on first use, so that a derived parser's InitEmptyElements is the one run.
  bool FEmptyElementsReady = false;
  std::unique_ptr<TwkHtmlTagStack> FElementStack;
  std::unique_ptr<TwkHtmlTagStack> FOpenTables;
  TwkHtmlLink* FActiveLink = nullptr;
  int FTitleState = 0;
  std::string FPageTitle;
  std::string FPageAuthor;
  std::string FPageDescription;
  std::string FPageKeywords;
};
