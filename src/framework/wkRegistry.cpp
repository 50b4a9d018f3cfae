/*
 * Stores registry-style keys as small text files, one per key path, and keeps the open key's
 * values in memory. OpenKey turns the path into a file name and loads that file into FValues; the
 * read methods answer from that map alone. Each write or delete changes the map, sets FDirty and
 * calls Save, which rewrites the whole file. Opening another key closes the current one first. The
 * root folder is shared by all instances and guarded by a lock; the instance's own state has no
 * lock.
 */
#include "framework/wkRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "framework/wkClassesStrings.h"
#include "platform/wkFiles.h"

namespace {

// Guards RootOverride. It is not recursive, so GetRootFolder must not be called while it is held.
std::mutex RootLock;
std::string RootOverride;

// A key name as a file-system name: letters, digits and "-_ ." stay (but not a
// name made of dots only); everything else is %XX. Lower-cased first, because
// key names do not differ by case.
std::string EscapeName(const std::string& Name) {
  // "/" becomes "%2F" and "%" becomes "%25", so a name cannot add a path level or pass for an
  // escape. Bytes above 127 are escaped one by one.
  std::string Lower = LowerCase(Name), R;
  bool OnlyDots = true;
  for (const char Ch : Lower) {
    const auto C = static_cast<unsigned char>(Ch);
    if (C != '.') OnlyDots = false;
    bool Plain =
        (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' || C == '_' || C == ' ' || C == '.';
    if (Plain) {
      R += static_cast<char>(C);
    } else {
      // Room for "%", two digits and the terminator; the unsigned cast above keeps C within two
      // hex digits.
      char Buf[4];
      std::snprintf(Buf, sizeof Buf, "%%%02X", C);
      R += Buf;
    }
  }
  // "." and ".." would otherwise step through the folder tree; ".." becomes "%2E%2E".
  if (OnlyDots) {
    R.clear();
    for (size_t I = 0; I < Lower.size(); ++I) R += "%2E";
  }
  return R;
}

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter: "\A\\B\"
// gives "A" and "B".
std::vector<std::string> SplitKey(const std::string& Key) {
  std::vector<std::string> Parts;
  std::string Cur;
  for (char C : Key) {
    if (C == '\\') {
      if (!Cur.empty()) Parts.push_back(Cur);
      Cur.clear();
    } else {
      Cur += C;
    }
  }
  if (!Cur.empty()) Parts.push_back(Cur);
  return Parts;
}

std::string HexOf(const std::string& Bytes) {
  static const char* Digits = "0123456789ABCDEF";
  std::string R;
  for (const char Ch : Bytes) {
    // Unsigned, because a negative char would index outside Digits.
    const auto C = static_cast<unsigned char>(Ch);
    R += Digits[C >> 4];
    R += Digits[C & 15];
  }
  return R;
}

// The "$" prefix makes TryStrToInt read each pair as hexadecimal: "4A" gives byte 74. On a bad
// pair Bytes keeps what was decoded so far, so use it only after true.
bool FromHex(const std::string& Hex, std::string& Bytes) {
  if (Hex.size() % 2 != 0) return false;
  Bytes.clear();
  for (size_t I = 0; I < Hex.size(); I += 2) {
    int V = 0;
    if (!TryStrToInt("$" + Hex.substr(I, 2), V)) return false;
    Bytes += static_cast<char>(V);
  }
  return true;
}

// Makes the parents first, by recursion that stops at the first folder that exists.
bool MakeFolders(const std::string& Dir) {
  if (Dir.empty() || DirectoryExists(Dir)) return true;
  if (!MakeFolders(ExtractFileDir(Dir))) return false;
  // The second check accepts a folder that another process made between the test above and mkdir.
  return ::mkdir(Dir.c_str(), 0700) == 0 || DirectoryExists(Dir);
}

}  // namespace

std::string TRegistry::GetRootFolder() {
  std::lock_guard<std::mutex> G(RootLock);
  if (!RootOverride.empty()) return RootOverride;
  return GetConfigDir() + "/wkdownload/registry";
}

// An empty Folder brings back the default location. A key that is already open keeps its file.
void TRegistry::SetRootFolder(const std::string& Folder) {
  std::lock_guard<std::mutex> G(RootLock);
  RootOverride = Folder;
}

// "Software\App" gives "<root>/software/app.key"; subkeys of App live in the folder
// "<root>/software/app". A path without names gives an empty string, which callers take as no key.
std::string TRegistry::FileOfKey(const std::string& Key) {
  std::vector<std::string> Parts = SplitKey(Key);
  if (Parts.empty()) return std::string();
  std::string Path = GetRootFolder();
  for (const std::string& P : Parts) Path += "/" + EscapeName(P);
  return Path + ".key";
}

bool TRegistry::KeyExists(const std::string& Key) const {
  std::string F = FileOfKey(Key);
  return !F.empty() && FileExists(F);
}

bool TRegistry::DeleteKey(const std::string& Key) {
  std::string F = FileOfKey(Key);
  return !F.empty() && DeleteFile(F);
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  // Flushes and resets the previous key, so a failed open leaves no key open rather than the old
  // one.
  CloseKey();
  std::string F = FileOfKey(Key);
  if (F.empty()) return false;
  if (!FileExists(F)) {
    if (!CanCreate || !MakeFolders(ExtractFileDir(F))) return false;
    FValues.clear();
    // Save takes its target from FFile and its error text from FCurrentPath, so both are set
    // before it runs.
    FFile = F;
    FOpen = true;
    FDirty = true;
    FCurrentPath = Key;
    Save();
    return FileExists(F);
  }
  if (!Load(F)) return false;
  FFile = F;
  FOpen = true;
  FCurrentPath = Key;
  return true;
}

// Also run by the destructor, so nothing may be thrown from here. FDirty is still set at this
// point only if an earlier Save failed, which makes this a second attempt.
void TRegistry::CloseKey() {
  if (FOpen && FDirty) {
    try {
      Save();
    } catch (const Exception&) {
      // Closing cannot report; the failed write already raised where it happened.
    }
  }
  FOpen = false;
  FDirty = false;
  FValues.clear();
  FFile.clear();
  FCurrentPath.clear();
}

bool TRegistry::Load(const std::string& File) {
  TStringList Lines;
  try {
    Lines.LoadFromFile(File);
  } catch (const Exception&) {
    return false;
  }
  // Cleared only after the file has been read. Lines skipped below are not kept, so they are gone
  // from the file after the next Save.
  FValues.clear();
  // Each line: "<quoted-free name escaped>=<type>:<data>"; unknown lines are skipped.
  for (int I = 0; I < Lines.Count(); ++I) {
    const std::string& L = Lines[I];
    size_t Eq = L.find('='), Colon = L.find(':', Eq == std::string::npos ? 0 : Eq);
    if (Eq == std::string::npos || Colon == std::string::npos) continue;
    std::string Name;
    // This also drops the heading that Save writes: it contains "=" and ":", but the text before
    // "=" is not hex. An empty name is valid.
    if (!FromHex(L.substr(0, Eq), Name)) continue;
    std::string Type = L.substr(Eq + 1, Colon - Eq - 1), Hex = L.substr(Colon + 1);
    TValue V;
    V.Type = Type == "sz" ? rdString : Type == "dword" ? rdInteger : Type == "binary" ? rdBinary : rdUnknown;
    if (V.Type == rdUnknown || !FromHex(Hex, V.Data)) continue;
    // For names that differ only by case, the later line wins.
    FValues[LowerCase(Name)] = V;
  }
  return true;
}

// Integer 7 under "Count" is written as "636F756E74=dword:07000000". Hex keeps line breaks, "="
// and ":" in names or data from breaking the line format.
void TRegistry::Save() {
  std::string Text = "# wkdownload registry key: one value per line, name=type:data, hex-encoded\n";
  for (const auto& [Name, V] : FValues) {
    const char* Type = V.Type == rdString ? "sz" : V.Type == rdInteger ? "dword" : "binary";
    Text += HexOf(Name) + "=" + Type + ":" + HexOf(V.Data) + "\n";
  }
  // The temporary file sits in the same folder because rename replaces a file atomically only
  // within one file system. The process id keeps two processes off each other's temporary file.
  std::string Temp = FFile + ".tmp" + IntToStr(::getpid());
  int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A short write counts as failure, so a truncated file is never renamed over the good one.
  bool Ok = Fd >= 0 && ::write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  // close can report a write error that write itself did not.
  if (Fd >= 0 && ::close(Fd) != 0) Ok = false;
  if (Ok && ::rename(Temp.c_str(), FFile.c_str()) != 0) Ok = false;
  // The old key file is still intact here, and FDirty stays set so that CloseKey tries again.
  if (!Ok) {
    ::unlink(Temp.c_str());
    throw ERegistryException(Format("Failed to set data for '%s'", FCurrentPath.c_str()));
  }
  FDirty = false;
}

bool TRegistry::ValueExists(const std::string& Name) const { return FValues.count(LowerCase(Name)) > 0; }

// rdUnknown means the value is missing, since Load does not keep values of unknown type.
TRegDataType TRegistry::GetDataType(const std::string& Name) const {
  auto It = FValues.find(LowerCase(Name));
  return It == FValues.end() ? rdUnknown : It->second.Type;
}

int64_t TRegistry::GetDataSize(const std::string& Name) const {
  auto It = FValues.find(LowerCase(Name));
  return It == FValues.end() ? -1 : static_cast<int64_t>(It->second.Data.size());
}

bool TRegistry::DeleteValue(const std::string& Name) {
  // With no key open the map is empty, so this returns false before Save could run without a file
  // name.
  if (FValues.erase(LowerCase(Name)) == 0) return false;
  FDirty = true;
  Save();
  return true;
}

// The reference points into FValues: use it before the value is written or deleted or the key is
// closed.
const TRegistry::TValue& TRegistry::Need(const std::string& Name, TRegDataType Type) const {
  auto It = FValues.find(LowerCase(Name));
  if (It == FValues.end() || It->second.Type != Type)
    throw ERegistryException(Format("Invalid data type for '%s'", Name.c_str()));
  return It->second;
}

std::string TRegistry::ReadString(const std::string& Name) const { return Need(Name, rdString).Data; }

int32_t TRegistry::ReadInteger(const std::string& Name) const {
  const std::string& D = Need(Name, rdInteger).Data;
  // The data comes from a file and may have any length, so it is checked before four bytes are
  // indexed.
  if (D.size() != 4) throw ERegistryException(Format("Invalid data type for '%s'", Name.c_str()));
  uint32_t V = 0;
  // Lowest byte is stored first, so the loop starts from the last one: FE FF FF FF gives
  // 0xFFFFFFFE, which is -2.
  for (int I = 3; I >= 0; --I) V = (V << 8) | static_cast<unsigned char>(D[static_cast<size_t>(I)]);
  return static_cast<int32_t>(V);
}

std::string TRegistry::ReadBinaryData(const std::string& Name) const { return Need(Name, rdBinary).Data; }

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
  if (!FOpen) throw ERegistryException("No key is open");
  // The map changes before the file does; if Save raises, the new value stays readable in memory
  // and pending.
  FValues[LowerCase(Name)] = {rdString, Value};
  FDirty = true;
  Save();
}

void TRegistry::WriteInteger(const std::string& Name, int32_t Value) {
  if (!FOpen) throw ERegistryException("No key is open");
  std::string D(4, '\0');
  // Shifting the unsigned form gives the same four bytes on any machine, negative values included.
  uint32_t U = static_cast<uint32_t>(Value);
  for (int I = 0; I < 4; ++I) D[static_cast<size_t>(I)] = static_cast<char>((U >> (8 * I)) & 0xFF);
  FValues[LowerCase(Name)] = {rdInteger, D};
  FDirty = true;
  Save();
}

void TRegistry::WriteBinaryData(const std::string& Name, const std::string& Bytes) {
  if (!FOpen) throw ERegistryException("No key is open");
  FValues[LowerCase(Name)] = {rdBinary, Bytes};
  FDirty = true;
  Save();
}
