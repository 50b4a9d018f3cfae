// The download manager's list, kept across restarts under one state folder:
//
//   downloads.ini      the list: one section per download, in list order
//   items/ID.state     the range plan of each unfinished download (the shared state
//                      file, written by its crash-safe writer)
//
// The list file is a versioned INI file written whole to a temporary file, flushed
// and renamed over the old one, so that a crash leaves the old or the new list.
// Reading never gives up on the whole list for a damaged part: a line or a section
// that cannot be read is skipped and reported, and a download whose state file
// survives while the list lost it is taken back from the state file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "framework/wkDialogs.h"

// While it lives, the state file's own notes (stored, loaded) are not shown: the
// list stores and loads many states, and tells the user in its own way.
class TwkQuietStateNotes {
 public:
  TwkQuietStateNotes();
  ~TwkQuietStateNotes();
  TwkQuietStateNotes(const TwkQuietStateNotes&) = delete;
  TwkQuietStateNotes& operator=(const TwkQuietStateNotes&) = delete;

 private:
  TMessageHook FPrevious;
};

// How a download stands while nothing transfers it.
enum TwkDownloadOutcome : uint8_t {
  doPaused,     // unfinished: never started, stopped, or running when the program ended
  doCompleted,  // the whole file is here
  doWarnings,   // the whole file is here, with warnings on the way
  doFailed,     // unfinished, with the errors of its last attempt
};

struct TwkDownloadRecord {
  int64_t Id = 0;            // names its state file; unique in the list
  std::string URL;           // without a password
  std::string UserName;      // the server login, if any (its password is not kept)
  std::string LocalFile;     // "" until the server has named the file
  std::string Folder;        // where a name the server chooses goes
  bool ServerNamed = false;  // the name was chosen so that it replaced nothing
  TwkDownloadOutcome Outcome = doPaused;
  int64_t Size = 0;   // bytes; 0 while unknown
  int64_t Done = 0;   // bytes here
  std::string Error;  // the errors of the last attempt, one a line
  int64_t Added = 0;  // Unix seconds
};

class TwkDownloadListFile {
 public:
  static constexpr int kVersion = 1;
  // Larger files are no list of ours; their content is not read.
  static constexpr int64_t kMaxListSize = 64 << 20;

  explicit TwkDownloadListFile(const std::string& Folder);

  const std::string& GetFolder() const { return FFolder; }
  std::string ListPath() const;
  std::string StatePath(int64_t Id) const;

  // The records in list order, then those taken back from state files the list
  // does not name. Problems says what was skipped or taken back; nothing raises.
  std::vector<TwkDownloadRecord> Load(std::vector<std::string>& Problems) const;
  // Writes the list (the folders are created, readable by the owner only). "" or why not.
  std::string Save(const std::vector<TwkDownloadRecord>& Records) const;

  // Escapes backslashes, line breaks and other control characters, so that any
  // text takes one line; Unescape undoes it.
  static std::string Escape(const std::string& Text);
  static std::string Unescape(const std::string& Text);

 private:
  std::string FFolder;
};
