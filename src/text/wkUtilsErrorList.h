// The errors of one transfer, in the order they were reported.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TwkErrorList {
 public:
  struct TEntry {
    std::string Message;
    int32_t Code = 0;
  };
  void Add(const std::string& Message, int32_t Code) { FItems.push_back({Message, Code}); }
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TEntry& GetItem(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  // Every message in order, each followed by CR LF.
  std::string GetText() const;

 private:
  std::vector<TEntry> FItems;
};
