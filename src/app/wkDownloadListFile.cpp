/*
 * Stores the download list as escaped text in an INI file and reads it back leniently. Save builds
 * the whole text in memory and replaces the old file in one step; Load splits the lines into
 * sections, turns each download section into a record through RecordOf, and then looks in the
 * items folder for state files whose numbers no record took. The number of a record is what ties
 * it to its state file, so it must be positive and unique.
 */
#include "app/wkDownloadListFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <set>

#include "platform/wkFiles.h"
#include "platform/wkUtilsFiles.h"
#include "state/wkStateFileWriter.h"

namespace {

const char* const kListName = "downloads.ini";
const char* const kItemsFolder = "items";
const char* const kStateSuffix = ".state";
const char* const kHeader = "wkdownload";
const char* const kItemPrefix = "Download ";

const char* OutcomeName(TwkDownloadOutcome O) {
  switch (O) {
    case doCompleted:
      return "completed";
    case doWarnings:
      return "warnings";
    case doFailed:
      return "failed";
    case doPaused:
    default:
      return "paused";
  }
}

// Anything unknown or missing reads as paused, the outcome that claims nothing and leaves the
// download free to start.
TwkDownloadOutcome OutcomeOf(const std::string& Name) {
  if (Name == "completed") return doCompleted;
  if (Name == "warnings") return doWarnings;
  if (Name == "failed") return doFailed;
  return doPaused;
}

// A decimal number of at most 18 digits (no sign unless Negative), else false.
bool ReadNumber(const std::string& Text, int64_t& Value, bool Negative = false) {
  size_t Start = Negative && !Text.empty() && Text[0] == '-' ? 1 : 0;
  // Eighteen digits always fit in 64 bits, so stoll cannot raise. Value is left alone on failure,
  // which lets callers keep their defaults.
  if (Text.size() <= Start || Text.size() - Start > 18) return false;
  if (Text.find_first_not_of("0123456789", Start) != std::string::npos) return false;
  Value = std::stoll(Text);
  return true;
}

// A regular file of at most Limit bytes, never read through a link, and never a
// FIFO (which would hold the program up). False when there is none or it is no such file.
bool ReadSmallFile(const std::string& Path, int64_t Limit, std::string& Text, std::string& Why) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the check of the
  // file type then turns it away.
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    // A missing file is normal on a first run: false with an empty Why lets Load go on without
    // reporting a problem.
    if (errno != ENOENT) Why = "cannot open " + Path + ": " + std::strerror(errno);
    return false;
  }
  struct stat St {};
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    ::close(Fd);
    Why = Path + " is not a regular file";
    return false;
  }
  if (St.st_size > Limit) {
    ::close(Fd);
    Why = Path + " is too large to be a list of downloads";
    return false;
  }
  Text.clear();
  char Buffer[65536];
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Text.append(Buffer, static_cast<size_t>(N));
    // The file may grow after its size was checked, so the limit is applied to what was read as
    // well.
    if (static_cast<int64_t>(Text.size()) > Limit) break;
  }
  ::close(Fd);
  return true;
}

void SyncFolder(const std::string& Folder) {
  const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  ::fsync(Fd);
  ::close(Fd);
}

// Creates the folder for the owner only; one that exists keeps its rights.
bool MakePrivateFolder(const std::string& Folder) {
  if (DirectoryExists(Folder)) return true;
  // Missing parents are made first, from the top down. The recursion ends at a folder that exists,
  // or where the parent is empty or the folder itself.
  const std::string Parent = ExtractFileDir(ExcludeTrailingPathDelimiter(Folder));
  if (!Parent.empty() && Parent != Folder && !MakePrivateFolder(Parent)) return false;
  // EEXIST is success: something else may have created the folder since the check above.
  return ::mkdir(Folder.c_str(), 0700) == 0 || errno == EEXIST;
}

using TSection = std::map<std::string, std::string>;

// The record of a section named "Download ID"; false, with why, when it cannot be one.
bool RecordOf(const std::string& Name, const TSection& Keys, TwkDownloadRecord& R, std::string& Why) {
  // Name must start with kItemPrefix, which Load checks before calling; the rest of it is the
  // number.
  if (!ReadNumber(Name.substr(std::strlen(kItemPrefix)), R.Id) || R.Id <= 0) {
    Why = "the section [" + Name + "] has no valid number";
    return false;
  }
  auto Get = [&](const char* Key) {
    auto It = Keys.find(Key);
    return It == Keys.end() ? std::string() : TwkDownloadListFile::Unescape(It->second);
  };
  R.URL = Get("URL");
  if (R.URL.empty()) {
    Why = "the section [" + Name + "] names no URL";
    return false;
  }
  R.UserName = Get("User");
  R.LocalFile = Get("File");
  R.Folder = Get("Folder");
  R.ServerNamed = Get("ServerNamed") == "1";
  R.Outcome = OutcomeOf(Get("Outcome"));
  int64_t N = 0;
  if (ReadNumber(Get("Size"), N)) R.Size = N;
  // Size has to be read first, as it caps Done: with Size=100 and Done=250 the record gets 100.
  // Without a known size Done is taken as it stands.
  if (ReadNumber(Get("Done"), N)) R.Done = std::min(N, R.Size > 0 ? R.Size : N);
  if (ReadNumber(Get("Added"), N)) R.Added = N;
  R.Error = Get("Error");
  // A completed download whose size is unknown is still complete; one that claims
  // less than its size is not.
  if ((R.Outcome == doCompleted || R.Outcome == doWarnings) && R.Size > 0 && R.Done < R.Size)
    R.Outcome = doPaused;
  return true;
}

// Every state file of the items folder and the number it is named by.
std::map<int64_t, std::string> StateFilesIn(const std::string& Folder) {
  // Sorted by number, so downloads taken back from their state files join the list in the order of
  // their IDs.
  std::map<int64_t, std::string> Files;
  DIR* D = ::opendir(Folder.c_str());
  if (D == nullptr) return Files;
  const size_t SuffixLength = std::strlen(kStateSuffix);
  while (const dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name.size() <= SuffixLength ||
        Name.compare(Name.size() - SuffixLength, SuffixLength, kStateSuffix) != 0)
      continue;
    int64_t Id = 0;
    // Names such as "abc.state" or "0.state" are passed over, since no record can have such a
    // number.
    if (ReadNumber(Name.substr(0, Name.size() - SuffixLength), Id) && Id > 0) Files[Id] = Folder + "/" + Name;
  }
  ::closedir(D);
  return Files;
}

}  // namespace

TwkQuietStateNotes::TwkQuietStateNotes() {
  // Taking the hook out is how the present one is fetched; it is then wrapped and put back. The
  // destructor restores it, so two of these objects must end in the reverse order of their
  // creation.
  FPrevious = SetMessageHook(nullptr);
  SetMessageHook(QuietStateMessages(FPrevious));
}

TwkQuietStateNotes::~TwkQuietStateNotes() { SetMessageHook(std::move(FPrevious)); }

TwkDownloadListFile::TwkDownloadListFile(const std::string& Folder)
    : FFolder(ExcludeTrailingPathDelimiter(Folder)) {}

std::string TwkDownloadListFile::ListPath() const { return FFolder + "/" + kListName; }

std::string TwkDownloadListFile::StatePath(int64_t Id) const {
  return FFolder + "/" + kItemsFolder + "/" + std::to_string(Id) + kStateSuffix;
}

// Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable in the file. A tab becomes
// "\x09".
std::string TwkDownloadListFile::Escape(const std::string& Text) {
  static const char* const Hex = "0123456789ABCDEF";
  std::string R;
  for (char Ch : Text) {
    const auto C = static_cast<unsigned char>(Ch);
    if (C == '\\') {
      R += "\\\\";
    } else if (C == '\n') {
      R += "\\n";
    } else if (C == '\r') {
      R += "\\r";
    } else if (C < 0x20 || C == 0x7F) {
      R += "\\x";
      R += Hex[C >> 4];
      R += Hex[C & 15];
    } else {
      R += static_cast<char>(C);
    }
  }
  return R;
}

std::string TwkDownloadListFile::Unescape(const std::string& Text) {
  auto HexValue = [](char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
  };
  std::string R;
  for (size_t I = 0; I < Text.size(); ++I) {
    // A backslash at the very end has nothing to escape and is kept.
    if (Text[I] != '\\' || I + 1 >= Text.size()) {
      R += Text[I];
      continue;
    }
    const char Next = Text[++I];
    if (Next == 'n') {
      R += '\n';
    } else if (Next == 'r') {
      // Both hex digits must be there; otherwise the 'x' is treated like any unknown escape.
      R += '\r';
    } else if (Next == 'x' && I + 2 < Text.size() && HexValue(Text[I + 1]) >= 0 &&
               HexValue(Text[I + 2]) >= 0) {
      R += static_cast<char>(HexValue(Text[I + 1]) * 16 + HexValue(Text[I + 2]));
      I += 2;
    } else {
      // Covers the doubled backslash, and drops the backslash of an unknown escape: "\q" gives
      // "q".
      R += Next;
    }
  }
  return R;
}

std::vector<TwkDownloadRecord> TwkDownloadListFile::Load(std::vector<std::string>& Problems) const {
  std::vector<TwkDownloadRecord> Records;
  std::string Text, Why;
  if (!ReadSmallFile(ListPath(), kMaxListSize, Text, Why) && !Why.empty()) Problems.push_back(Why);

  // Sections in the order they appear; keys of a section read once (the first wins).
  std::vector<std::pair<std::string, TSection>> Sections;
  int BadLines = 0;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t End = Text.find('\n', Pos);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Pos, End - Pos);
    Pos = End + 1;
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.empty() || Line[0] == ';' || Line[0] == '#') continue;
    if (Line[0] == '[') {
      const size_t Close = Line.find(']');
      if (Close == std::string::npos) {
        ++BadLines;
        // Without this nameless section, the keys after a broken heading would land in the
        // download before it. The loop over the sections skips it, as its name has no item prefix.
        Sections.emplace_back("", TSection());  // what follows belongs to no section
        continue;
      }
      Sections.emplace_back(Line.substr(1, Close - 1), TSection());
      continue;
    }
    const size_t Equal = Line.find('=');
    if (Equal == std::string::npos || Sections.empty()) {
      ++BadLines;
      continue;
    }
    Sections.back().second.emplace(Line.substr(0, Equal), Line.substr(Equal + 1));
  }
  if (BadLines > 0) Problems.push_back(std::to_string(BadLines) + " unreadable lines in " + ListPath());

  std::set<int64_t> Ids;
  for (const auto& [Name, Keys] : Sections) {
    if (Name == kHeader) {
      auto It = Keys.find("Version");
      int64_t Version = 0;
      if (It != Keys.end() && ReadNumber(It->second, Version) && Version > kVersion)
        Problems.push_back("the list was written by a newer version; what this one knows is read");
      continue;
    }
    // Sections of other kinds are skipped without a report, so they do not survive the next Save.
    if (Name.rfind(kItemPrefix, 0) != 0) continue;
    TwkDownloadRecord R;
    if (!RecordOf(Name, Keys, R, Why)) {
      Problems.push_back(Why);
      continue;
    }
    // A number enters the set only with a readable record, so a section that lost its URL can
    // still be taken back from its state file below.
    if (!Ids.insert(R.Id).second) {
      Problems.push_back("the section [" + Name + "] appears twice; the first is read");
      continue;
    }
    Records.push_back(std::move(R));
  }

  // Downloads whose state survives a list that lost them.
  TwkQuietStateNotes Quiet;
  // Runs even when the list is missing or empty, so the state files alone can bring back the
  // unfinished downloads.
  for (const auto& [Id, Path] : StateFilesIn(FFolder + "/" + kItemsFolder)) {
    if (Ids.count(Id) != 0) continue;
    try {
      TwkStateFileWriter Reader(Path, "wkdownload");
      TwkDownloadState State;
      TwkResourceValidators Validators;
      if (!Reader.Load(State, Validators) || State.URL.empty()) continue;
      TwkDownloadRecord R;
      R.Id = Id;
      R.URL = State.URL;
      R.LocalFile = State.LocalFile;
      R.Folder = ExtractFileDir(State.LocalFile);
      // A record uses 0 for an unknown size, so a negative one from the plan is raised to it.
      // Outcome stays doPaused, ready to be resumed.
      R.Size = std::max<int64_t>(0, State.Plan.GetResourceSize());
      R.Done = State.Plan.GetBytesProceed();
      Records.push_back(std::move(R));
      Problems.push_back("the download of " + State.URL + " was taken back from its state file");
    } catch (const std::exception& E) {
      Problems.push_back("cannot read " + Path + ": " + E.what());
    }
  }
  return Records;
}

std::string TwkDownloadListFile::Save(const std::vector<TwkDownloadRecord>& Records) const {
  if (!MakePrivateFolder(FFolder) || !MakePrivateFolder(FFolder + "/" + kItemsFolder))
    return "cannot create the folder " + FFolder;
  std::string Text = std::string("[") + kHeader + "]\nVersion=" + std::to_string(kVersion) + "\n";
  for (const TwkDownloadRecord& R : Records) {
    Text += "\n[" + std::string(kItemPrefix) + std::to_string(R.Id) + "]\n";
    Text += "URL=" + Escape(R.URL) + "\n";
    if (!R.UserName.empty()) Text += "User=" + Escape(R.UserName) + "\n";
    Text += "File=" + Escape(R.LocalFile) + "\n";
    Text += "Folder=" + Escape(R.Folder) + "\n";
    Text += std::string("ServerNamed=") + (R.ServerNamed ? "1" : "0") + "\n";
    Text += std::string("Outcome=") + OutcomeName(R.Outcome) + "\n";
    // ReadNumber refuses a sign here, so a negative value would be lost on reading; it is written
    // as 0.
    Text += "Size=" + std::to_string(std::max<int64_t>(0, R.Size)) + "\n";
    Text += "Done=" + std::to_string(std::max<int64_t>(0, R.Done)) + "\n";
    if (!R.Error.empty()) Text += "Error=" + Escape(R.Error) + "\n";
    Text += "Added=" + std::to_string(std::max<int64_t>(0, R.Added)) + "\n";
  }
  const std::string Path = ListPath();
  const std::string Temp = Path + ".tmp";
  ::unlink(Temp.c_str());
  // O_EXCL makes sure that the file is a new one with owner-only rights, and not something that
  // appeared after the unlink.
  const int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) return "cannot write " + Temp + ": " + std::strerror(errno);
  // The data must be on disk before the rename, or a crash could leave the new name on an empty or
  // partial file.
  const bool Written = WriteAll(Fd, Text) && ::fsync(Fd) == 0;
  // Kept for a failed write or flush, as close may change errno before the message is built.
  const int Error = errno;
  ::close(Fd);
  // Until the rename succeeds the old list is untouched, so a failure costs only the temporary
  // file.
  if (!Written || std::rename(Temp.c_str(), Path.c_str()) != 0) {
    ::unlink(Temp.c_str());
    return "cannot write " + Path + ": " + std::strerror(Written ? errno : Error);
  }
  // The new name must reach the disk too, or a crash may bring the old list back.
  SyncFolder(FFolder);
  return "";
}
