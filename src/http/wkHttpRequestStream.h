// The body of an HTTP request as one read-only stream: its delimiters and its items'
// data are parts read one after the other.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/wkClassesStreams.h"

class TwkHttpRequestStream : public TStream {
 public:
  TwkHttpRequestStream() = default;
  TwkHttpRequestStream(const TwkHttpRequestStream&) = delete;
  TwkHttpRequestStream& operator=(const TwkHttpRequestStream&) = delete;

  // Appends a part (owned from now on). Its size is taken now, once: the body's
  // length is known without reading it, and a part that grows later is read only
  // up to that size, so the body never exceeds the Content-Length sent for it.
  void AddStream(std::unique_ptr<TStream> Stream);
  // Appends bytes held in memory.
  void AddBytes(const std::string& Bytes);
  int PartCount() const { return static_cast<int>(FParts.size()); }

  // A part that delivers less than its size ends the body there (a short body is
  // reported, never one with the later parts shifted into the gap).
  int64_t Read(void* Buffer, int64_t Count) override;
  // Read-only: writes move nothing.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  // The size is the sum of the parts; it cannot be set.
  void SetSize(int64_t NewSize) override;

 private:
  struct TPart {
    std::unique_ptr<TStream> Stream;
    int64_t Start;
    int64_t Size;
  };
  std::vector<TPart> FParts;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};
