/*
 * Linux back end of TOSUtil. It reads the user and host name from the password database and
 * gethostname, finds XDG data folders and creates them private, and asks the desktop portal over
 * its own D-Bus connection whether dark colors are preferred. It also reports disk space, file
 * times and writability, and expands environment variables. Two module settings, the portal
 * timeout (an atomic) and the small-icon-size provider (behind a mutex), may be changed from any
 * thread at any time. MakePrivate restricts the permissions of one path.
 */
#include "OSUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Read again on each portal call. SetPortalTimeout exchanges it, clamped to 1 through INT_MAX
// milliseconds.
std::atomic<int> PortalTimeoutMs{1000};
constexpr TSize DefaultSmallIconSize{16, 16};

std::mutex IconSizeLock;
// Guarded by IconSizeLock. GetSmallIconSize copies it under the lock and calls the copy outside,
// so a provider that resets the provider cannot deadlock.
std::function<TSize()> IconSizeProvider;

std::string Env(const char* Name)
{
  // An unset variable gives the empty string, which the callers treat the same as a relative
  // value.
  const char* value = std::getenv(Name);
  return value ? value : "";
}

bool IsAbsolute(const std::string& Path)
{
  return !Path.empty() && Path.front() == '/';
}

std::string WithoutTrailingSlash(std::string Path)
{
  // Never shortens below one character, so "/" stays "/" and "/home/u//" becomes "/home/u".
  while (Path.size() > 1 && Path.back() == '/')
    Path.pop_back();
  return Path;
}

bool IsDirectory(const std::string& Path)
{
  struct stat st{};
  // stat follows links, so a link to a directory counts as a directory.
  return stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; new folders are private to the user, as XDG asks for the data folders.
bool MakeDirectories(const std::string& Path)
{
  if (IsDirectory(Path))
    return true;
  // Creates each prefix ending at a '/' and the whole path. For "/a/b" it tries "/a", then "/a/b".
  // Starting at 1 skips the empty prefix of the root.
  for (std::size_t pos = 1; pos <= Path.size(); ++pos) {
    if (pos != Path.size() && Path[pos] != '/')
      continue;
    const std::string part = Path.substr(0, pos);
    // EEXIST is tolerated for folders made earlier. A file of that name also gives EEXIST, which
    // the final IsDirectory check catches.
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  return IsDirectory(Path);
}

std::string HomeDir()
{
  // An absolute HOME wins. Otherwise the password entry of the effective user is used, and the
  // result is empty when neither gives a folder.
  std::string home = Env("HOME");
  if (IsAbsolute(home))
    return WithoutTrailingSlash(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return WithoutTrailingSlash(found->pw_dir);
  return "";
}

// An XDG folder variable: used when absolute, else the default below the home folder.
std::string XdgDir(const char* Variable, const char* HomeRelativeDefault)
{
  const std::string value = Env(Variable);
  if (IsAbsolute(value))
    return WithoutTrailingSlash(value);
  const std::string home = HomeDir();
  // For example, with XDG_DATA_HOME unset and HOME=/home/u the result is /home/u/.local/share.
  return home.empty() ? "" : home + "/" + HomeRelativeDefault;
}

// Arguments of a portal reply come wrapped in one or more D-Bus variants.
QVariant Unwrap(QVariant Value)
{
  // The depth limit bounds the unwrapping of nested variants.
  for (int depth = 0; depth < 8 && Value.metaType() == QMetaType::fromType<QDBusVariant>();
       ++depth)
    Value = qvariant_cast<QDBusVariant>(Value).variant();
  return Value;
}

// The desktop portal's color-scheme: 0 no preference, 1 prefer dark, 2 prefer light; -1 when
// there is no answer or it is not a number.
int ReadColorScheme(QDBusConnection& Bus)
{
  // ReadOne is tried first. An UnknownMethod error falls back to Read, whose reply may be wrapped
  // more deeply, which Unwrap handles.
  for (const char* method : {"ReadOne", "Read"}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QString::fromLatin1(method));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    const QDBusMessage reply = Bus.call(call, QDBus::Block, PortalTimeoutMs.load());
    if (reply.type() == QDBusMessage::ErrorMessage) {
      // Portals before version 2 lack ReadOne; any other error is the final answer.
      if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        continue;
      return -1;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
      return -1;
    const QVariant value = Unwrap(reply.arguments().constFirst());
    // Every integer type is accepted and converted with toInt. Any other type counts as no answer.
    switch (value.metaType().id()) {
      case QMetaType::UInt:
      case QMetaType::Int:
      case QMetaType::UChar:
      case QMetaType::UShort:
      case QMetaType::Short:
      case QMetaType::ULongLong:
      case QMetaType::LongLong:
        return value.toInt();
      default:
        return -1;
    }
  }
  return -1;
}

class TPlatformOSUtil final : public TOSUtil
{
public:
  bool IsAdmin() override { return geteuid() == 0; }

  bool SystemUsesDarkTheme() override
  {
    // The address is read here, not cached by the library, so a changed session is seen.
    QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    // Without the variable, the usual socket under XDG_RUNTIME_DIR is used only when the file
    // exists.
    if (address.isEmpty()) {
      const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
      if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    }
    if (address.isEmpty())
      return false;
    static std::atomic<int> serial{0};
    // Each call gets its own connection name, so concurrent calls never share or close each
    // other's connection.
    const QString name = QStringLiteral("corvane-osutil-%1").arg(++serial);
    int scheme = -1;
    {
      QDBusConnection bus = QDBusConnection::connectToBus(address, name);
      if (bus.isConnected())
        scheme = ReadColorScheme(bus);
    }
    // The connection object goes out of scope in the block above before the name is released.
    QDBusConnection::disconnectFromBus(name);
    // Only "prefer dark" counts. No preference, "prefer light" and no answer all give false.
    return scheme == 1;
  }

  std::string GetUserName() override
  {
    // Reads the password entry of the effective user. The result is empty when the entry cannot be
    // read or has no name.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
        !found->pw_name)
      return "";
    return found->pw_name;
  }

  std::string GetComputerName() override
  {
    // A name of HOST_NAME_MAX characters needs the whole buffer; the last byte stays a terminator.
    char buf[HOST_NAME_MAX + 2] = {};
    if (gethostname(buf, HOST_NAME_MAX + 1) != 0)
      return "";
    return buf;
  }

  std::string GetAppDataDir() override
  {
    const std::string dir = XdgDir("XDG_DATA_HOME", ".local/share");
    // Empty when there is no home folder or the folder cannot be created.
    return !dir.empty() && MakeDirectories(dir) ? dir : "";
  }

  std::string GetCommonAppDataDir() override
  {
    // The first absolute entry of XDG_DATA_DIRS.
    const std::string dirs = Env("XDG_DATA_DIRS");
    std::string dir = "/usr/local/share";
    // Using <= lets the last entry, even an empty one, be visited. For example,
    // "share:/usr/share/" skips the relative "share" and yields "/usr/share". With no absolute
    // entry, /usr/local/share stays.
    for (std::size_t start = 0; start <= dirs.size();) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::string entry = dirs.substr(start, end - start);
      if (IsAbsolute(entry)) {
        dir = WithoutTrailingSlash(entry);
        break;
      }
      start = end + 1;
    }
    return MakeDirectories(dir) ? dir : "";
  }

  TSize GetSmallIconSize() override
  {
    std::function<TSize()> provider;
    {
      std::lock_guard lock(IconSizeLock);
      provider = IconSizeProvider;
    }
    return provider ? provider() : DefaultSmallIconSize;
  }

  int GetFirstDayOfWeek() override
  {
    // Qt numbers the days from Monday 1 to Sunday 7. Any other value falls back to Monday.
    const int day = static_cast<int>(QLocale().firstDayOfWeek());
    return day >= 1 && day <= 7 ? day : 1;
  }

  bool GetDiskFreeSpace(const std::string& Path, std::uint64_t& FreeBytes,
                        std::uint64_t& TotalBytes) override
  {
    struct statvfs st{};
    if (statvfs(Path.c_str(), &st) != 0)
      return false;
    // f_bavail counts the blocks free to unprivileged users, scaled by the fragment size, so it
    // can be less than what the superuser could use.
    FreeBytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    TotalBytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    return true;
  }

  bool IsDirectoryWritable(const std::string& Dir) override
  {
    std::string prefix = program_invocation_short_name ? program_invocation_short_name : "";
    // The test file is named after the first three characters of the program name plus six random
    // characters. mkostemp creates it exclusively.
    prefix = prefix.substr(0, 3);
    std::string name = WithoutTrailingSlash(Dir) + "/" + prefix + "XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
      return false;
    close(fd);
    // A test file that was created but cannot be removed would stay behind, so this raises an
    // error instead of answering.
    if (unlink(name.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), "Cannot delete " + name);
    return true;
  }

  std::string ExpandEnvironment(const std::string& Text) override
  {
    auto isNameChar = [](char c, bool first) {
      return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
             (!first && c >= '0' && c <= '9');
    };
    std::string result;
    result.reserve(Text.size());
    std::size_t i = 0;
    while (i < Text.size()) {
      if (Text[i] != '$') {
        result += Text[i++];
        continue;
      }
      std::size_t nameStart = i + 1, nameEnd = nameStart, next = nameStart;
      // ${NAME} runs to the next '}'. Without a closing brace the '$' is copied and scanning goes
      // on after it.
      if (nameStart < Text.size() && Text[nameStart] == '{') {
        ++nameStart;
        nameEnd = Text.find('}', nameStart);
        if (nameEnd == std::string::npos) {
          result += Text[i++];
          continue;
        }
        next = nameEnd + 1;
      } else {
        // A bare name is letters, digits and '_', not starting with a digit. So "$1" has an empty
        // name and is copied unchanged.
        while (nameEnd < Text.size() && isNameChar(Text[nameEnd], nameEnd == nameStart))
          ++nameEnd;
        next = nameEnd;
      }
      const std::string name = Text.substr(nameStart, nameEnd - nameStart);
      const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
      if (value)
        result += value;
      else
        result.append(Text, i, next - i);
      i = next == i ? i + 1 : next;
    }
    return result;
  }

  bool GetFileInfo(const std::string& FileName, TDateTime& Created, TDateTime& Modified,
                   std::int64_t& Size) override
  {
    struct statx stx{};
    std::int64_t createdSec = 0, modifiedSec = 0;
    long createdNsec = 0, modifiedNsec = 0;
    if (statx(AT_FDCWD, FileName.c_str(), AT_STATX_SYNC_AS_STAT,
              STATX_BASIC_STATS | STATX_BTIME, &stx) == 0) {
      modifiedSec = stx.stx_mtime.tv_sec;
      modifiedNsec = stx.stx_mtime.tv_nsec;
      if (stx.stx_mask & STATX_BTIME) {
        createdSec = stx.stx_btime.tv_sec;
        createdNsec = stx.stx_btime.tv_nsec;
      } else {
        // No birth time recorded: the file is at least as old as its last change of either kind.
        const bool mtimeFirst = stx.stx_mtime.tv_sec < stx.stx_ctime.tv_sec;
        // The choice compares whole seconds only. When the seconds are equal, ctime is taken.
        createdSec = mtimeFirst ? stx.stx_mtime.tv_sec : stx.stx_ctime.tv_sec;
        createdNsec = mtimeFirst ? stx.stx_mtime.tv_nsec : stx.stx_ctime.tv_nsec;
      }
      Size = static_cast<std::int64_t>(stx.stx_size);
    } else {
      // Only a kernel without statx falls back to stat. Any other failure, such as a missing file,
      // is final.
      if (errno != ENOSYS)
        return false;
      struct stat st{};
      if (stat(FileName.c_str(), &st) != 0)
        return false;
      modifiedSec = st.st_mtim.tv_sec;
      modifiedNsec = st.st_mtim.tv_nsec;
      const bool mtimeFirst = st.st_mtim.tv_sec < st.st_ctim.tv_sec;
      createdSec = mtimeFirst ? st.st_mtim.tv_sec : st.st_ctim.tv_sec;
      createdNsec = mtimeFirst ? st.st_mtim.tv_nsec : st.st_ctim.tv_nsec;
      Size = static_cast<std::int64_t>(st.st_size);
    }
    Created = UnixToLocalDateTime(createdSec, createdNsec);
    Modified = UnixToLocalDateTime(modifiedSec, modifiedNsec);
    return true;
  }
};

} // namespace

std::unique_ptr<TOSUtil> CreatePlatformOSUtil()
{
  return std::make_unique<TPlatformOSUtil>();
}

void SetSmallIconSizeProvider(std::function<TSize()> Provider)
{
  std::lock_guard lock(IconSizeLock);
  IconSizeProvider = std::move(Provider);
}

std::chrono::milliseconds SetPortalTimeout(std::chrono::milliseconds Timeout)
{
  // For example, 0 ms becomes 1 ms and anything above INT_MAX becomes INT_MAX. The previous value
  // is returned.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(Timeout.count(), 1, INT_MAX);
  return std::chrono::milliseconds(PortalTimeoutMs.exchange(static_cast<int>(ms)));
}

bool MakePrivate(const std::string& Path)
{
  // Opened without following links and without blocking on a FIFO, then changed through the
  // descriptor, so what is checked is what is changed.
  const int fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ELOOP;
  struct stat st{};
  bool ok = fstat(fd, &st) == 0;
  // Only the owner's entries are changed. An entry owned by someone else leaves ok true and its
  // mode untouched.
  if (ok && st.st_uid == geteuid()) {
    // Folders keep only the owner's rwx bits and regular files only the owner's rw bits, so 0644
    // becomes 0600. Any other type keeps every bit and is never changed.
    const mode_t keep = S_ISDIR(st.st_mode) ? S_IRWXU : S_ISREG(st.st_mode) ? (S_IRUSR | S_IWUSR) : 07777;
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && keep != 07777)
      ok = fchmod(fd, st.st_mode & keep) == 0;
  }
  close(fd);
  return ok;
}
