/*
 * Holds the elements of a parsed page and files each one where later look-ups expect it. A new
 * element takes its enclosing form from its parent. Register then puts it into the parser's side
 * lists, and Announce raises its event through the parser's DoParse methods. Rows and cells find
 * their place through the parser's innermost open table, so they depend on the table, then the
 * row, having been registered before them. Side lists hold bare pointers, and only a list marked
 * as owning deletes its elements.
 */
#include "html/wkHtmlParserTags.h"

#include "html/wkHtmlParser.h"

// ---------------------------------------------------------------------------------
// TwkHtmlAttribute

TwkHtmlAttribute::TwkHtmlAttribute(std::string Name, std::string Value, int64_t ValuePos, TwkHtmlTag* Owner)
    : FAttrValue(std::move(Value)), FAttrName(std::move(Name)), FOwnerTag(Owner), FValuePos(ValuePos) {}

// ---------------------------------------------------------------------------------
// TwkHtmlTagList

TwkHtmlTagList::~TwkHtmlTagList() { Clear(); }

TwkHtmlTag* TwkHtmlTagList::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  return FItems[static_cast<size_t>(Index)];
}

void TwkHtmlTagList::Add(TwkHtmlTag* Tag) { FItems.push_back(Tag); }

void TwkHtmlTagList::Clear() {
  // The items are moved out first, so the list is already empty while the element destructors run.
  // Ownership is read at this moment, so a SetOwning call made before Clear decides whether the
  // elements are freed.
  std::vector<TwkHtmlTag*> Items;
  Items.swap(FItems);
  FHint.store(0, std::memory_order_relaxed);
  if (FOwning)
    for (TwkHtmlTag* Tag : Items) delete Tag;
}

int TwkHtmlTagList::IndexOf(const TwkHtmlTag* Tag) const {
  if (Tag == nullptr) return -1;
  const size_t N = FItems.size();
  size_t Hint = FHint.load(std::memory_order_relaxed);
  // The hint is only a guess: a slot counts only if it holds Tag, so a stale hint costs time but
  // never gives a wrong index. That is also why relaxed ordering is enough. After a hit at 5,
  // slots 5 and 6 are tried, which covers asking for the same element again or for the next one.
  for (size_t I = Hint; I < N && I <= Hint + 1; ++I)
    if (FItems[I] == Tag) {
      FHint.store(I, std::memory_order_relaxed);
      return static_cast<int>(I);
    }
  for (size_t I = 0; I < N; ++I)
    if (FItems[I] == Tag) {
      FHint.store(I, std::memory_order_relaxed);
      return static_cast<int>(I);
    }
  return -1;
}

int TwkHtmlTagList::StartIndex(const TwkHtmlTag* StartAt) const {
  int Index = IndexOf(StartAt);
  // A null or unlisted start means the whole list. GetFollowing of the last element is null, so a
  // loop that passes it on must stop there itself or the search begins again at 0.
  return Index < 0 ? 0 : Index;
}

TwkHtmlTag* TwkHtmlTagList::FindTag(const std::string& Name, const TwkHtmlTag* StartAt) const {
  for (size_t I = static_cast<size_t>(StartIndex(StartAt)); I < FItems.size(); ++I)
    if (SameText(FItems[I]->GetTagName(), Name)) {
      // Leaves the hint on the hit, so a next search starting at this element or the one after it
      // needs no full scan.
      FHint.store(I, std::memory_order_relaxed);
      return FItems[I];
    }
  return nullptr;
}

TwkHtmlTag* TwkHtmlTagList::FindTagWithAttribute(const std::string& Name, const std::string& AttrName,
                                                 const TwkHtmlTag* StartAt,
                                                 const std::string& AttrValue) const {
  for (size_t I = static_cast<size_t>(StartIndex(StartAt)); I < FItems.size(); ++I) {
    TwkHtmlTag* Tag = FItems[I];
    if (!SameText(Tag->GetTagName(), Name)) continue;
    // Only the first attribute of that name is looked at; a repeated one further on cannot match.
    // A missing attribute never matches, not even an empty AttrValue, while one present with an
    // empty value does.
    TwkHtmlAttribute* Attr = Tag->AttributeByName(AttrName);
    if (Attr != nullptr && SameText(Attr->GetAttrValue(), AttrValue)) {
      FHint.store(I, std::memory_order_relaxed);
      return Tag;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------
// TwkHtmlTagStack

TwkHtmlTag* TwkHtmlTagStack::Pop() {
  if (FItems.empty()) return nullptr;
  TwkHtmlTag* Tag = FItems.back();
  FItems.pop_back();
  return Tag;
}

// ---------------------------------------------------------------------------------
// TwkHtmlTag

static TwkHtmlForm* FormForChildrenOf(TwkHtmlTag* Parent) {
  if (Parent == nullptr) return nullptr;
  if (auto* Form = dynamic_cast<TwkHtmlForm*>(Parent)) return Form;
  return Parent->GetEnclosingForm();
}

TwkHtmlTag::TwkHtmlTag(const std::string& Name, const std::string& Source, TwkHtmlTag* Parent,
                       TwkHtmlParser* Parser)
    : FTagName(Name),
      FParentTag(Parent),
      FContent(Source),
      FOwnerParser(Parser),
      FSourceText(Source),
      FEnclosingForm(FormForChildrenOf(Parent)) {}

TwkHtmlTag::~TwkHtmlTag() = default;

TwkHtmlAttribute* TwkHtmlTag::GetAttribute(int Index) const {
  if (Index < 0 || Index >= AttributeCount())
    throw EListError(Format("List index out of bounds (%d)", Index));
  return FAttributeList[static_cast<size_t>(Index)].get();
}

TwkHtmlAttribute* TwkHtmlTag::AttributeByName(const std::string& Name) const {
  for (const auto& Attr : FAttributeList)
    if (SameText(Attr->GetAttrName(), Name)) return Attr.get();
  return nullptr;
}

std::string TwkHtmlTag::AttributeValue(const std::string& Name) const {
  TwkHtmlAttribute* Attr = AttributeByName(Name);
  // Empty stands for both a missing attribute and an empty value; use AttributeByName to tell them
  // apart.
  return Attr != nullptr ? Attr->GetAttrValue() : std::string();
}

TwkHtmlAttribute* TwkHtmlTag::AddAttribute(const std::string& Name, const std::string& Value,
                                           int64_t ValuePos) {
  // Repeated names are kept, though look-ups by name return the first. Attributes are held by
  // pointer, so the returned one stays valid as more are added, until ClearAttributes or the end
  // of the element.
  FAttributeList.push_back(std::make_unique<TwkHtmlAttribute>(Name, Value, ValuePos, this));
  return FAttributeList.back().get();
}

void TwkHtmlTag::ClearAttributes() { FAttributeList.clear(); }

void TwkHtmlTag::Register() {}

static bool IsFormControlName(const std::string& Name) {
  return SameTagName(Name, "input") || SameTagName(Name, "select") || SameTagName(Name, "textarea");
}

void TwkHtmlTag::Announce() {
  // A control outside any form joins no list and raises no form control event.
  if (FOwnerParser == nullptr || FEnclosingForm == nullptr || !IsFormControlName(FTagName)) return;
  // Added before the event, so the handler already finds the control in its form. Nothing checks
  // for duplicates: a second Announce would list it twice.
  FEnclosingForm->GetFormControls().Add(this);
  FOwnerParser->DoParseFormControl(FEnclosingForm, this);
}

// ---------------------------------------------------------------------------------
// The typed elements: each joins its side list and raises its own event. An element
// made outside a parse (no parser, or no open-table stack) joins nothing.

void TwkHtmlForm::Register() {
  // The parser's lists are private and reached by friendship, which is not inherited, so a new
  // element class that touches them needs its own friend line in TwkHtmlParser.
  if (TwkHtmlParser* P = GetOwnerParser()) P->FFormList.Add(this);
}

void TwkHtmlForm::Announce() {
  TwkHtmlTag::Announce();
  if (TwkHtmlParser* P = GetOwnerParser()) P->DoParseForm(this);
}

void TwkHtmlLink::Register() {
  if (TwkHtmlParser* P = GetOwnerParser()) {
    P->FLinkList.Add(this);
    // There is one active link, not a stack: a link opened inside another replaces it.
    P->FActiveLink = this;
  }
}

void TwkHtmlLink::Announce() {
  TwkHtmlTag::Announce();
  if (TwkHtmlParser* P = GetOwnerParser()) P->DoParseLink(this);
}

void TwkHtmlFrame::Register() {
  if (TwkHtmlParser* P = GetOwnerParser()) P->FFrameList.Add(this);
}

void TwkHtmlFrame::Announce() {
  TwkHtmlTag::Announce();
  if (TwkHtmlParser* P = GetOwnerParser()) P->DoParseFrame(this);
}

void TwkHtmlImage::Register() {
  if (TwkHtmlParser* P = GetOwnerParser()) P->FImageList.Add(this);
}

void TwkHtmlImage::Announce() {
  TwkHtmlTag::Announce();
  if (TwkHtmlParser* P = GetOwnerParser()) P->DoParseImage(this);
}

void TwkHtmlTable::Register() {
  TwkHtmlParser* P = GetOwnerParser();
  if (P == nullptr) return;
  P->FTableList.Add(this);
  // From here on the table is on top of the open tables, ahead of any table around it.
  if (P->FOpenTables) P->FOpenTables->Push(this);
}

void TwkHtmlTable::Announce() {
  TwkHtmlTag::Announce();
  if (TwkHtmlParser* P = GetOwnerParser()) P->DoParseTable(this);
}

void TwkHtmlTableRow::Register() {
  TwkHtmlParser* P = GetOwnerParser();
  if (TwkHtmlTable* Table = P != nullptr ? P->InnermostTable() : nullptr) Table->GetTableRows().Add(this);
}

void TwkHtmlTableRow::Announce() {
  TwkHtmlTag::Announce();
  TwkHtmlParser* P = GetOwnerParser();
  // The table is looked up again instead of remembered, so the open tables must not change between
  // Register and Announce, or the event would name a different table.
  if (TwkHtmlTable* Table = P != nullptr ? P->InnermostTable() : nullptr) P->DoParseTableRow(Table, this);
}

void TwkHtmlTableCell::Register() {
  TwkHtmlParser* P = GetOwnerParser();
  TwkHtmlTable* Table = P != nullptr ? P->InnermostTable() : nullptr;
  if (Table == nullptr) return;
  // A cell goes to the latest row of the innermost table. If that table has no row yet, the cell
  // joins none; it does not fall back to a row of an outer table.
  if (TwkHtmlTableRow* Row = Table->GetTableRows().Last()) Row->GetRowCells().Add(this);
}

void TwkHtmlTableCell::Announce() {
  TwkHtmlTag::Announce();
  TwkHtmlParser* P = GetOwnerParser();
  TwkHtmlTable* Table = P != nullptr ? P->InnermostTable() : nullptr;
  if (Table == nullptr) return;
  // Without a row there is no cell event either, so handlers always receive a table and a row.
  if (TwkHtmlTableRow* Row = Table->GetTableRows().Last()) P->DoParseTableCell(Table, Row, this);
}

void TwkHtmlMetaTag::Register() {
  if (TwkHtmlParser* P = GetOwnerParser()) P->FMetaList.Add(this);
}

void TwkHtmlMetaTag::Announce() {
  TwkHtmlTag::Announce();
  if (TwkHtmlParser* P = GetOwnerParser()) P->DoParseMetaTag(this);
}
