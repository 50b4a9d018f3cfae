/*
 * Runs the mapped, plain, counting and joined streams against small inputs whose sizes and offsets
 * can be worked out by hand. File contents are checked through a separate std::ifstream, so a
 * stream's own reading cannot hide what its writing did wrong. Tests that look at written bytes
 * let the stream go out of scope first and read the file afterwards. The last test crosses what
 * already stands at a path with the open flags, for both file streams.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "engine/wkStreams.h"

namespace {

// mkstemp leaves an empty file behind, so streams here open a name that already exists. Declare it
// before the stream: locals are destroyed in reverse order, so the stream goes before the name is
// unlinked.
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
  // The unnamed ofstream closes at the end of this statement, so all 46 bytes are in the file
  // before the stream opens it; any left over would show up past byte 10.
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
  // The 17 extra bytes end the file inside a granule. With G = 4096 the size is 12305, the first
  // write covers offsets 4093 to 4098 and the last one 12303 to 12304.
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
  // A negative position is accepted here; the calls that follow transfer nothing and return 0
  // instead of throwing.
  S.SetPosition(-1);
  EXPECT_EQ(S.Read(Buf, 1), 0);
  EXPECT_EQ(S.Write(Buf, 1), 0);
  // Five bytes from 98 would end at 103, past the size of 100.
  S.SetPosition(98);
  // A write past the mapped size fails like a view that cannot be mapped, and
  // nothing of it reaches the file.
  try {
    S.Write("12345", 5);
    FAIL();
  } catch (const EwkStreamError& E) {
    // rfind with start 0 matches only at the beginning, which leaves the rest of the message open.
    EXPECT_EQ(E.Message().rfind("MapViewOfFile error: ", 0), 0u);
  }
  EXPECT_EQ(S.Seek(-10, soEnd), 90);
  EXPECT_EQ(S.Seek(20, soCurrent), 110) << "no clamping";
  // Position 80 lies beyond the new size, so shrinking to 50 must pull it back to 50.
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
    // 2 is ENOENT. The prefix is what tells a failed create from a failed open, as the system's
    // part is the same.
    EXPECT_EQ(E.Message(), "FileCreate error: 2 (No such file or directory)");
  }
  try {
    TwkFileMappingStream S("/nonexistent-dir/file", 10, fmOpenReadWrite);
    FAIL();
  } catch (const EwkStreamError& E) {
    EXPECT_EQ(E.Message(), "FileOpen error: 2 (No such file or directory)");
  }
}

TEST(NonPersistentStream, CountsWithoutKeeping) {
  TwkNonPersistentStream S;
  EXPECT_EQ(S.Write("0123456789", 10), 10);
  // Skipping from 10 to 20 leaves a gap that still counts: the size is the furthest end written,
  // 20 + 5 = 25. A read at 22 therefore reports 3.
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
  // From position 2 the read takes "c" from the first stream and "def" from the second, ending at
  // 6.
  char Buf[8] = {};
  EXPECT_EQ(M.Read(Buf, 4), 4);
  EXPECT_EQ(std::string(Buf, 4), "cdef");
  EXPECT_EQ(M.GetPosition(), 6);
  EXPECT_EQ(M.Seek(100, soBeginning), 7);
  EXPECT_EQ(M.Seek(-100, soCurrent), 0);
  EXPECT_EQ(M.Write("x", 1), 0);
  TStringStream Whole;
  // A count of 0 asks for the whole source, not for nothing.
  Whole.CopyFrom(M, 0);
  EXPECT_EQ(Whole.DataString(), "abcdefg");
}

// A file whose name a server chose is created only where nothing of that name
// exists and never opened through a link; without the flags a file is emptied and
// a link followed, as a name the user gave is meant. Both streams, every case.
TEST(LocalFileFlags, NewFilesReplaceNothingAndLinksAreNotFollowed) {
  char Tmpl[] = "/tmp/wkflagsXXXXXX";
  const std::string Dir = mkdtemp(Tmpl);
  const std::string Out = Dir + "/out", Elsewhere = Dir + "/elsewhere";
  enum TThere { thNothing, thFile, thLink, thDanglingLink };
  struct TCase {
    TThere There;
    bool Create;
    TwkFileOpenFlags Flags;
    bool Opens;
  } Cases[] = {
      {thNothing, true, ofNew, true},   {thFile, true, ofNew, false},
      {thLink, true, ofNew, false},     {thDanglingLink, true, ofNew, false},
      {thFile, false, ofNoLinks, true}, {thLink, false, ofNoLinks, false},
      {thLink, true, ofNoLinks, false}, {thFile, true, 0, true},
      {thLink, false, 0, true},
  };
  auto Read = [](const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  };
  for (const TCase& C : Cases)
    for (bool Mapped : {true, false}) {
      // The case number comes from the element's address, so C must stay a reference into Cases.
      SCOPED_TRACE("case " + std::to_string(&C - Cases) + (Mapped ? " mapped" : " plain"));
      // unlink removes a link itself, not its target, so both names are cleared for each round.
      unlink(Out.c_str());
      unlink(Elsewhere.c_str());
      if (C.There == thFile) std::ofstream(Out) << "kept";
      if (C.There == thLink || C.There == thDanglingLink) {
        // A link can be made before its target exists; the dangling case simply never gets the
        // file.
        ASSERT_EQ(symlink(Elsewhere.c_str(), Out.c_str()), 0);
      }
      if (C.There == thLink) std::ofstream(Elsewhere) << "kept";
      const uint16_t Mode = C.Create ? fmCreate : fmOpenReadWrite;
      bool Opened = false;
      try {
        if (Mapped) {
          TwkFileMappingStream S(Out, 8, Mode, C.Flags);
          S.Write("new data", 8);
        } else {
          TwkLocalFileStream S(Out, Mode, C.Flags);
          S.WriteBuffer("new data", 8);
        }
        // Reached only after the write as well, so a failure in either step counts as not opened.
        Opened = true;
      } catch (const EwkStreamError& E) {
        EXPECT_FALSE(C.Opens) << E.Message();
      } catch (const EStreamError& E) {
        EXPECT_FALSE(C.Opens) << E.Message();
      }
      EXPECT_EQ(Opened, C.Opens);
      if (!C.Opens) {
        // Nothing was written anywhere.
        if (C.There == thFile) {
          EXPECT_EQ(Read(Out), "kept");
        }
        if (C.There == thLink) {
          EXPECT_EQ(Read(Elsewhere), "kept");
        }
        if (C.There == thDanglingLink) {
          // Creating through the dangling link would have made its target, so the target must
          // still be missing.
          EXPECT_NE(access(Elsewhere.c_str(), F_OK), 0);
        }
      }
    }
  unlink(Out.c_str());
  unlink(Elsewhere.c_str());
  // rmdir takes only an empty directory, hence the two unlinks before it.
  rmdir(Dir.c_str());
}
