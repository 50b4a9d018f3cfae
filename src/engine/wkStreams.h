// Streams of the transfer engine: the local file that ranged downloads write into,
// a read-only sequence of streams read as one, and a stream that only counts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "framework/wkClassesStreams.h"

class EwkStreamError : public Exception {
 public:
  using Exception::Exception;
};

extern const char* const SFileCreateError;         // "FileCreate error: "
extern const char* const SFileOpenError;           // "FileOpen error: "
extern const char* const SCreateFileMappingError;  // "CreateFileMapping error: "
extern const char* const SMapViewOfFileError;      // "MapViewOfFile error: "

// The local file of a ranged download, created or opened at its final size. Several
// workers write their blocks at any offset (each under the item's lock, since the
// stream keeps one position). Every read and write is checked against the mapped
// size, Size at creation: like a view of a file mapping, nothing can land beyond it.
// The bytes move with positioned reads and writes rather than through a memory
// map: that measured as fast, and it keeps the file's pages out of the process's
// resident memory.
class TwkFileMappingStream : public TStream {
 public:
  // Mode fmCreate (or every bit set) creates or empties the file; any other mode
  // opens it. The file is lengthened to Size when shorter.
  TwkFileMappingStream(const std::string& FileName, int64_t Size, uint16_t Mode);
  ~TwkFileMappingStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  // Changes the stream's size only; the file and its mapped size stay.
  void SetSize(int64_t NewSize) override;

  const std::string& GetFileName() const { return FFileName; }
  // Flushes the written data to the disk (raises EwkStreamError on failure).
  void Flush();

  // The granularity at which views would be mapped (the page size).
  static uint32_t AllocationGranularity();

 private:
  // Raises the view error unless [Position, Position + Count) lies in the mapping.
  void CheckView(int64_t Count) const;
  std::string FFileName;
  int FHandle = -1;
  uint16_t FMode = 0;
  int64_t FSize = 0;
  int64_t FMappedSize = 0;
  int64_t FPosition = 0;
};

// Counts what is written to it without keeping it (to size a request body).
class TwkNonPersistentStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t NewSize) override;

 private:
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

// A read-only sequence of owned streams read as one.
class TwkMultiStream : public TStream {
 public:
  ~TwkMultiStream() override;
  // Appends Stream and takes ownership of it.
  void AddStream(TStream* Stream);
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;
  int StreamCount() const { return static_cast<int>(FStreams.size()); }

 private:
  int64_t FPosition = 0;
  std::vector<TStream*> FStreams;
};
