/*
 * Moves bytes between memory, strings and POSIX descriptors behind one stream interface. A
 * concrete stream supplies Read, Write and Seek, which may move less than asked; ReadBuffer and
 * WriteBuffer repeat them until the count is met or raise, and CopyFrom and the load and save
 * methods are built on those two. Memory and string streams keep their own position and work it
 * out with SeekTarget, while a file stream leaves the position to the descriptor.
 */
#include "framework/wkClassesStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

// ---- TStream -----------------------------------------------------------------

int64_t SeekTarget(int64_t Position, int64_t Size, int64_t Offset, TSeekOrigin Origin) {
  int64_t Base = 0;
  switch (Origin) {
    case soBeginning:
      return Offset;
    case soCurrent:
      Base = Position;
      break;
    case soEnd:
      Base = Size;
      break;
    default:
      return Position;
  }
  int64_t Target = 0;
  // A sum overflows only when both terms have the same sign, so the sign of Offset tells which end
  // was passed: position 10 plus the largest int64_t gives the largest int64_t.
  if (__builtin_add_overflow(Base, Offset, &Target))
    return Offset < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return Target;
}

int64_t TStream::GetSize() {
  // The size is found by seeking to the end and back, so a class whose Seek itself asks for
  // GetSize must override this method, as TStringStream does, or the two would call each other
  // without end.
  int64_t Pos = Seek(0, soCurrent);
  int64_t Size = Seek(0, soEnd);
  Seek(Pos, soBeginning);
  return Size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  auto* P = static_cast<char*>(Buffer);
  while (Count > 0) {
    int64_t N = Read(P, Count);
    if (N <= 0) throw EReadError("Stream read error");
    P += N;
    Count -= N;
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  auto* P = static_cast<const char*>(Buffer);
  while (Count > 0) {
    int64_t N = Write(P, Count);
    if (N <= 0) throw EWriteError("Stream write error");
    P += N;
    Count -= N;
  }
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  int64_t Result = Count;
  std::vector<char> Buf(
      static_cast<size_t>(std::min(Count, MaxBufSize) > 0 ? std::min(Count, MaxBufSize) : 1));
  while (Count > 0) {
    // For 150000 bytes the pieces are 61440, 61440 and 27120. A piece that cannot be moved whole
    // raises, so the count returned at the end is exact.
    int64_t N = std::min(Count, MaxBufSize);
    Source.ReadBuffer(Buf.data(), N);
    WriteBuffer(Buf.data(), N);
    Count -= N;
  }
  return Result;
}

// ---- memory streams ----------------------------------------------------------

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count) {
  if (FPosition < 0 || Count <= 0) return 0;
  // Seek does not clamp, so the position may lie past the end; the difference is then negative and
  // the read returns 0.
  int64_t N = std::min(Count, FSize - FPosition);
  if (N <= 0) return 0;
  std::memcpy(Buffer, static_cast<char*>(FMemory) + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
  return FPosition;
}

void TCustomMemoryStream::SetPointer(void* Ptr, int64_t Size) {
  FMemory = Ptr;
  FSize = Size;
}

void TCustomMemoryStream::SaveToStream(TStream& Stream) {
  if (FSize > 0) Stream.WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream F(FileName, fmCreate);
  SaveToStream(F);
}

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

void TMemoryStream::SetCapacity(int64_t NewCapacity) {
  if (NewCapacity == FCapacity) return;
  if (NewCapacity == 0) {
    std::free(FMemory);
    FMemory = nullptr;
  } else {
    // The result goes to P first: when realloc fails the old block is still valid, and FMemory
    // must keep it for the destructor to free.
    void* P = std::realloc(FMemory, static_cast<size_t>(NewCapacity));
    if (P == nullptr) throw EStreamError("Out of memory while expanding memory stream");
    FMemory = P;
  }
  FCapacity = NewCapacity;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  int64_t OldPosition = FPosition;
  // Rounds up to a multiple of 8192: a size of 10000 gives 18191 before the mask and 16384 after
  // it. Shrinking keeps the block.
  if (NewSize > FCapacity) SetCapacity((NewSize + 0x1FFF) & ~int64_t(0x1FFF));
  FSize = NewSize;
  if (OldPosition > NewSize) FPosition = NewSize;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (FPosition < 0 || Count <= 0) return 0;
  int64_t End = FPosition + Count;
  if (End > FSize) {
    // Growing by half plus 8192 spares a reallocation at every small write: a full block of 16384
    // bytes that needs one more becomes 32768.
    if (End > FCapacity) SetCapacity(std::max(End, FCapacity + FCapacity / 2 + 0x2000));
    FSize = End;
  }
  std::memcpy(static_cast<char*>(FMemory) + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = End;
  return Count;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
  Stream.SetPosition(0);
  int64_t Count = Stream.GetSize();
  SetSize(Count);
  if (Count > 0) Stream.ReadBuffer(FMemory, Count);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(F);
}

// ---- TStringStream -----------------------------------------------------------

int64_t TStringStream::Read(void* Buffer, int64_t Count) {
  int64_t N = std::min(Count, GetSize() - FPosition);
  if (N <= 0) return 0;
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int64_t TStringStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (FPosition + Count > GetSize()) FData.resize(static_cast<size_t>(FPosition + Count));
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int64_t TStringStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // Clamping keeps the position between 0 and the size, which Read and Write rely on when they
  // index FData: 5 past the end of 10 bytes gives 10.
  FPosition = std::clamp<int64_t>(SeekTarget(FPosition, GetSize(), Offset, Origin), 0, GetSize());
  return FPosition;
}

void TStringStream::SetSize(int64_t NewSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)));
  FPosition = std::min(FPosition, GetSize());
}

// ---- file streams ------------------------------------------------------------

int64_t THandleStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  for (;;) {
    ssize_t N = ::read(FHandle, Buffer, static_cast<size_t>(Count));
    if (N >= 0) return N;
    // A signal that interrupts the call before any byte has moved is no error, so the read is
    // tried again. Other failures return -1, which ReadBuffer turns into EReadError.
    if (errno != EINTR) return -1;
  }
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  for (;;) {
    ssize_t N = ::write(FHandle, Buffer, static_cast<size_t>(Count));
    if (N >= 0) return N;
    if (errno != EINTR) return -1;
  }
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // An origin outside the three counts as soEnd here, whereas SeekTarget leaves the position
  // alone.
  int Whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  return ::lseek(FHandle, Offset, Whence);
}

void THandleStream::SetSize(int64_t NewSize) {
  Seek(NewSize, soBeginning);
  if (::ftruncate(FHandle, NewSize) != 0)
    throw EStreamError(Format("Stream size error: %s", std::strerror(errno)));
}

void THandleStream::Flush() {
  if (FHandle < 0 || ::fdatasync(FHandle) == 0 || errno == EINVAL || errno == EROFS) return;
  throw EWriteError(Format("Stream flush error: %s", std::strerror(errno)));
}

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode)
    : THandleStream(-1), FFileName(FileName) {
  // The mask lets fmCreate be combined with share flags, which sit in the low byte: 0xFF20 still
  // creates.
  if (Mode == fmCreate || (Mode & 0xFF00) == fmCreate) {
    FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0)
      throw EFCreateError(Format("Cannot create file \"%s\". %s", FileName.c_str(), std::strerror(errno)));
    return;
  }
  int Access = (Mode & 3) == fmOpenWrite ? O_WRONLY : (Mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  FHandle = ::open(FileName.c_str(), Access | O_CLOEXEC);
  if (FHandle < 0)
    throw EFOpenError(Format("Cannot open file \"%s\". %s", FileName.c_str(), std::strerror(errno)));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}
