/*
 * Creates and removes a per-user autostart desktop entry, keeping no state between calls, so a
 * changed environment takes effect on the next call. EntryPath builds the file name from
 * XDG_CONFIG_HOME, else from HOME or the password database. SetEnabled(true) writes a desktop
 * entry whose Exec line is ExecValue of the running program's path, read from /proc/self/exe. It
 * writes to a temporary file and renames that over the entry. SetEnabled(false) unlinks the entry,
 * and GetEnabled only checks that something exists at the path.
 */
#include "Core.AutoRun.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const ProductName = "Corvane";

// An empty HOME counts as unset. When neither HOME nor the password entry gives a directory the
// result is empty, and ConfigHome then yields "/.config".
std::string HomeDir()
{
  if (const char* home = std::getenv("HOME"); home && *home)
    return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return {};
}

std::string ConfigHome()
{
  // XDG base directories ignore a relative value.
  if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && *dir == '/')
    return dir;
  return HomeDir() + "/.config";
}

// The link's target is the running executable. A failure to read it throws, and SetEnabled lets
// that propagate before it has written anything.
std::string ProgramPath()
{
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    throw std::system_error(ec, "/proc/self/exe");
  return exe.string();
}

// Reads errno at the throw, so it must be called before anything else can change errno.
[[noreturn]] void ThrowErrno(const std::string& What)
{
  throw std::system_error(errno, std::generic_category(), What);
}

} // namespace

std::string TAutoRunStatus::EntryPath()
{
  return ConfigHome() + "/autostart/" + ProductName + ".desktop";
}

// For example, a path a$b becomes "a\$b" after the first pass and "a\\$b" after the second. A path
// 50% becomes "50%%".
std::string TAutoRunStatus::ExecValue(const std::string& ProgramPath)
{
  // Inside the quotes ", `, $ and \ take a backslash; then the string value rules double every
  // backslash and escape line breaks, and a field code % becomes %%.
  std::string quoted = "\"";
  for (char c : ProgramPath) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '%': out += "%%"; break;
    default: out += c;
    }
  }
  return out;
}

bool TAutoRunStatus::GetEnabled() const
{
  struct stat st{};
  // lstat does not follow links, so a symlink at the path counts as enabled even when its target
  // is gone.
  return lstat(EntryPath().c_str(), &st) == 0;
}

void TAutoRunStatus::SetEnabled(bool Value)
{
  const std::string path = EntryPath();
  if (!Value) {
    // A missing entry is not an error, so disabling twice succeeds.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      ThrowErrno(path);
    return;
  }
  // An existing entry is kept as it is, even one that points at another program.
  if (GetEnabled())
    return;

  const fs::path dir = fs::path(path).parent_path();
  std::error_code ec;
  // Succeeds when the folder already exists; only a real failure throws.
  fs::create_directories(dir, ec);
  if (ec)
    throw std::system_error(ec, dir.string());

  const std::string text = std::string("[Desktop Entry]\n"
                                       "Type=Application\n"
                                       "Name=") +
                           ProductName + "\nExec=" + ExecValue(ProgramPath()) + "\nTerminal=false\n";
  // Written beside the entry and renamed over it, so a failed write leaves no half entry behind.
  const std::string tmp = path + ".tmp";
  {
    // trunc replaces a temporary file left by an earlier failed attempt.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      ThrowErrno(tmp);
    out << text;
    out.flush();
    if (!out) {
      // errno is saved first because std::remove may overwrite it.
      int err = errno;
      std::remove(tmp.c_str());
      throw std::system_error(err, std::generic_category(), tmp);
    }
  }
  // On failure the temporary file is removed, so only the old state remains.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    std::remove(tmp.c_str());
    throw std::system_error(err, std::generic_category(), path);
  }
}

// A function-local static, built on first use; every caller shares it.
TAutoRunStatus& AutoRunStatus()
{
  static TAutoRunStatus instance;
  return instance;
}
