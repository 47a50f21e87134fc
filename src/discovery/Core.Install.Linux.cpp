#include "Core.Install.Linux.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens (creating it user-only) and share-locks one mark; -1 when that fails. O_NOFOLLOW keeps a
// planted symlink in /tmp from steering the create elsewhere.
int OpenMark(const std::string& Path)
{
  if (Path.empty())
    return -1;
  int fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0)
    return -1;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

} // namespace

TInstallMutex::TInstallMutex(std::string AName) : Name(std::move(AName))
{
  CreateMutexes();
}

TInstallMutex::~TInstallMutex()
{
  CloseHandles();
}

std::string TInstallMutex::LocalPath(const std::string& Name)
{
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || *dir != '/')
    return {};
  return std::string(dir) + "/" + Name + ".lock";
}

std::string TInstallMutex::GlobalPath(const std::string& Name)
{
  return "/tmp/" + Name + ".lock";
}

void TInstallMutex::CreateMutexes()
{
  CloseHandles();
  LocalMutex = OpenMark(LocalPath(Name));
  GlobalMutex = OpenMark(GlobalPath(Name));
}

void TInstallMutex::CloseHandles()
{
  // Closing the last descriptor of a file releases its lock; the files stay for the next start.
  if (LocalMutex >= 0)
    close(LocalMutex);
  if (GlobalMutex >= 0)
    close(GlobalMutex);
  LocalMutex = -1;
  GlobalMutex = -1;
}

TInstallMutex& InstallMutex()
{
  static TInstallMutex instance("Corvane");
  return instance;
}
