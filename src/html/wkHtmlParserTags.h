// The elements an HTML page is read into: attributes, plain elements and the typed
// elements (forms, links, frames, images, tables, rows, cells, meta tags), the
// element lists that hold them and the stack used to track nesting.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/wkSysUtils.h"

class TwkHtmlParser;
class TwkHtmlTag;

// Whether Name equals Lower (a lower-case ASCII name) without regard to case. Every
// element is compared with a few fixed names, so this one builds no strings.
inline bool SameTagName(const std::string& Name, const char* Lower) {
  size_t I = 0;
  for (; I < Name.size(); ++I) {
    char C = Name[I];
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    if (Lower[I] == 0 || C != Lower[I]) return false;
  }
  return Lower[I] == 0;
}
class TwkHtmlForm;

// One attribute of an element as written: name and value keep their case, the value
// keeps every character between its quotes (character references included).
class TwkHtmlAttribute : public TObject {
 public:
  TwkHtmlAttribute(std::string Name, std::string Value, int64_t ValuePos, TwkHtmlTag* Owner);

  const std::string& GetAttrValue() const { return FAttrValue; }
  void SetAttrValue(const std::string& Value) { FAttrValue = Value; }
  const std::string& GetAttrName() const { return FAttrName; }
  TwkHtmlTag* GetOwnerTag() const { return FOwnerTag; }
  // 1-based position of the value's first character in the parsed text; 0 for an
  // attribute without a value or with an empty quoted value.
  int64_t GetValuePos() const { return FValuePos; }

 private:
  std::string FAttrValue;
  std::string FAttrName;
  TwkHtmlTag* FOwnerTag;
  int64_t FValuePos;
};

// An ordered list of elements. An owning list frees its elements when cleared or
// destroyed; the side lists of a parse only point into the parser's owning list.
class TwkHtmlTagList : public TObject {
 public:
  explicit TwkHtmlTagList(bool Owning = false) : FOwning(Owning) {}
  ~TwkHtmlTagList() override;
  TwkHtmlTagList(const TwkHtmlTagList&) = delete;
  TwkHtmlTagList& operator=(const TwkHtmlTagList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError for an index outside the list.
  TwkHtmlTag* GetItem(int Index) const;
  TwkHtmlTag* operator[](int Index) const { return GetItem(Index); }
  void Add(TwkHtmlTag* Tag);
  void Clear();
  TwkHtmlTag* Last() const { return FItems.empty() ? nullptr : FItems.back(); }
  int IndexOf(const TwkHtmlTag* Tag) const;
  // The first element, from StartAt on (StartAt included; from the start when StartAt
  // is null or not listed), whose TagName equals Name without regard to case.
  TwkHtmlTag* FindTag(const std::string& Name, const TwkHtmlTag* StartAt = nullptr) const;
  // The same search, further requiring attribute AttrName with the value AttrValue
  // (both compared without regard to case).
  TwkHtmlTag* FindTagWithAttribute(const std::string& Name, const std::string& AttrName,
                                   const TwkHtmlTag* StartAt, const std::string& AttrValue) const;

  bool GetOwning() const { return FOwning; }
  void SetOwning(bool Value) { FOwning = Value; }

  std::vector<TwkHtmlTag*>::const_iterator begin() const { return FItems.begin(); }
  std::vector<TwkHtmlTag*>::const_iterator end() const { return FItems.end(); }

 private:
  int StartIndex(const TwkHtmlTag* StartAt) const;
  std::vector<TwkHtmlTag*> FItems;
  bool FOwning;
  // Where the last look-up ended: walking a list with FindTag(.., Found->GetFollowing())
  // then finds StartAt at once instead of searching from the start each time.
  mutable std::atomic<size_t> FHint{0};
};

// A list typed to one element class; only elements of that class are added to it.
template <class T>
class TwkHtmlTypedTagList : public TwkHtmlTagList {
 public:
  T* GetItem(int Index) const { return static_cast<T*>(TwkHtmlTagList::GetItem(Index)); }
  T* operator[](int Index) const { return GetItem(Index); }
  T* Last() const { return static_cast<T*>(TwkHtmlTagList::Last()); }
  void Add(T* Tag) { TwkHtmlTagList::Add(Tag); }

  // Range-for over the list yields its own element class.
  class Iterator {
   public:
    explicit Iterator(std::vector<TwkHtmlTag*>::const_iterator It) : FIt(It) {}
    T* operator*() const { return static_cast<T*>(*FIt); }
    Iterator& operator++() {
      ++FIt;
      return *this;
    }
    bool operator!=(const Iterator& Other) const { return FIt != Other.FIt; }

   private:
    std::vector<TwkHtmlTag*>::const_iterator FIt;
  };
  Iterator begin() const { return Iterator(TwkHtmlTagList::begin()); }
  Iterator end() const { return Iterator(TwkHtmlTagList::end()); }
};

// A stack of elements: the open elements of a parse, or its open tables.
class TwkHtmlTagStack : public TObject {
 public:
  bool IsEmpty() const { return FItems.empty(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TwkHtmlTag* Top() const { return FItems.empty() ? nullptr : FItems.back(); }
  // Null on an empty stack.
  TwkHtmlTag* Pop();
  void Push(TwkHtmlTag* Tag) { FItems.push_back(Tag); }

 private:
  std::vector<TwkHtmlTag*> FItems;
};

// One element of a page: a tag, a text run, a comment marker or an end tag.
class TwkHtmlTag : public TObject {
 public:
  // Name as TagName; Source as both SourceText and Content.
  TwkHtmlTag(const std::string& Name, const std::string& Source, TwkHtmlTag* Parent, TwkHtmlParser* Parser);
  ~TwkHtmlTag() override;
  TwkHtmlTag(const TwkHtmlTag&) = delete;
  TwkHtmlTag& operator=(const TwkHtmlTag&) = delete;

  int AttributeCount() const { return static_cast<int>(FAttributeList.size()); }
  // Raises EListError for an index outside the list.
  TwkHtmlAttribute* GetAttribute(int Index) const;
  // The first attribute whose name equals Name without regard to case, or null.
  TwkHtmlAttribute* AttributeByName(const std::string& Name) const;
  // Its value, or empty.
  std::string AttributeValue(const std::string& Name) const;
  TwkHtmlAttribute* AddAttribute(const std::string& Name, const std::string& Value, int64_t ValuePos);
  void ClearAttributes();

  const std::string& GetTagName() const { return FTagName; }
  TwkHtmlTag* GetParentTag() const { return FParentTag; }
  const std::string& GetContent() const { return FContent; }
  void SetContent(const std::string& Value) { FContent = Value; }
  bool IsTextElement() const { return FIsTextElement; }
  void SetIsTextElement(bool Value) { FIsTextElement = Value; }
  TwkHtmlParser* GetOwnerParser() const { return FOwnerParser; }
  const std::string& GetSourceText() const { return FSourceText; }
  TwkHtmlTag* GetFollowing() const { return FFollowing; }
  void SetFollowing(TwkHtmlTag* Value) { FFollowing = Value; }
  bool IsEndTag() const { return FIsEndTag; }
  void SetIsEndTag(bool Value) { FIsEndTag = Value; }
  int64_t GetSourcePos() const { return FSourcePos; }
  void SetSourcePos(int64_t Value) { FSourcePos = Value; }
  // The nearest form among the element's parents, or null. Known when the element is
  // made, because parents never change; looking it up by walking the parents for
  // every form control would cost the nesting depth each time.
  TwkHtmlForm* GetEnclosingForm() const { return FEnclosingForm; }

  // Puts the element in its side list of the parser (base: nothing).
  virtual void Register();
  // Raises the element's own event (base: a form control joins its form).
  virtual void Announce();
  // Whether the element joins the content of the current table cell.
  virtual bool IsCellContent() const { return true; }

 private:
  std::vector<std::unique_ptr<TwkHtmlAttribute>> FAttributeList;
  std::string FTagName;
  TwkHtmlTag* FParentTag;
  std::string FContent;
  bool FIsTextElement = false;
  TwkHtmlParser* FOwnerParser;
  std::string FSourceText;
  TwkHtmlTag* FFollowing = nullptr;
  bool FIsEndTag = false;
  int64_t FSourcePos = 0;
  TwkHtmlForm* FEnclosingForm;
};

class TwkHtmlForm : public TwkHtmlTag {
 public:
  using TwkHtmlTag::TwkHtmlTag;
  // The input, select and textarea elements read inside the form.
  TwkHtmlTagList& GetFormControls() { return FFormControls; }
  const TwkHtmlTagList& GetFormControls() const { return FFormControls; }
  void Register() override;
  void Announce() override;

 private:
  TwkHtmlTagList FFormControls;
};

class TwkHtmlLink : public TwkHtmlTag {
 public:
  using TwkHtmlTag::TwkHtmlTag;
  // The elements read while the link was active (its words, its images).
  TwkHtmlTagList& GetLinkContent() { return FLinkContent; }
  const TwkHtmlTagList& GetLinkContent() const { return FLinkContent; }
  void Register() override;
  void Announce() override;

 private:
  TwkHtmlTagList FLinkContent;
};

class TwkHtmlFrame : public TwkHtmlTag {
 public:
  using TwkHtmlTag::TwkHtmlTag;
  void Register() override;
  void Announce() override;
};

class TwkHtmlImage : public TwkHtmlTag {
 public:
  using TwkHtmlTag::TwkHtmlTag;
  void Register() override;
  void Announce() override;
};

class TwkHtmlTableCell : public TwkHtmlTag {
 public:
  using TwkHtmlTag::TwkHtmlTag;
  TwkHtmlTagList& GetCellContent() { return FCellContent; }
  const TwkHtmlTagList& GetCellContent() const { return FCellContent; }
  void Register() override;
  void Announce() override;
  bool IsCellContent() const override { return false; }

 private:
  TwkHtmlTagList FCellContent;
};

class TwkHtmlTableCellList : public TwkHtmlTypedTagList<TwkHtmlTableCell> {};

class TwkHtmlTableRow : public TwkHtmlTag {
 public:
  using TwkHtmlTag::TwkHtmlTag;
  TwkHtmlTableCellList& GetRowCells() { return FRowCells; }
  const TwkHtmlTableCellList& GetRowCells() const { return FRowCells; }
  void Register() override;
  void Announce() override;
  bool IsCellContent() const override { return false; }

 private:
  TwkHtmlTableCellList FRowCells;
};

class TwkHtmlTableRowList : public TwkHtmlTypedTagList<TwkHtmlTableRow> {};

class TwkHtmlTable : public TwkHtmlTag {
 public:
  using TwkHtmlTag::TwkHtmlTag;
  TwkHtmlTableRowList& GetTableRows() { return FTableRows; }
  const TwkHtmlTableRowList& GetTableRows() const { return FTableRows; }
  void Register() override;
  void Announce() override;

 private:
  TwkHtmlTableRowList FTableRows;
};

class TwkHtmlMetaTag : public TwkHtmlTag {
 public:
  using TwkHtmlTag::TwkHtmlTag;
  void Register() override;
  void Announce() override;
};

class TwkHtmlFormList : public TwkHtmlTypedTagList<TwkHtmlForm> {};
class TwkHtmlLinkList : public TwkHtmlTypedTagList<TwkHtmlLink> {};
class TwkHtmlImageList : public TwkHtmlTypedTagList<TwkHtmlImage> {};
class TwkHtmlFrameList : public TwkHtmlTypedTagList<TwkHtmlFrame> {};
class TwkHtmlTableList : public TwkHtmlTypedTagList<TwkHtmlTable> {};
class TwkHtmlMetaTagList : public TwkHtmlTypedTagList<TwkHtmlMetaTag> {};
