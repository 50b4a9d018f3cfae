// A self-managing byte block. Its contents are not initialised.
#pragma once
#include <cstdint>

class TwkBinaryData {
 public:
  TwkBinaryData() = default;
  explicit TwkBinaryData(int64_t Size);
  virtual ~TwkBinaryData();
  TwkBinaryData(const TwkBinaryData&) = delete;
  TwkBinaryData& operator=(const TwkBinaryData&) = delete;

  // Clear, then a block of Size bytes (none when Size <= 0).
  void Allocate(int64_t Size);
  void Clear();
  uint8_t* GetData() const { return FData; }
  int64_t GetDataSize() const { return FDataSize; }

 protected:
  // Overridable block management (base: the general memory manager). C++ calls no
  // override from a base constructor or destructor: a subclass with its own
  // allocator allocates in its own constructor and calls Clear in its destructor.
  virtual void FreeData(uint8_t* Data);
  virtual uint8_t* AllocateData(int64_t Size);

 private:
  uint8_t* FData = nullptr;
  int64_t FDataSize = 0;
};
