/*
 * Turns the thread's last library error into an EwkCryptError, and gives digest buffers their
 * allocation and wiping. RaiseCryptError takes the code before it empties the queue; the message
 * is then built from the code alone.
 */
#include "crypto/wkCryptUtils.h"

#include <openssl/crypto.h>

#include <new>

#include "crypto/wkCryptAPI.h"

EwkCryptError EwkCryptError::CreateFromCode(const std::string& FunctionName, uint32_t Code) {
  std::string Text = CryptErrorText(Code).substr(0, 256);
  while (!Text.empty() && (static_cast<uint8_t>(Text.back()) <= 32 || Text.back() == '.')) Text.pop_back();
  Text = Trim(Text);
  // For CryptHashData and code 5 this gives "CryptHashData error - 5".
  if (Text.empty()) Text = Format("%s error - %u", FunctionName.c_str(), Code);
  return EwkCryptError(Text, Code);
}

void RaiseCryptError(const std::string& FunctionName) {
  uint32_t Code = GetCryptLastError();
  ClearCryptLastError();
  throw EwkCryptError::CreateFromCode(FunctionName, Code);
}

TwkCryptData::TwkCryptData(int64_t Size) { Allocate(Size); }

// The base destructor would free the block with the base allocator.
TwkCryptData::~TwkCryptData() { Clear(); }

void TwkCryptData::FreeData(uint8_t* Data) {
  if (Data) OPENSSL_clear_free(Data, FBlockSize);
  FBlockSize = 0;
}

uint8_t* TwkCryptData::AllocateData(int64_t Size) {
  auto* Block = static_cast<uint8_t*>(OPENSSL_zalloc(static_cast<size_t>(Size)));
  if (!Block) throw std::bad_alloc();
  // Recorded only after the allocation succeeded; FreeData relies on it to wipe the whole block.
  FBlockSize = static_cast<size_t>(Size);
  return Block;
}
