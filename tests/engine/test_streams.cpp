#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "engine/wkStreams.h"

namespace {

struct TTempFile {
  std::string Name;
  TTempFile() {
    char Tmpl[] = "/tmp/wkstreamXXXXXX";
    int Fd = mkstemp(Tmpl);
    close(Fd);
    Name = Tmpl;
  }
  ~TTempFile() { unlink(Name.c_str()); }
  std::string Read() const {
    std::ifstream In(Name, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
};

}  // namespace

TEST(FileMappingStream, CreatesTheFileAtItsSizeFilledWithZeros) {
  TTempFile F;
  std::ofstream(F.Name) << "old contents that are longer than the new size";
  {
    TwkFileMappingStream S(F.Name, 10, fmCreate);
    EXPECT_EQ(S.GetSize(), 10);
    EXPECT_EQ(S.GetPosition(), 0);
  }
  EXPECT_EQ(F.Read(), std::string(10, '\0'));
}

TEST(FileMappingStream, WritesLandAtExactUnalignedOffsetsAndOpenKeepsData) {
  TTempFile F;
  const int64_t G = TwkFileMappingStream::AllocationGranularity();
  const int64_t Size = 3 * G + 17;
  {
    TwkFileMappingStream S(F.Name, Size, fmCreate);
    S.SetPosition(G - 3);  // crosses a granularity boundary
    EXPECT_EQ(S.Write("abcdef", 6), 6);
    EXPECT_EQ(S.GetPosition(), G + 3);
    S.SetPosition(Size - 2);
    EXPECT_EQ(S.Write("yz", 2), 2);
  }
  std::string Expected(static_cast<size_t>(Size), '\0');
  Expected.replace(static_cast<size_t>(G - 3), 6, "abcdef");
  Expected.replace(static_cast<size_t>(Size - 2), 2, "yz");
  EXPECT_EQ(F.Read(), Expected);
  // Opening an existing file keeps what it holds (a resumed download).
  TwkFileMappingStream S(F.Name, Size, fmOpenReadWrite);
  char Buf[6];
  S.SetPosition(G - 3);
  EXPECT_EQ(S.Read(Buf, 6), 6);
  EXPECT_EQ(std::string(Buf, 6), "abcdef");
}

TEST(FileMappingStream, BoundsOfReadsWritesAndSize) {
  TTempFile F;
  TwkFileMappingStream S(F.Name, 100, fmCreate);
  char Buf[16] = {};
  S.SetPosition(100);
  EXPECT_EQ(S.Read(Buf, 16), 0) << "nothing at the end";
  S.SetPosition(95);
  EXPECT_EQ(S.Read(Buf, 16), 5) << "a read stops at the size";
  S.SetPosition(-1);
  EXPECT_EQ(S.Read(Buf, 1), 0);
  EXPECT_EQ(S.Write(Buf, 1), 0);
  S.SetPosition(98);
  // A write past the mapped size fails like a view that cannot be mapped, and
  // nothing of it reaches the file.
  try {
    S.Write("12345", 5);
    FAIL();
  } catch (const EwkStreamError& E) {
    EXPECT_EQ(E.Message().rfind("MapViewOfFile error: ", 0), 0u);
  }
  EXPECT_EQ(S.Seek(-10, soEnd), 90);
  EXPECT_EQ(S.Seek(20, soCurrent), 110) << "no clamping";
  S.SetPosition(80);
  S.SetSize(50);
  EXPECT_EQ(S.GetPosition(), 50);
  EXPECT_EQ(S.GetSize(), 50);
  struct stat St {};
  stat(F.Name.c_str(), &St);
  EXPECT_EQ(St.st_size, 100) << "the file keeps its length";
}

TEST(FileMappingStream, CreateAndOpenFailuresNameTheStep) {
  try {
    TwkFileMappingStream S("/nonexistent-dir/file", 10, fmCreate);
    FAIL();
  } catch (const EwkStreamError& E) {
    EXPECT_EQ(E.Message(), "FileCreate error: 2");
  }
  try {
    TwkFileMappingStream S("/nonexistent-dir/file", 10, fmOpenReadWrite);
    FAIL();
  } catch (const EwkStreamError& E) {
    EXPECT_EQ(E.Message(), "FileOpen error: 2");
  }
}

TEST(NonPersistentStream, CountsWithoutKeeping) {
  TwkNonPersistentStream S;
  EXPECT_EQ(S.Write("0123456789", 10), 10);
  S.SetPosition(20);
  EXPECT_EQ(S.Write("abcde", 5), 5);
  EXPECT_EQ(S.GetSize(), 25);
  char Buf[40] = {'x'};
  S.SetPosition(22);
  EXPECT_EQ(S.Read(Buf, 40), 3);
  EXPECT_EQ(Buf[0], 'x') << "the buffer is not touched";
}

TEST(MultiStream, ReadsAcrossStreamsAndClampsSeeks) {
  TwkMultiStream M;
  M.AddStream(new TStringStream("abc"));
  M.AddStream(new TStringStream("defg"));
  EXPECT_EQ(M.GetSize(), 7);
  M.SetPosition(2);
  char Buf[8] = {};
  EXPECT_EQ(M.Read(Buf, 4), 4);
  EXPECT_EQ(std::string(Buf, 4), "cdef");
  EXPECT_EQ(M.GetPosition(), 6);
  EXPECT_EQ(M.Seek(100, soBeginning), 7);
  EXPECT_EQ(M.Seek(-100, soCurrent), 0);
  EXPECT_EQ(M.Write("x", 1), 0);
  TStringStream Whole;
  Whole.CopyFrom(M, 0);
  EXPECT_EQ(Whole.DataString(), "abcdefg");
}
