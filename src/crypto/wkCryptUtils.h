// The error type of crypto-library failures and the buffer a digest is read into.
#pragma once
#include <cstdint>
#include <string>

#include "framework/wkSysUtils.h"
#include "text/wkUtilsBinaryData.h"

class EwkCryptError : public Exception {
 public:
  EwkCryptError(std::string Message, uint32_t Code) : Exception(std::move(Message)), ErrorCode(Code) {}
  // The library's text for Code, cleaned of trailing blanks, control characters and
  // full stops; "<FunctionName> error - <Code>" when the library has no text.
  static EwkCryptError CreateFromCode(const std::string& FunctionName, uint32_t Code);
  uint32_t ErrorCode;
};

// Raises EwkCryptError for the calling thread's last crypto-library error and
// empties the thread's error queue, so that a stale error never names a later
// failure.
[[noreturn]] void RaiseCryptError(const std::string& FunctionName);

// A digest buffer from the crypto library's allocator, wiped when it is freed.
class TwkCryptData : public TwkBinaryData {
 public:
  explicit TwkCryptData(int64_t Size);
  ~TwkCryptData() override;

 protected:
  void FreeData(uint8_t* Data) override;
  uint8_t* AllocateData(int64_t Size) override;

 private:
  size_t FBlockSize = 0;  // what the wipe on freeing covers
};
