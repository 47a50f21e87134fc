#include "Core.Install.Linux.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Share-locks an open mark, which must be a regular file; -1 (and closed) otherwise. The lock never
// waits: another process can hold only shared locks, or an exclusive one for a moment.
int LockMark(int fd)
{
  if (fd < 0)
    return -1;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The user's own mark, private to the user. O_NOFOLLOW keeps a planted symlink from steering the
// create elsewhere; O_NONBLOCK keeps a planted FIFO from holding the start.
int OpenLocalMark(const std::string& Path)
{
  if (Path.empty())
    return -1;
  return LockMark(open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR));
}

// The machine-wide mark in /tmp is shared by every user's copy, so it is only ever opened for
// reading (a shared flock needs no more), and never with O_CREAT when it exists: in a sticky
// folder the kernel refuses that on another user's file (fs.protected_regular). A missing mark is
// created exclusively, readable by all.
int OpenGlobalMark(const std::string& Path)
{
  constexpr int Flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = open(Path.c_str(), Flags);
  if (fd < 0 && errno == ENOENT) {
    fd = open(Path.c_str(), Flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    if (fd >= 0)
      fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH); // whatever the umask took away
    else if (errno == EEXIST)
      fd = open(Path.c_str(), Flags); // another copy made it just now
  }
  return LockMark(fd);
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
  LocalMutex = OpenLocalMark(LocalPath(Name));
  GlobalMutex = OpenGlobalMark(GlobalPath(Name));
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
