// The errors of one transfer, in the order they were reported.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "framework/wkTypes.h"  // TwkErrorKind

class TwkErrorList {
 public:
  struct TEntry {
    std::string Message;
    int32_t Code = 0;
    TwkErrorKind Kind = ekNone;
    // Where the failure happened (a URL without credentials), when it is known.
    std::string Where;
  };
  void Add(const std::string& Message, int32_t Code, TwkErrorKind Kind = ekNone,
           const std::string& Where = std::string()) {
    FItems.push_back({Message, Code, Kind, Where});
  }
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TEntry& GetItem(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  // Every message in order, each followed by CR LF.
  std::string GetText() const;

 private:
  std::vector<TEntry> FItems;
};
