// Streams of the transfer engine: the local file that ranged downloads write into,
// a read-only sequence of streams read as one, and a stream that only counts.
#pragma once
#include <cstdint>
#include <memory>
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

// How a local file is opened, beyond its mode. For a file whose name a server chose:
// ofNew creates it only where no file (nor a link) of that name exists, so that no
// file is ever replaced; ofNoLinks refuses to open it through a symbolic link, so
// that a link planted under that name cannot send the data elsewhere.
enum TwkFileOpenFlag : uint8_t { ofNew = 1, ofNoLinks = 2 };
using TwkFileOpenFlags = uint8_t;

// Opens FileName as TFileStream does with Mode (fmCreate: created, an existing file
// emptied unless Flags has ofNew), and with Flags; returns the descriptor, or -1
// with errno set.
int OpenLocalFile(const std::string& FileName, uint16_t Mode, TwkFileOpenFlags Flags);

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
  // opens it (Flags as for OpenLocalFile). The file is lengthened to Size when
  // shorter.
  TwkFileMappingStream(const std::string& FileName, int64_t Size, uint16_t Mode, TwkFileOpenFlags Flags = 0);
  ~TwkFileMappingStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  // Changes the stream's size only; the file and its mapped size stay.
  void SetSize(int64_t NewSize) override;

  const std::string& GetFileName() const { return FFileName; }
  // Flushes the written data to the disk (raises EwkStreamError on failure).
  void Flush() override;

  // The granularity at which views would be mapped (the page size).
  static uint32_t AllocationGranularity();

 private:
  // Raises the view error unless [Position, Position + Count) lies in the mapping.
  void CheckView(int64_t Count) const;
  std::string FFileName;
  int FHandle = -1;
  int64_t FSize = 0;
  int64_t FMappedSize = 0;
  int64_t FPosition = 0;
};

// A plain file stream (for a resource of unknown size) opened with OpenLocalFile;
// raises EFCreateError or EFOpenError naming the file and the reason.
class TwkLocalFileStream : public THandleStream {
 public:
  TwkLocalFileStream(const std::string& FileName, uint16_t Mode, TwkFileOpenFlags Flags);
  ~TwkLocalFileStream() override;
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
  std::vector<std::unique_ptr<TStream>> FStreams;
};
