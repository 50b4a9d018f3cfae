// The download state file: a download's URL, local file name and range plan kept in
// an INI file, so that a download survives the end of the program. Storing writes
// the sections and keys in a fixed order; loading reads them back into the download
// and fills the plan only after the URL and the local file have been set (changing
// either discards a plan). Both front ends and the tests keep their downloads'
// state through it.
#pragma once
#include <string>

#include "components/wkResourceState.h"
#include "framework/wkDialogs.h"
#include "framework/wkIniFiles.h"

// The three things of a download that the state file reads and sets.
class TwkDownloadStateHost {
 public:
  virtual ~TwkDownloadStateHost() = default;
  virtual std::string GetURL() const = 0;
  virtual void SetURL(const std::string& Value) = 0;
  virtual std::string GetLocalFile() const = 0;
  virtual void SetLocalFile(const std::string& Value) = 0;
  virtual TwkResourceStateList& GetResourceState() = 0;
};

// A download's URL, local file and plan held apart from any downloader: what a
// state file is loaded into, and what a checkpoint copies of a running download.
class TwkDownloadState : public TwkDownloadStateHost {
 public:
  std::string URL, LocalFile;
  TwkResourceStateList Plan;
  std::string GetURL() const override { return URL; }
  void SetURL(const std::string& Value) override { URL = Value; }
  std::string GetLocalFile() const override { return LocalFile; }
  void SetLocalFile(const std::string& Value) override { LocalFile = Value; }
  TwkResourceStateList& GetResourceState() override { return Plan; }
};

extern const char* const SStateStored;   // "Your downloading state has been stored to the "
extern const char* const SStateLoaded;   // "The last downloading state has been loaded from the "
extern const char* const SStateFileEnd;  // " file."

// A message hook that drops the state file's own notes (stored, loaded) and hands
// every other message to Next.
TMessageHook QuietStateMessages(TMessageHook Next);

class TwkDownloadStateFile {
 public:
  explicit TwkDownloadStateFile(std::string Path) : FPath(std::move(Path)) {}

  // "settings.ini" in the folder of the running executable; where that folder is
  // not writable, in $XDG_STATE_HOME/<program name>/ (created when missing).
  static std::string DefaultPath();

  // Writes URL, LocalFile, Count, ResourceSize and every range, then tells the user
  // where. A failed write raises the INI file's error; no message then.
  void Store(TwkDownloadStateHost& Host);
  // The values Store writes, written into Ini (in its batch when one runs), without
  // a message: for a file that holds more than the state.
  static void WriteTo(TIniFile& Ini, TwkDownloadStateHost& Host);
  // Clears the plan; when the file exists, reads it into Host and tells the user.
  void Load(TwkDownloadStateHost& Host);
  // Clears the plan and deletes the file (a missing file is no error).
  void Delete(TwkDownloadStateHost& Host);

  const std::string& GetPath() const { return FPath; }

 private:
  std::string FPath;
};
