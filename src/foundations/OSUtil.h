#pragma once
// Questions to the operating system, asked through one process-wide object.

#include "General.DateTime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct TSize
{
  int Width = 0;
  int Height = 0;
  bool operator==(const TSize&) const = default;
};

// Every query answers a failure with a neutral value (false, empty text, ...) instead of raising;
// only IsDirectoryWritable raises, when it cannot remove the probe file it created.
class TOSUtil
{
public:
  virtual ~TOSUtil() = default;

  virtual bool IsAdmin() = 0;
  // The desktop's "prefer dark" appearance setting; false when nobody answers.
  virtual bool SystemUsesDarkTheme() = 0;
  virtual std::string GetUserName() = 0;
  virtual std::string GetComputerName() = 0;
  // The per-user data folder, created when missing; no trailing separator.
  virtual std::string GetAppDataDir() = 0;
  virtual std::string GetCommonAppDataDir() = 0;
  virtual TSize GetSmallIconSize() = 0;
  // 1 = Monday ... 7 = Sunday.
  virtual int GetFirstDayOfWeek() = 0;
  // Bytes free to the caller and total bytes of the volume holding Path; outputs untouched on failure.
  virtual bool GetDiskFreeSpace(const std::string& Path, std::uint64_t& FreeBytes,
                                std::uint64_t& TotalBytes) = 0;
  // Creates and removes a probe file in Dir.
  virtual bool IsDirectoryWritable(const std::string& Dir) = 0;
  // Replaces $NAME and ${NAME} by the environment's values; unset names stay as written.
  virtual std::string ExpandEnvironment(const std::string& Text) = 0;
  // Creation and modification times as local date-times; outputs untouched on failure.
  virtual bool GetFileInfo(const std::string& FileName, TDateTime& Created, TDateTime& Modified,
                           std::int64_t& Size) = 0;

  // GetAppDataDir, then "/Vendor" and "/Product" for the names that are not empty; empty when there
  // is no data folder. Only the data folder itself is created.
  std::string AppDataPath(const std::string& Vendor, const std::string& Product);
};

// The process-wide instance, created on the first call.
TOSUtil& OSUtil();

// Takes every right of group and others from an existing folder (at most 0700 is left) or regular
// file (at most 0600); symbolic links, other kinds of file and what the caller does not own are
// left alone. False when it had to narrow the mode and could not.
bool MakePrivate(const std::string& Path);

// A new instance of the platform's implementation (the accessor holds one of these).
std::unique_ptr<TOSUtil> CreatePlatformOSUtil();

// The small-icon size comes from the widget style, which lives above this library: the user
// interface installs a provider at start. Without one the answer is 16 x 16, the styles' default.
void SetSmallIconSizeProvider(std::function<TSize()> Provider);

// How long SystemUsesDarkTheme waits for the desktop portal's answer (1 s unless set); returns the
// bound it replaces. Tests on a busy machine give the portal more time.
std::chrono::milliseconds SetPortalTimeout(std::chrono::milliseconds Timeout);
