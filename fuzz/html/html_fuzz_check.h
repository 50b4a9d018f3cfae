// Parses one input with every parse method and checks what must hold for any input:
// the element list is linked in order, parents come before their children, positions
// lie inside the text, attributes belong to their element, form controls sit below
// their form, and the side lists only hold listed elements. Shared by the fuzz target
// and the test that replays its corpus.
#pragma once
#include <string>
#include <unordered_map>

#include "html/wkHtmlParser.h"

namespace wkfuzz {

inline std::string CheckOneParse(TwkHtmlParser& P, const std::string& Text) {
  P.Parse(Text);
  const TwkHtmlTagList& All = P.GetAllTags();
  const int64_t Size = static_cast<int64_t>(Text.size());
  std::unordered_map<const TwkHtmlTag*, int> Index;
  for (int I = 0; I < All.Count(); ++I) {
    TwkHtmlTag* T = All[I];
    Index[T] = I;
    if (T->GetFollowing() != (I + 1 < All.Count() ? All[I + 1] : nullptr))
      return "Following breaks the order";
    if (T->GetSourcePos() < 1 || T->GetSourcePos() > Size + 1) return "element position outside the text";
    if (T->GetOwnerParser() != &P) return "element of another parser";
    TwkHtmlTag* Parent = T->GetParentTag();
    if (Parent != nullptr && (Index.count(Parent) == 0 || Index[Parent] >= I))
      return "parent not read before";
    for (int A = 0; A < T->AttributeCount(); ++A) {
      TwkHtmlAttribute* Attr = T->GetAttribute(A);
      if (Attr->GetOwnerTag() != T) return "attribute of another element";
      if (Attr->GetValuePos() < 0 || Attr->GetValuePos() > Size) return "value position outside the text";
      if ((Attr->GetValuePos() == 0) != Attr->GetAttrValue().empty()) return "value position without value";
    }
    if (T->IsTextElement() && (T->GetContent().empty() || !T->GetTagName().empty())) return "bad text run";
  }
  auto Listed = [&](const TwkHtmlTagList& L) {
    for (TwkHtmlTag* T : L)
      if (Index.count(T) == 0 || T->IsEndTag()) return false;
    return true;
  };
  if (!Listed(P.GetFormList()) || !Listed(P.GetLinkList()) || !Listed(P.GetImageList()) ||
      !Listed(P.GetTableList()) || !Listed(P.GetFrameList()) || !Listed(P.GetMetaList()))
    return "side list holds an unlisted element";
  for (TwkHtmlForm* Form : P.GetFormList()) {
    for (TwkHtmlTag* Control : Form->GetFormControls()) {
      TwkHtmlTag* Up = Control->GetParentTag();
      while (Up != nullptr && Up != Form) Up = Up->GetParentTag();
      if (Up == nullptr) return "form control outside its form";
    }
  }
  for (TwkHtmlTable* Table : P.GetTableList())
    for (int R = 0; R < Table->GetTableRows().Count(); ++R)
      if (Index.count(Table->GetTableRows()[R]) == 0) return "row not listed";
  if (P.GetOpenTables() != nullptr) return "open tables left after the parse";
  return std::string();
}

// The comment markers against the plain reading of their rule: a marker completes
// when the characters read so far, in lower case, end with it.
inline std::string CheckMarkers(const std::string& Text) {
  const std::string Start = "<!--", End = "-->";
  TwkTagLexemChecker Checker;
  Checker.AddMarkers(Start, End);
  std::string Read;
  for (char C : Text) {
    const char L = C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
    Read += L;
    auto EndsWith = [&](const std::string& M) {
      return Read.size() >= M.size() && Read.compare(Read.size() - M.size(), M.size(), M) == 0;
    };
    const TwkLexemMatch Want = EndsWith(End) ? lmEnd : (EndsWith(Start) ? lmStart : lmNone);
    if (Checker.Check(L) != Want) return "marker check differs at offset " + std::to_string(Read.size() - 1);
  }
  return std::string();
}

inline std::string CheckHtmlParse(const std::string& Text) {
  if (std::string Error = CheckMarkers(Text); !Error.empty()) return Error;
  struct {
    TwkHtmlParseMethod Method;
    bool Closing;
  } Modes[] = {{pmAll, true}, {pmTagsOnly, false}, {pmTextOnly, true}};
  TwkHtmlParser P;
  for (const auto& M : Modes) {
    P.SetParseMethod(M.Method);
    P.SetIncludeClosingTags(M.Closing);
    std::string Error = CheckOneParse(P, Text);
    if (!Error.empty()) return Error;
  }
  return std::string();
}

}  // namespace wkfuzz
