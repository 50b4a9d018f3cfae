// Small readers shared by the HTML parser tests.
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "html/wkHtmlParser.h"
#include "../common/wkTestSource.h"

// The tag names of a list, text runs as "#text", end tags as "/name".
inline std::vector<std::string> Names(const TwkHtmlTagList& List) {
  std::vector<std::string> R;
  for (TwkHtmlTag* T : List)
    R.push_back(T->IsTextElement() ? "#text" : (T->IsEndTag() ? "/" : "") + T->GetTagName());
  return R;
}

// One attribute's value for every element of a list.
inline std::vector<std::string> Values(const TwkHtmlTagList& List, const std::string& Attr) {
  std::vector<std::string> R;
  for (TwkHtmlTag* T : List) R.push_back(T->AttributeValue(Attr));
  return R;
}

inline std::string ReadPage(const std::string& Name) {
  std::ifstream In(wk::test::SourceDir() + "/tests/html/pages/" + Name, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}
