// Parsing speed of the HTML parser on pages of 1, 2, 5 and 10 MiB: a page written
// like a real catalogue (nested tables, forms, image links, comments, unclosed tags)
// and shapes that would be quadratic in a careless scanner. Equal MiB/s across the
// sizes shows that the cost is linear in the page length.
//   bench_html [MiB...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "html/wkHtmlParser.h"

namespace {

const int64_t MiB = 1024 * 1024;

std::string Catalogue(int64_t Size) {
  std::string Page =
      "<!DOCTYPE html>\n<html><head><title>Catalogue</title>\n"
      "<meta name=\"author\" content=\"Shop\"><meta name=\"keywords\" content=\"a, b\"></head>\n<body>\n"
      "<table id=layout width=\"100%\"><tr><td>\n";
  for (int64_t I = 0; static_cast<int64_t>(Page.size()) < Size; ++I) {
    const std::string N = std::to_string(I);
    Page += "<!--- item " + N + " --->\n<table class=\"item\" border=0>\n<tr><th>Item<th>Price\n<tr><td>";
    Page += "<a href=\"/p/" + N + "?ref=list&amp;page=2\"><img src=\"/img/" + N + ".jpg\" alt='Item " + N +
            "' width=80 height=60></a>";
    Page += "<td>" + N + ".99 &euro;\n";
    Page +=
        "<tr><td colspan=2><p>A fine thing, number " + N + ", with <b>bold</b> words and <i>more</i> words";
    Page += "<form action=\"/cart\" method=post><input type=hidden name=id value=" + N +
            "><select name=qty><option>1</option><option>2</option></select>"
            "<input type=submit value=\"Add to cart\"></form>\n</table>\n";
  }
  Page += "</td></tr></table></body></html>\n";
  return Page;
}

std::string Repeat(const std::string& Head, const std::string& Unit, const std::string& Tail, int64_t Size) {
  std::string Page = Head;
  Page.reserve(static_cast<size_t>(Size) + Unit.size() + Tail.size());
  while (static_cast<int64_t>(Page.size() + Tail.size()) < Size) Page += Unit;
  return Page + Tail;
}

// Half the page opens elements that are never closed, the other half are form
// controls, each of which looks for its form above all of them.
std::string DeepForm(int64_t Size) {
  std::string Page = "<form>";
  while (static_cast<int64_t>(Page.size()) < Size / 2) Page += "<div>";
  while (static_cast<int64_t>(Page.size()) < Size) Page += "<input>";
  return Page;
}

struct TShape {
  const char* Name;
  std::function<std::string(int64_t)> Make;
  TwkHtmlParseMethod Method;
  bool Closing;
};

double Seconds(const std::function<void()>& Work) {
  const auto T0 = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> Sizes;
  for (int I = 1; I < argc; ++I) Sizes.push_back(std::atoll(argv[I]));
  if (Sizes.empty()) Sizes = {1, 2, 5, 10};
  const TShape Shapes[] = {
      {"catalogue, tags only", Catalogue, pmTagsOnly, false},
      {"catalogue, all + closing", Catalogue, pmAll, true},
      {"deep unclosed + controls", DeepForm, pmTagsOnly, false},
      {"nested tables", [](int64_t S) { return Repeat("", "<table><tr><td><a href=x>", "", S); }, pmTagsOnly,
       false},
      {"one unclosed tag", [](int64_t S) { return Repeat("<p ", "a=\"b\" ", "", S); }, pmAll, false},
      {"one link's text", [](int64_t S) { return Repeat("<a href=x>", "word ", "</a>", S); }, pmTagsOnly,
       false},
      {"open comment", [](int64_t S) { return Repeat("<!--", "<!- -- <a> -", "", S); }, pmAll, true},
  };
  std::printf("%-26s %6s %10s %10s %9s\n", "page", "MiB", "elements", "seconds", "MiB/s");
  for (const TShape& Shape : Shapes) {
    for (int64_t Size : Sizes) {
      const std::string Page = Shape.Make(Size * MiB);
      TwkHtmlParser Parser;
      Parser.SetParseMethod(Shape.Method);
      Parser.SetIncludeClosingTags(Shape.Closing);
      double Best = 1e9;
      for (int Run = 0; Run < 3; ++Run) {
        Parser.Clear();  // freeing the last result is not part of the parse
        Best = std::min(Best, Seconds([&] { Parser.Parse(Page); }));
      }
      const double Mib = static_cast<double>(Page.size()) / MiB;
      std::printf("%-26s %6.1f %10d %10.4f %9.1f\n", Shape.Name, Mib, Parser.GetAllTags().Count(), Best,
                  Mib / Best);
    }
  }
  return 0;
}
