#include "engine/wkStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/wkKernel.h"

const char* const SFileCreateError = "FileCreate error: ";
const char* const SFileOpenError = "FileOpen error: ";
const char* const SCreateFileMappingError = "CreateFileMapping error: ";
const char* const SMapViewOfFileError = "MapViewOfFile error: ";

namespace {

[[noreturn]] void RaiseStreamError(const char* Text, int Code) {
  SetLastError(static_cast<DWORD>(Code));
  throw EwkStreamError(Text + IntToStr(Code));
}

int64_t SeekPosition(int64_t Position, int64_t Size, int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning:
      return Offset;
    case soCurrent:
      return Position + Offset;
    case soEnd:
      return Size + Offset;
  }
  return Position;
}

}  // namespace

// ---- TwkFileMappingStream ----------------------------------------------------

uint32_t TwkFileMappingStream::AllocationGranularity() {
  static const uint32_t Granularity = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  return Granularity;
}

TwkFileMappingStream::TwkFileMappingStream(const std::string& FileName, int64_t Size, uint16_t Mode)
    : FMode(Mode), FSize(Size), FMappedSize(Size) {
  if (Mode == fmCreate || Mode == 0xFFFF) {
    FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) RaiseStreamError(SFileCreateError, errno);
  } else {
    int Access = (Mode & 3) == fmOpenRead ? O_RDONLY : (Mode & 3) == fmOpenWrite ? O_WRONLY : O_RDWR;
    // A mapping is always read-write, so the file must be opened for both.
    if (Access != O_RDONLY) Access = O_RDWR;
    FHandle = ::open(FileName.c_str(), Access | O_CLOEXEC);
    if (FHandle < 0) RaiseStreamError(SFileOpenError, errno);
  }
  FFileName = FileName;
  struct stat St {};
  int Error = 0;
  if (Size < 0) {
    Error = EINVAL;
  } else if (::fstat(FHandle, &St) != 0) {
    Error = errno;
  } else if (St.st_size < Size && ::ftruncate(FHandle, Size) != 0) {
    Error = errno;
  }
  if (Error != 0) {
    ::close(FHandle);
    FHandle = -1;
    RaiseStreamError(SCreateFileMappingError, Error);
  }
}

TwkFileMappingStream::~TwkFileMappingStream() {
  if (FHandle >= 0) ::close(FHandle);
}

void TwkFileMappingStream::CheckView(int64_t Count) const {
  if (FPosition < 0 || Count < 0 || FPosition + Count > FMappedSize)
    RaiseStreamError(SMapViewOfFileError, EINVAL);
}

int64_t TwkFileMappingStream::Read(void* Buffer, int64_t Count) {
  if (FPosition < 0 || Count < 0 || FPosition >= FSize) return 0;
  int64_t N = std::min(Count, FSize - FPosition);
  CheckView(N);
  int64_t Done = 0;
  while (Done < N) {
    ssize_t R =
        ::pread(FHandle, static_cast<char*>(Buffer) + Done, static_cast<size_t>(N - Done), FPosition + Done);
    if (R < 0 && errno == EINTR) continue;
    if (R < 0) RaiseStreamError(SMapViewOfFileError, errno);
    if (R == 0) {
      // The file was cut short behind our back: what a view shows there is zeros.
      std::fill(static_cast<char*>(Buffer) + Done, static_cast<char*>(Buffer) + N, 0);
      break;
    }
    Done += R;
  }
  FPosition += N;
  return N;
}

int64_t TwkFileMappingStream::Write(const void* Buffer, int64_t Count) {
  if (FPosition < 0 || Count < 0 || FPosition + Count <= 0) return 0;
  CheckView(Count);
  int64_t Done = 0;
  while (Done < Count) {
    ssize_t W = ::pwrite(FHandle, static_cast<const char*>(Buffer) + Done, static_cast<size_t>(Count - Done),
                         FPosition + Done);
    if (W < 0 && errno == EINTR) continue;
    if (W <= 0) RaiseStreamError(SMapViewOfFileError, W < 0 ? errno : EIO);
    Done += W;
  }
  FPosition += Count;
  return Count;
}

int64_t TwkFileMappingStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekPosition(FPosition, FSize, Offset, Origin);
  return FPosition;
}

void TwkFileMappingStream::SetSize(int64_t NewSize) {
  if (NewSize == FSize) return;
  int64_t Former = FPosition;
  FSize = NewSize;
  if (Former > NewSize) FPosition = FSize;
}

void TwkFileMappingStream::Flush() {
  if (FHandle >= 0 && ::fdatasync(FHandle) != 0) RaiseStreamError(SMapViewOfFileError, errno);
}

// ---- TwkNonPersistentStream --------------------------------------------------

int64_t TwkNonPersistentStream::Read(void*, int64_t Count) {
  if (FPosition < 0 || Count < 0 || FPosition >= FSize) return 0;
  int64_t N = std::min(Count, FSize - FPosition);
  FPosition += N;
  return N;
}

int64_t TwkNonPersistentStream::Write(const void*, int64_t Count) {
  if (FPosition < 0 || Count < 0 || FPosition + Count <= 0) return 0;
  FPosition += Count;
  FSize = std::max(FSize, FPosition);
  return Count;
}

int64_t TwkNonPersistentStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekPosition(FPosition, FSize, Offset, Origin);
  return FPosition;
}

void TwkNonPersistentStream::SetSize(int64_t NewSize) {
  if (NewSize == FSize) return;
  int64_t Former = FPosition;
  FSize = NewSize;
  if (Former > NewSize) FPosition = FSize;
}

// ---- TwkMultiStream ----------------------------------------------------------

TwkMultiStream::~TwkMultiStream() {
  while (!FStreams.empty()) {
    delete FStreams.back();
    FStreams.pop_back();
  }
}

void TwkMultiStream::AddStream(TStream* Stream) { FStreams.push_back(Stream); }

int64_t TwkMultiStream::GetSize() {
  int64_t Total = 0;
  for (TStream* S : FStreams) Total += S->GetSize();
  return Total;
}

int64_t TwkMultiStream::Read(void* Buffer, int64_t Count) {
  auto* Out = static_cast<char*>(Buffer);
  int64_t Base = 0, Total = 0;
  for (TStream* S : FStreams) {
    if (Count <= 0) break;
    int64_t Size = S->GetSize();
    if (FPosition < Base + Size) {
      S->SetPosition(FPosition - Base);
      int64_t N = S->Read(Out, Count);
      if (N < 0) N = 0;
      Total += N;
      FPosition += N;
      if (N >= Count) break;
      Out += N;
      Count -= N;
    }
    Base += Size;
  }
  return Total;
}

int64_t TwkMultiStream::Write(const void*, int64_t) { return 0; }

int64_t TwkMultiStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Size = GetSize();
  FPosition = std::clamp<int64_t>(SeekPosition(FPosition, Size, Offset, Origin), 0, Size);
  return FPosition;
}

void TwkMultiStream::SetSize(int64_t) {}
