#include "state/wkStateFile.h"

#include <utility>

#include "framework/wkIniFiles.h"
#include "platform/wkFiles.h"

const char* const SStateStored = "Your downloading state has been stored to the ";
const char* const SStateLoaded = "The last downloading state has been loaded from the ";
const char* const SStateFileEnd = " file.";

namespace {

const char* const kDownload = "Download";
const char* const kResourceState = "ResourceState";
const char* const kResourceStateItem = "ResourceStateItem";

// A plan has at most ten ranges; a larger count can only come from a damaged or
// hostile file, and reading it would add ranges (and file reads) without end.
constexpr int kMaxStoredRanges = 100;

std::string ItemSection(int Index) { return kResourceStateItem + IntToStr(Index); }

std::string QuotedPathMessage(const char* Lead, const std::string& Path) {
  return std::string(Lead) + "\"" + Path + "\"" + SStateFileEnd;
}

void WriteOptional(TIniFile& Ini, const char* Section, const char* Ident, const std::string& Value) {
  if (Value.empty())
    Ini.DeleteKey(Section, Ident);
  else
    Ini.WriteString(Section, Ident, Value);
}

}  // namespace

TMessageHook QuietStateMessages(TMessageHook Next) {
  return
      [Next = std::move(Next)](const std::string& Text, const std::string& Caption, TMsgDlgType Type) -> int {
        if (Text.rfind(SStateStored, 0) == 0 || Text.rfind(SStateLoaded, 0) == 0) return mrOk;
        return Next ? Next(Text, Caption, Type) : mrOk;
      };
}

std::string TwkDownloadStateFile::DefaultPath() {
  std::string Exe = GetModuleFileName();
  std::string Folder = ExtractFilePath(Exe);
  if (!Folder.empty() && IsDirectoryWritable(Folder))
    return IncludeTrailingPathDelimiter(Folder) + "settings.ini";
  std::string Name = ExtractFileName(Exe);
  if (Name.empty()) Name = "wkdownload";
  std::string State = GetStateDir();
  std::string Dir = IncludeTrailingPathDelimiter(State) + Name;
  // The state folder may not exist yet on a fresh account.
  std::string Parent = ExtractFileDir(State);
  if (!DirectoryExists(Parent)) CreateDir(Parent);
  if (!DirectoryExists(State)) CreateDir(State);
  if (!DirectoryExists(Dir)) CreateDir(Dir);
  return Dir + "/settings.ini";
}

void TwkDownloadStateFile::Store(TwkDownloadStateHost& Host) {
  TIniFile Ini(FPath);
  // The file is written once, with every value: one flush to the disk, and never a
  // plan that a crash leaves half-written.
  Ini.BeginUpdate();
  WriteTo(Ini, Host);
  Ini.EndUpdate();
  ShowMessageBox(QuotedPathMessage(SStateStored, FPath), GetApplicationTitle(), mtInformation);
}

void TwkDownloadStateFile::WriteTo(TIniFile& Ini, TwkDownloadStateHost& Host) {
  TwkResourceStateList& Plan = Host.GetResourceState();
  Ini.WriteString(kDownload, "URL", Host.GetURL());
  Ini.WriteString(kDownload, "LocalFile", Host.GetLocalFile());
  Ini.WriteInteger(kResourceState, "Count", Plan.Count());
  // Values of 2 GiB and more are written as wider decimal numbers; smaller plans
  // read exactly as before.
  Ini.WriteInt64(kResourceState, "ResourceSize", Plan.GetResourceSize());
  // The version the ranges hold bytes of: a resume checks it against the server's.
  // A plan without one is written as before (and loses what an earlier plan left).
  WriteOptional(Ini, kResourceState, "ETag", Plan.GetETag());
  WriteOptional(Ini, kResourceState, "LastModified", Plan.GetLastModified());
  for (int I = 0; I < Plan.Count(); ++I) {
    const TwkResourceStateItem* Item = Plan[I];
    std::string Section = ItemSection(I);
    Ini.WriteInt64(Section, "ResourcePos", Item->GetResourcePos());
    Ini.WriteInt64(Section, "BytesToProceed", Item->GetBytesToProceed());
    Ini.WriteInt64(Section, "BytesProceed", Item->GetBytesProceed());
  }
}

void TwkDownloadStateFile::Load(TwkDownloadStateHost& Host) {
  TwkResourceStateList& Plan = Host.GetResourceState();
  Plan.Clear();
  if (!FileExists(FPath)) return;
  TIniFile Ini(FPath);
  // URL and local file first: setting them on an idle download discards its plan.
  Host.SetURL(Ini.ReadString(kDownload, "URL", Host.GetURL()));
  Host.SetLocalFile(Ini.ReadString(kDownload, "LocalFile", Host.GetLocalFile()));
  int Count = Ini.ReadInteger(kResourceState, "Count", 0);
  if (Count > kMaxStoredRanges) Count = kMaxStoredRanges;
  Plan.SetResourceSize(Ini.ReadInt64(kResourceState, "ResourceSize", 0));
  Plan.SetValidators(Ini.ReadString(kResourceState, "ETag", ""),
                     Ini.ReadString(kResourceState, "LastModified", ""));
  // One change notice once every range holds its values: a notice per added range
  // would leave a display with the last range still empty.
  {
    struct TUpdate {
      TwkResourceStateList& P;
      explicit TUpdate(TwkResourceStateList& List) : P(List) { P.BeginUpdate(); }
      ~TUpdate() { P.EndUpdate(); }
    } Update(Plan);
    for (int I = 0; I < Count; ++I) {
      std::string Section = ItemSection(I);
      TwkResourceStateItem* Item = Plan.Add();
      Item->SetResourcePos(Ini.ReadInt64(Section, "ResourcePos", 0));
      Item->SetBytesToProceed(Ini.ReadInt64(Section, "BytesToProceed", 0));
      Item->SetBytesProceed(Ini.ReadInt64(Section, "BytesProceed", 0));
    }
  }
  ShowMessageBox(QuotedPathMessage(SStateLoaded, FPath), GetApplicationTitle(), mtInformation);
}

void TwkDownloadStateFile::Delete(TwkDownloadStateHost& Host) {
  Host.GetResourceState().Clear();
  DeleteFile(FPath);
}
