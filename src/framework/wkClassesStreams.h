// The framework's streams: the abstract stream with 64-bit positions and sizes, a
// memory stream, a string stream and a file stream over a POSIX descriptor.
#pragma once
#include <cstdint>
#include <string>

#include "framework/wkSysUtils.h"

// A fixed underlying type, so that any int passed as an origin is a value of the
// type; each stream says what one outside the three means.
enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Open modes of TFileStream (share flags are accepted and ignored on this platform).
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

class TStream : public TObject {
 public:
  // Largest piece CopyFrom moves at once.
  static constexpr int64_t MaxBufSize = 61440;

  // Read/Write move up to Count bytes and return how many moved.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize);
  // Writes what has been written so far through to the storage under the stream,
  // so that it survives a crash; nothing to do for a stream in memory. Raises
  // when the storage reports a failure.
  virtual void Flush() {}

  // Move exactly Count bytes or raise EReadError / EWriteError.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position; Count 0 copies all of Source from
  // position 0. Returns the number of bytes copied.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// The position that Offset from Origin names in a stream at Position holding Size
// bytes, unchecked: each stream decides whether it clamps it, refuses it or takes
// it. A sum past the 64-bit range gives the nearest end of that range; an unknown
// origin gives Position.
int64_t SeekTarget(int64_t Position, int64_t Size, int64_t Offset, TSeekOrigin Origin);

// A stream over a block of memory owned by someone else (or by a subclass).
class TCustomMemoryStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  void* Memory() const { return FMemory; }
  void SaveToStream(TStream& Stream);
  void SaveToFile(const std::string& FileName);

 protected:
  void SetPointer(void* Ptr, int64_t Size);
  void* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// A growable stream in memory.
class TMemoryStream : public TCustomMemoryStream {
 public:
  ~TMemoryStream() override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  void SetSize(int64_t NewSize) override;
  void Clear();
  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);

 private:
  void SetCapacity(int64_t NewCapacity);
  int64_t FCapacity = 0;
};

// A stream whose contents are a std::string.
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string Data = std::string()) : FData(std::move(Data)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t NewSize) override;
  const std::string& DataString() const { return FData; }

 private:
  std::string FData;
  int64_t FPosition = 0;
};

// A stream over an open file descriptor, which it does not own.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int Handle) : FHandle(Handle) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  // The file's data (not all of its metadata) to the disk; a descriptor that cannot
  // be synchronised (a pipe, a device such as /dev/null) has nothing to flush.
  void Flush() override;
  int GetHandle() const { return FHandle; }

 protected:
  int FHandle = -1;
};

// A stream over a named file; fmCreate creates or truncates it. Raises
// EFCreateError / EFOpenError naming the file and the system's reason.
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& FileName, uint16_t Mode);
  ~TFileStream() override;
  const std::string& GetFileName() const { return FFileName; }

 private:
  std::string FFileName;
};
