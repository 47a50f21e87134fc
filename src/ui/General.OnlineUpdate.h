#pragma once
// Checks on a thread of its own whether the maker's web site announces a version other than the
// running one, and if so shows a small window with both versions and a button to the product page.
// The checker shows windows and message boxes, so the whole unit lives with the user interface.

#include "RTL.SysUtils.h"
#include "RTL.Thread.h"

#include <cstdint>
#include <memory>
#include <string>

class ECannotReadLocal : public Exception
{
public:
  using Exception::Exception;
};

class ECannotReadRemote : public Exception
{
public:
  using Exception::Exception;
};

// The addresses of the version file and of the product page, fixed when the program is built
// (CMake cache variables CORVANE_VERSION_URL and CORVANE_PRODUCT_URL, empty unless set).
std::string ConfiguredVersionURL();
std::string ConfiguredProductURL();

class TOnlineThread : public TThread
{
public:
  static constexpr std::size_t StackSize = 4 * 1024 * 1024;

  // Results in ReturnValue.
  enum : int
  {
    orSame = 0,         // both versions read and equal without regard to ASCII case
    orDifferent = 1,    // both read, any difference
    orNoLocal = 2,      // the local version could not be read or is empty
    orNoRemote = 3,     // the version file could not be fetched or is empty
    orOtherError = 4
  };

  // Created suspended; the creator calls Start.
  TOnlineThread(std::string AURL, bool ASilent);
  ~TOnlineThread() override;

  bool Silent;
  std::string URL;
  std::string LocalVersion;
  std::string RemoteVersion;
  int ReturnValue = orOtherError;

  // The running program's version; any failure raised as ECannotReadLocal.
  std::string GetLocalVersion();
  // GET of "<URL>?ver=<local>&random=<ms tick>": only status 200 counts, redirects are not
  // followed, the body comes back as it is. Any failure raised as ECannotReadRemote; an empty URL
  // fails without a request.
  std::string GetRemoteVersion();

protected:
  void Execute() override;
  // The version compiled into the program (CORVANE_VERSION).
  virtual std::string ReadProductVersion();
};

class TOnlineUpdate
{
public:
  TOnlineUpdate(std::string AVersionURL, std::string AProductURL);
  virtual ~TOnlineUpdate();
  TOnlineUpdate(const TOnlineUpdate&) = delete;
  TOnlineUpdate& operator=(const TOnlineUpdate&) = delete;

  // A silent check when automatic checks are on and more than 7 whole days have passed since
  // LastCheck.
  void CheckIfDue();
  // Starts a self-freeing check thread and returns at once; CheckDone handles its end.
  void Check(bool Silent);
  // On the GUI thread when a check ends: records the day and shows what the result asks for.
  void CheckDone(TOnlineThread* Thread);
  // The modal update window.
  void ShowUpdateDialog(const std::string& LocalVersion, const std::string& RemoteVersion);
  // Opens the product page in the default browser.
  void DownloadClick();

  bool AutoCheck = false;
  // Day number of the last check on the date-time scale (setting AutoUpdateChecked).
  std::int32_t LastCheck = 0;
  std::string VersionURL;
  std::string ProductURL;

  // English texts; only "Download Now" is translated, as the window's button caption.
  std::string SUpdateFound = "Update Found";
  std::string SNewVersionAvailable = "New version of %s is available!";
  std::string SNewVersion = "New version";
  std::string SYourVersion = "Your version";
  std::string SDownloadNow = "Download Now";
  std::string SNoNewVersion = "No new version is available at this time. You are using the latest version.";
  std::string SCannotReadLocal = "Unable to read local version information";
  std::string SCannotReadRemote = "Unable to read remote version information";

protected:
  // The factory of Check's thread; tests give one whose local version they choose.
  virtual std::unique_ptr<TOnlineThread> CreateThread(const std::string& URL, bool Silent);

private:
  // Check threads hold a weak reference to this: one that ends after the checker is gone does
  // nothing.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
