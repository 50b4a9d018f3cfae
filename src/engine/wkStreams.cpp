/*
 * Gives the program's streams over local files, over several streams in a row, and over nothing at
 * all. Files are opened by one function that turns a mode and flags into POSIX open flags; the
 * file-backed streams both go through it and throw when it fails. The mapping stream makes no real
 * mapping: it moves bytes with pread and pwrite at its own position, inside a window whose size is
 * fixed at construction. Read, Write and Seek work on that stored position, so a stream shared
 * between threads needs outside locking.
 */
#include "engine/wkStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstring>

#include "platform/wkKernel.h"

const char* const SFileCreateError = "FileCreate error: ";
const char* const SFileOpenError = "FileOpen error: ";
const char* const SCreateFileMappingError = "CreateFileMapping error: ";
const char* const SMapViewOfFileError = "MapViewOfFile error: ";

namespace {

// The text and the system's code, and what the code means (a full disk, a file
// too large for the file size limit, a name that is taken).
[[noreturn]] void RaiseStreamError(const char* Text, int Code) {
  // Also left as the last error, for a catcher that wants the number. With ENOENT (2) after a
  // failed open the message starts "FileOpen error: 2 (".
  SetLastError(static_cast<DWORD>(Code));
  throw EwkStreamError(Text + IntToStr(Code) + " (" + std::strerror(Code) + ")");
}

// The file-mapping stream's create mode: fmCreate, or every bit set.
bool IsMappingCreateMode(uint16_t Mode) { return Mode == fmCreate || Mode == 0xFFFF; }
// A file stream's: the high byte of fmCreate.
bool IsCreateMode(uint16_t Mode) { return (Mode & 0xFF00) == fmCreate; }

// A stream's size as it counts it becomes NewSize (its storage is not touched); a
// position past the new end moves to it.
void Resize(int64_t& Size, int64_t& Position, int64_t NewSize) {
  // With Size 100 and Position 80, a NewSize of 50 gives Position 50, while 90 leaves it at 80. An
  // unchanged size returns early, so a position already past the end stays there.
  if (NewSize == Size) return;
  const int64_t Former = Position;
  Size = NewSize;
  if (Former > NewSize) Position = Size;
}

}  // namespace

// Returns the descriptor, or -1 with errno set; the caller owns it and must read errno before
// another call changes it. When creating, ofNew fails on a name that exists instead of emptying
// that file.
int OpenLocalFile(const std::string& FileName, uint16_t Mode, TwkFileOpenFlags Flags) {
  const int NoLinks = (Flags & (ofNoLinks | ofNew)) ? O_NOFOLLOW : 0;
  if (IsCreateMode(Mode))
    return ::open(FileName.c_str(),
                  O_RDWR | O_CREAT | ((Flags & ofNew) ? O_EXCL : O_TRUNC) | NoLinks | O_CLOEXEC, 0666);
  // Only the two low bits choose the access; other bits of Mode, such as sharing, have no effect
  // here.
  const int Access = (Mode & 3) == fmOpenWrite ? O_WRONLY : (Mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  return ::open(FileName.c_str(), Access | NoLinks | O_CLOEXEC);
}

// ---- TwkFileMappingStream ----------------------------------------------------

uint32_t TwkFileMappingStream::AllocationGranularity() {
  static const uint32_t Granularity = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  return Granularity;
}

TwkFileMappingStream::TwkFileMappingStream(const std::string& FileName, int64_t Size, uint16_t Mode,
                                           TwkFileOpenFlags Flags)
    : FSize(Size), FMappedSize(Size) {
  if (IsMappingCreateMode(Mode)) {
    FHandle = OpenLocalFile(FileName, fmCreate, Flags);
    if (FHandle < 0) RaiseStreamError(SFileCreateError, errno);
  } else {
    // A mapping is always read-write, so the file must be opened for both.
    const uint16_t Access = (Mode & 3) == fmOpenRead ? fmOpenRead : fmOpenReadWrite;
    FHandle = OpenLocalFile(FileName, Access, Flags);
    if (FHandle < 0) RaiseStreamError(SFileOpenError, errno);
  }
  FFileName = FileName;
  // A file shorter than Size is extended with zeros: 10 bytes opened with Size 100 gain 90. A
  // longer one keeps its tail, which stays outside the window.
  struct stat St {};
  int Error = 0;
  if (Size < 0) {
    Error = EINVAL;
  } else if (::fstat(FHandle, &St) != 0 || (St.st_size < Size && ::ftruncate(FHandle, Size) != 0)) {
    Error = errno;
  }
  // The destructor does not run when a constructor throws, so the descriptor is closed here. Error
  // was saved earlier because close may change errno.
  if (Error != 0) {
    ::close(FHandle);
    FHandle = -1;
    RaiseStreamError(SCreateFileMappingError, Error);
  }
}

TwkFileMappingStream::~TwkFileMappingStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// FMappedSize does not follow SetSize. With a window of 100 grown to 200, reading 50 bytes at
// position 90 passes the FSize limit but ends at 140, and raises before a byte is moved.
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
    // pread may deliver less than asked, so the loop goes on from Done. FPosition moves only after
    // the loop, so an error leaves it where it was.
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

// Writes all of Count or raises. The limit is the window, not FSize, and FSize is not changed.
int64_t TwkFileMappingStream::Write(const void* Buffer, int64_t Count) {
  if (FPosition < 0 || Count < 0 || FPosition + Count <= 0) return 0;
  CheckView(Count);
  int64_t Done = 0;
  while (Done < Count) {
    ssize_t W = ::pwrite(FHandle, static_cast<const char*>(Buffer) + Done, static_cast<size_t>(Count - Done),
                         FPosition + Done);
    if (W < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as an I/O error; otherwise the loop would never end.
    if (W <= 0) RaiseStreamError(SMapViewOfFileError, W < 0 ? errno : EIO);
    Done += W;
  }
  FPosition += Count;
  return Count;
}

int64_t TwkFileMappingStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
  return FPosition;
}

// Changes only the counted size; the file and the window stay as they are.
void TwkFileMappingStream::SetSize(int64_t NewSize) { Resize(FSize, FPosition, NewSize); }

void TwkFileMappingStream::Flush() {
  if (FHandle >= 0 && ::fdatasync(FHandle) != 0) RaiseStreamError(SMapViewOfFileError, errno);
}

// ---- TwkLocalFileStream ------------------------------------------------------

TwkLocalFileStream::TwkLocalFileStream(const std::string& FileName, uint16_t Mode, TwkFileOpenFlags Flags)
    : THandleStream(OpenLocalFile(FileName, Mode, Flags)) {
  // The handle is opened in the base initializer, so errno still has to hold the reason for the
  // failure when the text is built.
  if (FHandle >= 0) return;
  const char* Form = IsCreateMode(Mode) ? "Cannot create file \"%s\". %s" : "Cannot open file \"%s\". %s";
  const std::string Text = Format(Form, FileName.c_str(), std::strerror(errno));
  if (IsCreateMode(Mode)) throw EFCreateError(Text);
  throw EFOpenError(Text);
}

TwkLocalFileStream::~TwkLocalFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---- TwkNonPersistentStream --------------------------------------------------

int64_t TwkNonPersistentStream::Read(void*, int64_t Count) {
  // Only counts: the buffer is left untouched, though the result reads like a successful read.
  if (FPosition < 0 || Count < 0 || FPosition >= FSize) return 0;
  int64_t N = std::min(Count, FSize - FPosition);
  FPosition += N;
  return N;
}

int64_t TwkNonPersistentStream::Write(const void*, int64_t Count) {
  if (FPosition < 0 || Count < 0 || FPosition + Count <= 0) return 0;
  FPosition += Count;
  // Size follows the furthest write: at size 100, 20 bytes written at 90 give 110, but at 10 they
  // leave 100.
  FSize = std::max(FSize, FPosition);
  return Count;
}

int64_t TwkNonPersistentStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
  return FPosition;
}

void TwkNonPersistentStream::SetSize(int64_t NewSize) { Resize(FSize, FPosition, NewSize); }

// ---- TwkMultiStream ----------------------------------------------------------

TwkMultiStream::~TwkMultiStream() {
  // The last added goes first.
  while (!FStreams.empty()) FStreams.pop_back();
}

// Takes ownership of Stream. The order of adding is the order of the bytes.
void TwkMultiStream::AddStream(TStream* Stream) { FStreams.push_back(std::unique_ptr<TStream>(Stream)); }

int64_t TwkMultiStream::GetSize() {
  int64_t Total = 0;
  for (const std::unique_ptr<TStream>& S : FStreams) Total += S->GetSize();
  return Total;
}

// Base is where the current stream starts in the whole. With streams of 10 and 20 bytes, 10 bytes
// read at position 5 take 5 from the end of the first and 5 from the start of the second.
int64_t TwkMultiStream::Read(void* Buffer, int64_t Count) {
  auto* Out = static_cast<char*>(Buffer);
  int64_t Base = 0, Total = 0;
  for (const std::unique_ptr<TStream>& S : FStreams) {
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
  // Unlike the other streams here, the position is kept between 0 and the present total.
  FPosition = std::clamp<int64_t>(SeekTarget(FPosition, Size, Offset, Origin), 0, Size);
  return FPosition;
}

// The size is the sum of the parts, so there is nothing to set.
void TwkMultiStream::SetSize(int64_t) {}
