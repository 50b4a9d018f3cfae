// The current user's registry, kept in files: one file per key path under
// $XDG_CONFIG_HOME/wkdownload/registry (default ~/.config/...), holding the key's
// typed values in a self-describing text form. Key paths use "\" between names, as
// callers write them; every name is escaped so that no key can reach outside the
// registry folder. Files are created readable by their owner only and replaced
// atomically.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "framework/wkSysUtils.h"

enum TRegDataType { rdUnknown, rdString, rdInteger, rdBinary };

class TRegistry : public TObject {
 public:
  TRegistry() = default;
  ~TRegistry() override { CloseKey(); }

  // The folder that holds the files (for tests: set before opening keys).
  static std::string GetRootFolder();
  static void SetRootFolder(const std::string& Folder);

  // Opens Key (relative to the current user's hive); with CanCreate the key's
  // folders are made. False when the key does not exist or cannot be made.
  bool OpenKey(const std::string& Key, bool CanCreate);
  // Writes pending changes and closes the key.
  void CloseKey();
  bool KeyExists(const std::string& Key) const;
  bool DeleteKey(const std::string& Key);

  bool ValueExists(const std::string& Name) const;
  TRegDataType GetDataType(const std::string& Name) const;
  // Size of a value in bytes (-1 when it does not exist).
  int64_t GetDataSize(const std::string& Name) const;
  bool DeleteValue(const std::string& Name);

  // Readers raise ERegistryException for a missing value or one of another type.
  std::string ReadString(const std::string& Name) const;
  int32_t ReadInteger(const std::string& Name) const;
  std::string ReadBinaryData(const std::string& Name) const;
  void WriteString(const std::string& Name, const std::string& Value);
  void WriteInteger(const std::string& Name, int32_t Value);
  void WriteBinaryData(const std::string& Name, const std::string& Bytes);

  const std::string& GetCurrentPath() const { return FCurrentPath; }

 private:
  struct TValue {
    TRegDataType Type = rdUnknown;
    std::string Data;
  };
  static std::string FileOfKey(const std::string& Key);
  bool Load(const std::string& File);
  void Save();
  const TValue& Need(const std::string& Name, TRegDataType Type) const;
  std::string FCurrentPath;
  std::string FFile;
  std::map<std::string, TValue> FValues;
  bool FOpen = false;
  bool FDirty = false;
};

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};
