// A write-only stream that decodes gzip data (RFC 1952) on the fly into another
// stream, member after member.
#pragma once
#include <cstdint>
#include <memory>

#include "framework/wkClassesStreams.h"
#include "zlib/wkChecksum.h"
#include "zlib/wkInflate.h"

class TwkGZipInflateStream : public TStream {
 public:
  // Destination receives the decoded bytes; it stays its owner's.
  explicit TwkGZipInflateStream(TStream& Destination);
  ~TwkGZipInflateStream() override;

  // Takes all Count bytes as the next gzip data and reports them all as written.
  // Decoding errors raise EwkZLibError; bytes decoded before stay in the destination.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Reading is not supported.
  int64_t Read(void* Buffer, int64_t Count) override;
  // Only tells the position (= the size: the bytes written so far); any move raises
  // "Invalid Stream operation".
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // True once at least one member was decoded and checked and no later member has
  // begun: the data written so far is a whole gzip file, perhaps with bytes after it
  // that are no gzip member (TrailingBytes). A stream cut short (in a member's
  // header, body or trailer) is not, though every write took its bytes.
  bool IsComplete() const;
  // Bytes after the last whole member that do not begin a member (they lack the
  // gzip identification), taken and ignored as the gzip program ignores "trailing
  // garbage"; zero padding between or after members is not counted.
  int64_t TrailingBytes() const { return FTrailingBytes; }

 private:
  bool HeaderStep(const uint8_t* Data, int64_t Count, int64_t& P);
  bool CheckIdentification();
  void CheckFixedHeader() const;
  bool BodyStep(const uint8_t* Data, int64_t Count, int64_t& P);
  bool DecodeStep(const uint8_t* Data, int64_t Count, int64_t& P);
  bool DecodeHeld();
  bool TrailerStep(const uint8_t* Data, int64_t Count, int64_t& P);
  void MemberReset();

  std::unique_ptr<TwkInflater> FDecoder;
  TStream& FDestination;
  std::unique_ptr<TwkCrc32> FCrc;
  uint32_t FDecodedSize = 0;  // modulo 2^32, as the trailer's ISIZE
  std::unique_ptr<TMemoryStream> FAccumulator;
  bool FHeaderParsed = false;
  bool FBodyDecoded = false;
  int64_t FTotalWritten = 0;
  TwkByteArray FHeld;
  size_t FHeldCount = 0;

  // Where the header parse stands, so that a header split over many writes is read
  // once rather than again from its first byte at every write.
  int32_t FHeaderState = 0;
  int64_t FHeaderSkip = 0;  // bytes of the extra field still to skip
  int32_t FMembers = 0;     // members decoded and checked
  int64_t FTrailingBytes = 0;
  TwkByteArray FOutBuffer;
};
