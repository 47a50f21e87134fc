#pragma once
// Presence marks that tell other processes (an installer, for one) that the program runs: two lock
// files held with a shared flock for the life of the program, one for the user's session in
// $XDG_RUNTIME_DIR (private to the user) and one machine-wide in /tmp (readable by every user, so
// every user's copy can hold it). Shared locks let any number of copies run at once;
// a process that takes the exclusive lock without waiting learns whether any copy runs.

#include <string>

class TInstallMutex
{
public:
  // Creates both marks; a mark that cannot be made is silently left out.
  explicit TInstallMutex(std::string AName);
  ~TInstallMutex();
  TInstallMutex(const TInstallMutex&) = delete;
  TInstallMutex& operator=(const TInstallMutex&) = delete;

  void CreateMutexes();
  void CloseHandles();

  // The lock file names for Name: "$XDG_RUNTIME_DIR/<Name>.lock" (empty when that variable is not
  // an absolute path) and "/tmp/<Name>.lock".
  static std::string LocalPath(const std::string& Name);
  static std::string GlobalPath(const std::string& Name);

  const std::string Name;
  int LocalMutex = -1;
  int GlobalMutex = -1;
};

// The process-wide instance for "Corvane", made on first use; the program entry calls it at start.
TInstallMutex& InstallMutex();
