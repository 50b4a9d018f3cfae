/*
 * Reads HTML text one character at a time in a single pass and builds a flat list of elements with
 * parent links, raising events as it goes. Parse clears the old result, creates the two stacks and
 * hands over to TScanner, which watches for comment markers through TwkTagLexemChecker and cuts
 * the text into tags and text runs. CreateTag and CreateTextElement turn these into elements that
 * FAllTags owns, while the element stack supplies the parents and FOpenTables the current cell.
 * FillPageTexts runs last, over the finished list. Positions handed to elements are 1-based,
 * offsets inside the scanner 0-based.
 */
#include "html/wkHtmlParser.h"

namespace {

bool IsBlank(char C) { return C == '\t' || C == '\n' || C == '\r' || C == ' '; }
bool IsQuote(char C) { return C == '"' || C == '\''; }
// Where a tag's name ends.
bool EndsName(char C) { return IsBlank(C) || IsQuote(C) || C == '='; }

char LowerChar(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// The name runs up to the first blank, quote or "=", so "a href=x" gives 1. Without such a
// character the whole text is the name, and the result is 0 when the text begins with one.
size_t NameLength(const std::string& TagText) {
  size_t N = 0;
  while (N < TagText.size() && !EndsName(TagText[N])) ++N;
  return N;
}

// A tag's text as kept in SourceText: without its tabs and line breaks.
std::string WithoutLineBreaks(const std::string& TagText) {
  std::string R;
  R.reserve(TagText.size());
  for (char C : TagText)
    if (C != '\t' && C != '\r' && C != '\n') R += C;
  return R;
}

}  // namespace

// ---------------------------------------------------------------------------------
// TwkTagLexemChecker

void TwkTagLexemChecker::TMarker::Build(const std::string& Marker) {
  // Markers are kept in lower case and the scanner lowers each character before Check, so matching
  // ignores ASCII case.
  Text = LowerCase(Marker);
  State = 0;
  // Fallback[I]: the longest proper prefix of Text[0..I] that is also its suffix, so
  // that a mismatch resumes there instead of rereading characters.
  Fallback.assign(Text.size(), 0);
  for (size_t I = 1, K = 0; I < Text.size(); ++I) {
    while (K > 0 && Text[I] != Text[K]) K = Fallback[K - 1];
    // For "-->" the table becomes 0, 1, 0: the second "-" repeats the first, and ">" continues no
    // prefix.
    if (Text[I] == Text[K]) ++K;
    Fallback[I] = K;
  }
}

// One step of the match, true when C completes the marker. With "-->" and the input "--->", the
// third "-" does not fit at State 2, falls back to State 1 and fits there, so State is 2 again and
// ">" completes the marker.
bool TwkTagLexemChecker::TMarker::Feed(char C) {
  // An empty marker never matches. Without this test State - 1 below would wrap around at 0.
  if (Text.empty()) return false;
  while (State > 0 && Text[State] != C) State = Fallback[State - 1];
  if (Text[State] == C) ++State;
  if (State < Text.size()) return false;
  // State stays below Text.size() between calls, which the index above relies on.
  State = Fallback[State - 1];
  return true;
}

TwkTagLexemChecker::TwkTagLexemChecker() {
  // A changed marker list only clears the mark. The next Check rebuilds the matchers, and a match
  // begun before that is lost.
  FStartMarkers.OnChange = [this](TObject*) { FPrepared = false; };
  FEndMarkers.OnChange = [this](TObject*) { FPrepared = false; };
}

void TwkTagLexemChecker::AddMarkers(const std::string& StartMarker, const std::string& EndMarker) {
  FStartMarkers.Add(StartMarker);
  FEndMarkers.Add(EndMarker);
}

// Rebuilds the matchers from the marker texts, then FMarkerChars from the lowered texts, so Build
// has to come first. The cast to unsigned char keeps bytes above 127 from becoming negative
// indexes where char is signed.
void TwkTagLexemChecker::Prepare() {
  FStart.assign(static_cast<size_t>(FStartMarkers.Count()), TMarker());
  for (int I = 0; I < FStartMarkers.Count(); ++I) FStart[static_cast<size_t>(I)].Build(FStartMarkers[I]);
  FEnd.assign(static_cast<size_t>(FEndMarkers.Count()), TMarker());
  for (int I = 0; I < FEndMarkers.Count(); ++I) FEnd[static_cast<size_t>(I)].Build(FEndMarkers[I]);
  FMarkerChars.fill(false);
  for (const auto* Markers : {&FStart, &FEnd})
    for (const TMarker& M : *Markers)
      for (char C : M.Text) FMarkerChars[static_cast<unsigned char>(C)] = true;
  FIdle = true;
  FPrepared = true;
}

int TwkTagLexemChecker::Feed(std::vector<TMarker>& Markers, char C) {
  int Matched = -1;
  // Every marker is fed even after one has matched, since each keeps its own state; that is why
  // Feed stands before the test of Matched. The lowest index wins when several complete at once.
  for (size_t I = 0; I < Markers.size(); ++I)
    if (Markers[I].Feed(C) && Matched < 0) Matched = static_cast<int>(I);
  return Matched;
}

TwkLexemMatch TwkTagLexemChecker::Check(char C) {
  if (!FPrepared) Prepare();
  // A character found in no marker breaks every partial match, so the matchers need no feeding.
  // FIdle keeps a long stretch of such characters from resetting them again and again.
  if (!FMarkerChars[static_cast<unsigned char>(C)]) {
    if (!FIdle) Reset();
    FIdle = true;
    FMatchIndex = -1;
    FMatchLength = 0;
    return lmNone;
  }
  FIdle = false;
  // Both lists are fed before either result is looked at, so that a completed end marker does not
  // leave the start markers a character behind. When both complete, the end marker wins.
  int End = Feed(FEnd, C);
  int Start = Feed(FStart, C);
  if (End >= 0) {
    FMatchIndex = End;
    FMatchLength = FEnd[static_cast<size_t>(End)].Text.size();
    return lmEnd;
  }
  if (Start >= 0) {
    FMatchIndex = Start;
    FMatchLength = FStart[static_cast<size_t>(Start)].Text.size();
    return lmStart;
  }
  FMatchIndex = -1;
  FMatchLength = 0;
  return lmNone;
}

void TwkTagLexemChecker::Reset() {
  for (TMarker& M : FStart) M.State = 0;
  for (TMarker& M : FEnd) M.State = 0;
  FIdle = true;
  FMatchIndex = -1;
  FMatchLength = 0;
}

// ---------------------------------------------------------------------------------
// The scanner: the state of one parse, one character at a time.

class TwkHtmlParser::TScanner {
 public:
  // Parser, text and checker are held by reference and must outlive the scan.
  TScanner(TwkHtmlParser& Parser, const std::string& AText, TwkTagLexemChecker& AChecker)
      : P(Parser), Text(AText), Checker(AChecker) {}
  void Run();

 private:
  void StartComment(size_t I, char C);
  void EndComment(size_t I);
  void Slash(size_t I, char C);
  void OpenBracket(size_t I);
  void EndOfTag(size_t I);
  void EndOfEndTag();
  void EndOfOpeningTag(size_t I);
  void UpdateTitleState();
  void TakeText(size_t I, char C);
  TwkHtmlTag* Top() const { return P.FElementStack->Top(); }

  TwkHtmlParser& P;
  const std::string& Text;
  TwkTagLexemChecker& Checker;
  std::string TagText;
  // Text gathered between tags, until OpenBracket turns it into an element.
  std::string Run_;
  size_t RunStart = 0;  // offset of the run's first character
  size_t TagStart = 0;  // offset of the current tag's "<"
  bool InTag = false;
  bool EndTag = false;
  bool InComment = false;
};

void TwkHtmlParser::TScanner::Run() {
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    const TwkLexemMatch Match = Checker.Check(LowerChar(C));
    // Inside a comment a further start marker is passed over, so comments do not nest.
    if (Match == lmStart && !InComment) {
      StartComment(I, C);
      continue;
    }
    // The end matcher also runs over the start marker: in "<!-->" it has already taken in both
    // dashes, so the ">" ends the comment. After a comment its last ">" goes on to the switch,
    // where it does nothing because StartComment has cleared InTag.
    if (Match == lmEnd) EndComment(I);
    if (InComment) continue;
    switch (C) {
      case '/':
        Slash(I, C);
        break;
      case '<':
        OpenBracket(I);
        break;
      case '>':
        if (InTag) EndOfTag(I);
        break;
      default:
        if (InTag)
          TagText += C;
        else
          TakeText(I, C);
    }
  }
}

// The tag text so far, with the marker's last character, names the comment element;
// it is kept so that the comment's end can be named the same.
void TwkHtmlParser::TScanner::StartComment(size_t I, char C) {
  TagText += C;
  InComment = true;
  P.CreateTag(TagText, Top(), static_cast<int64_t>(TagStart) + 2, static_cast<int64_t>(I));
  InTag = false;
  EndTag = false;
}

void TwkHtmlParser::TScanner::EndComment(size_t I) {
  InComment = false;
  if (!P.FIncludeClosingTags) return;
  TwkHtmlTag* Open = Top();
  const int64_t First = static_cast<int64_t>(I) - static_cast<int64_t>(Checker.GetMatchLength()) + 2;
  P.MakeEndTag(TagText, First, Open != nullptr ? Open->GetParentTag() : nullptr);
}

void TwkHtmlParser::TScanner::Slash(size_t I, char C) {
  if (!InTag) {
    TakeText(I, C);
    return;
  }
  // A slash directly after "<" marks an end tag and stays out of TagText, so "</b>" leaves "b" to
  // compare with the open element's name.
  if (I > 0 && Text[I - 1] == '<')
    EndTag = true;
  else if (I + 1 < Text.size() && Text[I + 1] != '>')
    TagText += C;  // a "/" right before ">" only marks an empty element
}

void TwkHtmlParser::TScanner::OpenBracket(size_t I) {
  if (InTag) return;
  TagText.clear();
  TagStart = I;
  InTag = true;
  // A run ends where the next tag begins. The title state is still the one the run was collected
  // under: at the "<" of "</title>" it is 2, and only the ">" moves it on.
  if (P.IsCollectingText() && !Run_.empty()) {
    std::string Run;
    Run.swap(Run_);
    P.CreateTextElement(Run, Top(), static_cast<int64_t>(RunStart) + 1);
  }
}

void TwkHtmlParser::TScanner::EndOfTag(size_t I) {
  if (EndTag)
    EndOfEndTag();
  else if (P.FParseMethod != pmTextOnly && !TagText.empty())
    EndOfOpeningTag(I);
  // Runs for opening and end tags under each parse method, and has to see TagText before it is
  // cleared.
  UpdateTitleState();
  InTag = false;
  EndTag = false;
  TagText.clear();
}

// Only the element on top of the stack is closed: a forgiving scanner does not
// search deeper, so an element left open stays the parent of what follows.
void TwkHtmlParser::TScanner::EndOfEndTag() {
  // Read before the pop, because the end tag's element takes the parent of the element that was on
  // top.
  TwkHtmlTag* Open = Top();
  if (Open != nullptr && SameText(Open->GetTagName(), TagText)) {
    P.FElementStack->Pop();
    if (SameTagName(TagText, "table") && !P.FOpenTables->IsEmpty()) P.FOpenTables->Pop();
  }
  // An "</a>" ends the active link even when another element is on top of the stack, as in
  // "<a><b>x</a>", where b stays open.
  if (SameTagName(TagText, "a")) P.FActiveLink = nullptr;
  if (P.FIncludeClosingTags)
    P.MakeEndTag(TagText, static_cast<int64_t>(TagStart) + 1,
                 Open != nullptr ? Open->GetParentTag() : nullptr);
}

void TwkHtmlParser::TScanner::EndOfOpeningTag(size_t I) {
  // The slash is looked up in Text because Slash has left it out of TagText. I - 1 is valid, since
  // a "<" came before this ">".
  const bool Empty = Text[I - 1] == '/' || P.IsEmptyElement(TagText);
  TwkHtmlTag* Tag = P.CreateTag(TagText, Top(), static_cast<int64_t>(TagStart) + 2, static_cast<int64_t>(I));
  if (Tag == nullptr) return;
  if (!Empty)
    P.FElementStack->Push(Tag);
  else if (P.FActiveLink == Tag)
    P.FActiveLink = nullptr;  // an empty link has no content to read
}

void TwkHtmlParser::TScanner::UpdateTitleState() {
  // The state only moves forward: "head" takes it to 1, "title" to 2 and the next "title",
  // normally the end tag, to 3. Text is collected at 2 whatever the parse method, and at 3 a later
  // title no longer has this effect.
  if (P.FTitleState == 0 && SameTagName(TagText, "head"))
    P.FTitleState = 1;
  else if (P.FTitleState == 1 && SameTagName(TagText, "title"))
    P.FTitleState = 2;
  else if (P.FTitleState == 2 && SameTagName(TagText, "title"))
    P.FTitleState = 3;
}

void TwkHtmlParser::TScanner::TakeText(size_t I, char C) {
  if (!P.IsCollectingText()) return;
  if (Run_.empty()) RunStart = I;
  Run_ += C;
}

// ---------------------------------------------------------------------------------
// TwkHtmlParser

TwkHtmlParser::TwkHtmlParser(TComponent* AOwner) : TComponent(AOwner) {}

// The qualified name calls this class's own Clear; the part of a derived class is already gone
// here.
TwkHtmlParser::~TwkHtmlParser() { TwkHtmlParser::Clear(); }

// A value beyond pmTextOnly is ignored and the old method stays. The property setter below casts a
// plain int, so such a value can arrive here.
void TwkHtmlParser::SetParseMethod(TwkHtmlParseMethod Value) {
  if (Value <= pmTextOnly) FParseMethod = Value;
}

void TwkHtmlParser::GetPublishedProperties(TPropertyList& List) {
  List.AddEnum(
      "ParseMethod", {"pmAll", "pmTagsOnly", "pmTextOnly"}, [this] { return int(FParseMethod); },
      [this](int V) { SetParseMethod(static_cast<TwkHtmlParseMethod>(V)); }, pmTagsOnly);
  List.AddBoolean(
      "IncludeClosingTags", [this] { return FIncludeClosingTags; },
      [this](bool V) { SetIncludeClosingTags(V); }, false);
}

TStringList& TwkHtmlParser::GetEmptyElements() {
  if (!FEmptyElementsReady) {
    // Set before the list is filled, so a call from within InitEmptyElements returns the list
    // instead of filling it again. A list the caller empties later also stays empty.
    FEmptyElementsReady = true;
    InitEmptyElements(FEmptyElements);
  }
  return FEmptyElements;
}

// The names must be in lower case, because IsEmptyElement lowers a tag's name before it searches.
// A listed element is never pushed on the stack, so what follows it keeps the outer parent.
void TwkHtmlParser::InitEmptyElements(TStrings& List) {
  for (const char* Name : {"br", "input", "select", "textarea", "frame", "iframe", "img", "!doctype", "link"})
    List.Add(Name);
}

void TwkHtmlParser::InitCommentMarkers(TwkTagLexemChecker& Checker) { Checker.AddMarkers("<!--", "-->"); }

void TwkHtmlParser::Clear() {
  FFormList.Clear();
  FLinkList.Clear();
  FImageList.Clear();
  FTableList.Clear();
  FFrameList.Clear();
  FMetaList.Clear();
  // The active link points into AllTags, which is about to be freed.
  FActiveLink = nullptr;
  FTitleState = 0;
  FAllTags.Clear();
  FPageTitle.clear();
  FPageAuthor.clear();
  FPageDescription.clear();
  FPageKeywords.clear();
}

// Joins the lines with CR and LF, so positions count two characters for each break: after a first
// line "ab" the second starts at position 5.
void TwkHtmlParser::Parse(const TStrings& Lines) {
  size_t Size = 0;
  for (int I = 0; I < Lines.Count(); ++I) Size += Lines[I].size() + 2;
  std::string Text;
  Text.reserve(Size);
  for (int I = 0; I < Lines.Count(); ++I) {
    if (I > 0) Text += "\r\n";
    Text += Lines[I];
  }
  Parse(Text);
}

// Elements of an earlier call are freed first, so pointers to them end here. Empty text leaves an
// empty result.
void TwkHtmlParser::Parse(const std::string& Text) {
  Clear();
  if (Text.empty()) return;
  GetEmptyElements();
  {
    // The stacks exist only while reading, also when an event handler raises.
    struct TDropStacks {
      TwkHtmlParser& P;
      ~TDropStacks() {
        P.FElementStack.reset();
        P.FOpenTables.reset();
      }
    } Drop{*this};
    TwkTagLexemChecker Checker;
    InitCommentMarkers(Checker);
    FElementStack = std::make_unique<TwkHtmlTagStack>();
    FOpenTables = std::make_unique<TwkHtmlTagStack>();
    FActiveLink = nullptr;
    FTitleState = 0;
    TScanner(*this, Text, Checker).Run();
  }
  // Reached only when no handler has raised. After an exception the elements read so far remain,
  // but the page texts stay empty.
  FillPageTexts();
}

// Even pmTagsOnly yields text elements inside the title and while a link is active.
bool TwkHtmlParser::IsCollectingText() const {
  return FTitleState == 2 || FParseMethod == pmAll || FParseMethod == pmTextOnly || FActiveLink != nullptr;
}

// Takes the whole tag text but looks up only the name, so "BR clear=all" is searched as "br".
bool TwkHtmlParser::IsEmptyElement(const std::string& TagText) {
  size_t First = 0, Last = NameLength(TagText);
  while (First < Last && static_cast<unsigned char>(TagText[First]) <= ' ') ++First;
  while (Last > First && static_cast<unsigned char>(TagText[Last - 1]) <= ' ') --Last;
  std::string Name = TagText.substr(First, Last - First);
  for (char& C : Name) C = LowerChar(C);
  return GetEmptyElements().IndexOf(Name) >= 0;
}

TwkHtmlTable* TwkHtmlParser::InnermostTable() const {
  // Only TwkHtmlTable::Register pushes on this stack.
  return FOpenTables && !FOpenTables->IsEmpty() ? static_cast<TwkHtmlTable*>(FOpenTables->Top()) : nullptr;
}

// Table and Row are set even when there is no cell, each null when it is missing. A cell that is
// returned implies that both are set, which the callers rely on when they raise the cell event.
TwkHtmlTableCell* TwkHtmlParser::CurrentCell(TwkHtmlTable*& Table, TwkHtmlTableRow*& Row) const {
  Table = InnermostTable();
  Row = Table != nullptr ? Table->GetTableRows().Last() : nullptr;
  return Row != nullptr ? Row->GetRowCells().Last() : nullptr;
}

TwkHtmlTag* TwkHtmlParser::AddElement(std::unique_ptr<TwkHtmlTag> Tag, int64_t Pos) {
  // Read before Add, which makes the new element the last one. FillPageTexts later follows this
  // link from the title to its text.
  TwkHtmlTag* Previous = FAllTags.Last();
  // Add comes before release, so the element is still freed should Add raise.
  FAllTags.Add(Tag.get());
  TwkHtmlTag* Result = Tag.release();
  if (Previous != nullptr) Previous->SetFollowing(Result);
  Result->SetSourcePos(Pos);
  return Result;
}

namespace {

// KindOf picks the kind and CreateTagObject maps it to a class. The switch there has no default,
// so a new kind without a case would leave Tag null, and AddElement dereferences it.
enum TElementKind { ekTag, ekForm, ekLink, ekFrame, ekImage, ekTable, ekRow, ekCell, ekMeta };

// Every element's name is looked up, so the length picks the few names to compare.
TElementKind KindOf(const std::string& Name) {
  switch (Name.size()) {
    case 1:
      return SameTagName(Name, "a") ? ekLink : ekTag;
    case 2:
      if (SameTagName(Name, "tr")) return ekRow;
      return SameTagName(Name, "td") || SameTagName(Name, "th") ? ekCell : ekTag;
    case 3:
      return SameTagName(Name, "img") ? ekImage : ekTag;
    case 4:
      if (SameTagName(Name, "form")) return ekForm;
      return SameTagName(Name, "meta") ? ekMeta : ekTag;
    case 5:
      if (SameTagName(Name, "frame")) return ekFrame;
      return SameTagName(Name, "table") ? ekTable : ekTag;
    case 6:
      return SameTagName(Name, "iframe") ? ekFrame : ekTag;
    default:
      return ekTag;
  }
}

template <class T>
std::unique_ptr<TwkHtmlTag> Make(const std::string& Name, const std::string& Source, TwkHtmlTag* Parent,
                                 TwkHtmlParser* Parser) {
  return std::make_unique<T>(Name, Source, Parent, Parser);
}

}  // namespace

TwkHtmlTag* TwkHtmlParser::CreateTagObject(const std::string& Name, const std::string& Source, int64_t Pos,
                                           TwkHtmlTag* Parent) {
  std::unique_ptr<TwkHtmlTag> Tag;
  switch (KindOf(Name)) {
    case ekForm:
      Tag = Make<TwkHtmlForm>(Name, Source, Parent, this);
      break;
    case ekLink:
      Tag = Make<TwkHtmlLink>(Name, Source, Parent, this);
      break;
    case ekFrame:
      Tag = Make<TwkHtmlFrame>(Name, Source, Parent, this);
      break;
    case ekImage:
      Tag = Make<TwkHtmlImage>(Name, Source, Parent, this);
      break;
    case ekTable:
      Tag = Make<TwkHtmlTable>(Name, Source, Parent, this);
      break;
    case ekRow:
      Tag = Make<TwkHtmlTableRow>(Name, Source, Parent, this);
      break;
    case ekCell:
      Tag = Make<TwkHtmlTableCell>(Name, Source, Parent, this);
      break;
    case ekMeta:
      Tag = Make<TwkHtmlMetaTag>(Name, Source, Parent, this);
      break;
    case ekTag:
      Tag = Make<TwkHtmlTag>(Name, Source, Parent, this);
      break;
  }
  return AddElement(std::move(Tag), Pos);
}

// The element has an empty name and carries the run as its source. It joins the active link and
// the current cell, and gets its text mark, before DoParseTag, so a handler finds it in place.
TwkHtmlTag* TwkHtmlParser::CreateTextElement(const std::string& Text, TwkHtmlTag* Parent, int64_t Pos) {
  TwkHtmlTag* Tag = AddElement(std::make_unique<TwkHtmlTag>(std::string(), Text, Parent, this), Pos);
  if (FActiveLink != nullptr) FActiveLink->GetLinkContent().Add(Tag);
  TwkHtmlTable* Table = nullptr;
  TwkHtmlTableRow* Row = nullptr;
  TwkHtmlTableCell* Cell = CurrentCell(Table, Row);
  if (Cell != nullptr) Cell->GetCellContent().Add(Tag);
  Tag->SetIsTextElement(true);
  DoParseTag(Tag);
  if (Cell != nullptr) DoParseTableCellTag(Table, Row, Cell, Tag);
  return Tag;
}

// NamePos is the 1-based position of the name, EndPos the 0-based offset of the closing ">" or of
// a comment marker's last character. In "<b>x" both are 2, and EndPos + 2 gives 4, the position of
// "x".
TwkHtmlTag* TwkHtmlParser::CreateTag(const std::string& TagText, TwkHtmlTag* Parent, int64_t NamePos,
                                     int64_t EndPos) {
  const size_t NameLen = NameLength(TagText);
  TwkHtmlTag* Tag =
      CreateTagObject(TagText.substr(0, NameLen), WithoutLineBreaks(TagText), EndPos + 2, Parent);
  // Done before ProcessTag, whose Register call may make this tag the active link; the link would
  // otherwise enter its own content.
  if (FActiveLink != nullptr) FActiveLink->GetLinkContent().Add(Tag);
  ProcessTag(Tag, TagText.substr(NameLen), NamePos + static_cast<int64_t>(NameLen));
  return Tag;
}

// End tags stand in FAllTags like other elements, but they are not registered, have no attributes
// read and enter no link or cell content. DoParseTag is the one event raised for them.
void TwkHtmlParser::MakeEndTag(const std::string& TagText, int64_t Pos, TwkHtmlTag* Parent) {
  TwkHtmlTag* Tag = CreateTagObject(TagText, std::string(), Pos, Parent);
  Tag->SetIsEndTag(true);
  DoParseTag(Tag);
}

void TwkHtmlParser::ProcessTag(TwkHtmlTag* Tag, const std::string& AttrText, int64_t BasePos) {
  TwkHtmlTable* Table = nullptr;
  TwkHtmlTableRow* Row = nullptr;
  // The cell is looked up before Register, which pushes a table on FOpenTables. A nested table
  // therefore goes to the outer cell that holds it, not to one of its own.
  TwkHtmlTableCell* Cell = Tag->IsCellContent() ? CurrentCell(Table, Row) : nullptr;
  if (Cell != nullptr) Cell->GetCellContent().Add(Tag);
  Tag->Register();
  // The attributes are read before DoParseTag and Announce, so whoever handles those finds them
  // complete.
  ParseAttributes(Tag, AttrText, BasePos);
  DoParseTag(Tag);
  Tag->Announce();
  if (Cell != nullptr) DoParseTableCellTag(Table, Row, Cell, Tag);
}

namespace {

// The attribute text of one tag, read once: name="value", name='value', name=value
// and bare names, forgiving about everything else.
class TAttributeReader {
 public:
  using TEmit = std::function<void(const std::string& Name, int64_t Pos, const std::string& Value)>;
  TAttributeReader(int64_t BasePos, TEmit Emit) : FBasePos(BasePos), FEmit(std::move(Emit)) {}

  // Each character moves a few flags. An attribute with a value is emitted by the blank after it,
  // by the start of the next name or by the end of the text. In a="x y" b, the closing quote only
  // ends the quoting, the blank after it emits a, and the end emits b with an empty value.
  void Read(const std::string& AttrText) {
    for (size_t K = 0; K < AttrText.size(); ++K) {
      const char C = AttrText[K];
      if (IsQuote(C))
        Quote(C, K);
      else if (C == '=')
        Equals(C, K);
      else if (IsBlank(C))
        Blank(C, K);
      else
        Ordinary(C, K);
    }
    // Nothing follows the last attribute to push it out, so it is emitted here. A value whose
    // quote was never closed counts as far as it goes.
    if (FValueStarted)
      EmitValue();
    else if (FNameStarted)
      EmitBare();
  }

 private:
  void Quote(char C, size_t K) {
    if (!FEqualsSeen) {
      Reset();
    } else if (FQuoteOpen) {
      // The other kind of quote is an ordinary character inside the value, as in title="it's".
      if (C != FQuoteChar) {
        AddValue(C, K);
      } else {
        if (!FValueStarted) EmitBare();  // name="" has no value position
        FQuoteOpen = false;
        FEqualsSeen = false;
      }
    } else {
      FQuoteOpen = true;
      FQuoteChar = C;
    }
    FPending = false;
  }

  void Equals(char C, size_t K) {
    // Once a value has begun, "=" belongs to it, as in href=p?a=b.
    if (FQuoteOpen || FValueStarted) {
      AddValue(C, K);
    } else {
      // An "=" counts only after a name. Without one, the characters after it begin a new name.
      FEqualsSeen = FNameStarted;
      FNameStarted = false;
      FValueStarted = false;
    }
    FPending = false;
  }

  void Blank(char C, size_t K) {
    if (FQuoteOpen) {
      AddValue(C, K);
    } else if (FValueStarted) {
      EmitValue();
      Reset();
    } else {
      // A blank after a name decides nothing yet: in "a = x" an "=" still follows, while in
      // "checked a=x" the next character shows that "checked" stands alone.
      FPending = FPending || FNameStarted;
    }
  }

  void Ordinary(char C, size_t K) {
    if (FPending) {
      EmitBare();
      Reset();
      AddName(C);
    } else if (FEqualsSeen) {
      AddValue(C, K);
    } else {
      // No blank parts this name from the quoted value before it, as in a="x"b=y, so that value is
      // emitted now.
      if (FValueStarted) {
        EmitValue();
        Reset();
      }
      AddName(C);
    }
    FPending = false;
  }

  void AddName(char C) {
    if (!FNameStarted) {
      FName.assign(1, C);
      FNameStarted = true;
    } else {
      FName += C;
    }
  }

  void AddValue(char C, size_t K) {
    if (!FValueStarted) {
      FValue.assign(1, C);
      FValueStarted = true;
      // FBasePos is the position of the attribute text's first character. In "<a href=x>" it is 3
      // and K is 6, so the value stands at 9.
      FValuePos = FBasePos + static_cast<int64_t>(K);
    } else {
      FValue += C;
    }
  }

  // The texts stay until they next start: a name="" closing quote still needs it.
  void Reset() { FNameStarted = FValueStarted = FQuoteOpen = FEqualsSeen = false; }
  void EmitValue() { FEmit(FName, FValuePos, FValue); }
  // Position 0 tells that there is no value, since real positions start at 1.
  void EmitBare() { FEmit(FName, 0, std::string()); }

  int64_t FBasePos;
  TEmit FEmit;
  std::string FName;
  std::string FValue;
  int64_t FValuePos = 0;
  char FQuoteChar = 0;
  bool FNameStarted = false;
  bool FValueStarted = false;
  bool FQuoteOpen = false;
  bool FEqualsSeen = false;
  bool FPending = false;  // a blank followed a started name
};

}  // namespace

void TwkHtmlParser::ParseAttributes(TwkHtmlTag* Tag, const std::string& AttrText, int64_t BasePos) {
  // The words and quoted identifiers of a doctype are not attributes, so none are read from it.
  if (AttrText.empty() || SameTagName(Tag->GetTagName(), "!doctype")) return;
  TAttributeReader Reader(BasePos,
                          [this, Tag](const std::string& Name, int64_t Pos, const std::string& Value) {
                            DoParseAttribute(Tag, Tag->AddAttribute(Name, Value, Pos));
                          });
  Reader.Read(AttrText);
}

void TwkHtmlParser::FillPageTexts() {
  TwkHtmlTag* Title = FAllTags.FindTag("title");
  TwkHtmlTag* Next = Title != nullptr ? Title->GetFollowing() : nullptr;
  // Only the element directly after the title is looked at; one of another kind there leaves
  // FPageTitle empty.
  if (Next != nullptr && Next->IsTextElement()) FPageTitle = Next->GetContent();
  // The flags let the first meta tag of each name win even when its content is empty, which the
  // strings alone could not show.
  bool HaveAuthor = false, HaveDescription = false, HaveKeywords = false;
  for (TwkHtmlTag* Meta : FMetaList) {
    const std::string Name = Meta->AttributeValue("name");
    if (!HaveAuthor && SameText(Name, "author")) {
      HaveAuthor = true;
      FPageAuthor = Meta->AttributeValue("content");
    } else if (!HaveDescription && SameText(Name, "description")) {
      HaveDescription = true;
      FPageDescription = Meta->AttributeValue("content");
    } else if (!HaveKeywords && SameText(Name, "keywords")) {
      HaveKeywords = true;
      FPageKeywords = Meta->AttributeValue("content");
    }
  }
}

// ---------------------------------------------------------------------------------
// Event raisers

void TwkHtmlParser::DoParseTag(TwkHtmlTag* ATag) {
  // An exception from a handler leaves through TScanner::Run and Parse, which drops the stacks on
  // the way.
  if (OnParseTag) OnParseTag(this, ATag);
}

// Raised while the tag is still being read, so its later attributes are not there yet; DoParseTag
// follows the last one.
void TwkHtmlParser::DoParseAttribute(TwkHtmlTag* ATag, TwkHtmlAttribute* Attribute) {
  if (OnParseAttribute) OnParseAttribute(this, ATag, Attribute);
}

void TwkHtmlParser::DoParseForm(TwkHtmlForm* AForm) {
  if (OnParseForm) OnParseForm(this, AForm);
}

void TwkHtmlParser::DoParseLink(TwkHtmlLink* ALink) {
  if (OnParseLink) OnParseLink(this, ALink);
}

void TwkHtmlParser::DoParseFrame(TwkHtmlFrame* AFrame) {
  if (OnParseFrame) OnParseFrame(this, AFrame);
}

void TwkHtmlParser::DoParseImage(TwkHtmlImage* AImage) {
  if (OnParseImage) OnParseImage(this, AImage);
}

void TwkHtmlParser::DoParseFormControl(TwkHtmlForm* AForm, TwkHtmlTag* AControl) {
  if (OnParseFormControl) OnParseFormControl(this, AForm, AControl);
}

void TwkHtmlParser::DoParseTable(TwkHtmlTable* ATable) {
  if (OnParseTable) OnParseTable(this, ATable);
}

void TwkHtmlParser::DoParseTableRow(TwkHtmlTable* ATable, TwkHtmlTableRow* ARow) {
  if (OnParseTableRow) OnParseTableRow(this, ATable, ARow);
}

void TwkHtmlParser::DoParseTableCell(TwkHtmlTable* ATable, TwkHtmlTableRow* ARow, TwkHtmlTableCell* ACell) {
  if (OnParseTableCell) OnParseTableCell(this, ATable, ARow, ACell);
}

// Raised after DoParseTag for the same element, which by then is already part of the cell's
// content.
void TwkHtmlParser::DoParseTableCellTag(TwkHtmlTable* ATable, TwkHtmlTableRow* ARow, TwkHtmlTableCell* ACell,
                                        TwkHtmlTag* ATag) {
  if (OnParseTableCellTag) OnParseTableCellTag(this, ATable, ARow, ACell, ATag);
}

void TwkHtmlParser::DoParseMetaTag(TwkHtmlMetaTag* ATag) {
  if (OnParseMetaTag) OnParseMetaTag(this, ATag);
}
