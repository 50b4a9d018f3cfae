#include "text/wkUtilsBinaryData.h"

#include <cstdlib>
#include <new>

// No override runs in a constructor or a destructor: the base's own block
// management is named so.
TwkBinaryData::TwkBinaryData(int64_t Size) {
  if (Size <= 0) return;
  FData = TwkBinaryData::AllocateData(Size);
  FDataSize = Size;
}

TwkBinaryData::~TwkBinaryData() {
  if (FData) TwkBinaryData::FreeData(FData);
}

void TwkBinaryData::Allocate(int64_t Size) {
  Clear();
  if (Size <= 0) return;
  FData = AllocateData(Size);
  FDataSize = Size;
}

void TwkBinaryData::Clear() {
  if (FData) FreeData(FData);
  FData = nullptr;
  FDataSize = 0;
}

void TwkBinaryData::FreeData(uint8_t* Data) { std::free(Data); }

uint8_t* TwkBinaryData::AllocateData(int64_t Size) {
  void* P = std::malloc(static_cast<size_t>(Size));
  if (!P) throw std::bad_alloc();
  return static_cast<uint8_t*>(P);
}
