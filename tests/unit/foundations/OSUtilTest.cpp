/*
 * Tests for the platform OS helper. Each check either sets up a temporary folder and environment
 * variables, or forks a child that changes its host name or user, and then compares the helper's
 * answers. TScopedEnv swaps one variable for the length of a block and puts the old value back on
 * exit, so cases can nest without leaking into later tests. InChild turns a check into a child's
 * exit code, which keeps process-wide changes such as a new UTS namespace or a dropped user out of
 * the test runner. Root-only parts run only when the effective user is 0.
 */
#include "OSUtil.h"

#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for the life of the object.
class TScopedEnv
{
public:
  TScopedEnv(const char* Name, const std::optional<std::string>& Value) : FName(Name)
  {
    // The previous value is copied into FOld before setenv replaces it, so the destructor can
    // restore it; a variable that was unset leaves FOld empty and is unset again on exit.
    if (const char* old = std::getenv(Name))
      FOld = old;
    if (Value)
      setenv(Name, Value->c_str(), 1);
    else
      unsetenv(Name);
  }
  ~TScopedEnv()
  {
    if (FOld)
      setenv(FName.c_str(), FOld->c_str(), 1);
    else
      unsetenv(FName.c_str());
  }

private:
  std::string FName;
  std::optional<std::string> FOld;
};

// Runs Check in a child process; its exit code is the result (0 = passed).
int InChild(const std::function<int()>& Check)
{
  const pid_t pid = fork();
  if (pid == 0) {
    // 99 stays when Check throws, so an exception reads as a failure distinct from 0 and from the
    // 77 and 78 set-up codes that callers use.
    int code = 99;
    try {
      code = Check();
    } catch (...) {
    }
    // _exit, not exit: the forked copy of the runner must not run its exit handlers or flush its
    // copied output buffers.
    _exit(code);
  }
  int status = 0;
  // -1 covers a failed fork, a failed wait and a child ended by a signal, none of which a check's
  // exit code of 0 to 255 can equal.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

bool BecomeNobody()
{
  // Group first: once setuid gives up root, setgid would no longer be permitted. Both calls must
  // succeed for true.
  return setgid(65534) == 0 && setuid(65534) == 0;
}

} // namespace

TEST(OSUtil, AccessorReturnsOneInstance)
{
  EXPECT_EQ(&OSUtil(), &OSUtil());
}

TEST(OSUtil, AppDataFollowsXdgDataHome)
{
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string root = tmp.path().toStdString();
  auto os = CreatePlatformOSUtil();

  {
    // The trailing slash tests normalisation, since no expected path has it; an empty vendor or
    // product adds no segment, so {"", "Corvane"} gives <root>/data/Corvane.
    TScopedEnv data("XDG_DATA_HOME", root + "/data/");
    struct Case { const char* Vendor; const char* Product; std::string Expected; };
    const Case cases[] = {
        {"Orbelline", "Corvane", root + "/data/Orbelline/Corvane"},
        {"", "", root + "/data"},
        {"", "Corvane", root + "/data/Corvane"},
        {"Orbelline", "", root + "/data/Orbelline"},
    };
    for (const auto& c : cases)
      EXPECT_EQ(os->AppDataPath(c.Vendor, c.Product), c.Expected) << c.Vendor << "/" << c.Product;
    // Only the data folder itself is created, privately.
    struct stat st{};
    ASSERT_EQ(stat((root + "/data").c_str(), &st), 0);
    // The data folder is created with owner-only access, while vendor and product folders are left
    // for callers to make.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(root + "/data/Orbelline"));
  }
  {
    // Unset or relative: the default below HOME.
    TScopedEnv home("HOME", root + "/home");
    // An unset, relative or empty XDG_DATA_HOME all fall back to HOME/.local/share, and that
    // folder is created.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>{"relative/dir"},
          std::optional<std::string>{""}}) {
      TScopedEnv data("XDG_DATA_HOME", value);
      EXPECT_EQ(os->GetAppDataDir(), root + "/home/.local/share");
    }
    EXPECT_TRUE(fs::is_directory(root + "/home/.local/share"));
  }
  {
    // A folder that cannot be made gives the empty text, and so does the path below it: never a
    // folder at the root of the file system.
    std::ofstream(root + "/file") << "x";
    // A regular file partway along the path makes folder creation fail without needing special
    // permissions.
    TScopedEnv data("XDG_DATA_HOME", root + "/file/data");
    EXPECT_EQ(os->GetAppDataDir(), "");
    EXPECT_EQ(os->AppDataPath("Orbelline", "Corvane"), "");
  }
  {
    // The relative entry is skipped and the first absolute one wins with its trailing slash
    // dropped, so /usr/share is never reached.
    TScopedEnv dirs("XDG_DATA_DIRS", "relative:" + root + "/common/:/usr/share");
    EXPECT_EQ(os->GetCommonAppDataDir(), root + "/common");
    EXPECT_TRUE(fs::is_directory(root + "/common"));
  }
}

TEST(OSUtil, UserAndComputerNames)
{
  auto os = CreatePlatformOSUtil();
  EXPECT_FALSE(os->GetUserName().empty());
  EXPECT_FALSE(os->GetComputerName().empty());
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for a private host name and another user";
  EXPECT_TRUE(os->IsAdmin());
  EXPECT_EQ(os->GetUserName(), "root");

  // Names longer than Windows' 15 characters come back whole, up to the longest Linux allows.
  for (const std::string& name : {std::string("abcdefghijklmno"), std::string("a-rather-long-host-name-for-a-linux-box"),
                                 std::string(HOST_NAME_MAX, 'h')}) {
    EXPECT_EQ(InChild([&] {
                // A new UTS namespace gives the child its own host name, so sethostname never
                // changes the machine's. 77 and 78 mark set-up failures, apart from a wrong answer
                // (1).
                if (unshare(CLONE_NEWUTS) != 0)
                  return 77;
                if (sethostname(name.c_str(), name.size()) != 0)
                  return 78;
                return os->GetComputerName() == name ? 0 : 1;
              }),
              0)
        << name;
  }
  EXPECT_EQ(InChild([&] {
              if (!BecomeNobody())
                return 77;
              return !os->IsAdmin() && os->GetUserName() == "nobody" ? 0 : 1;
            }),
            0);
}

TEST(OSUtil, MakePrivateNarrowsFoldersAndFilesOnly)
{
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString();
  // lstat leaves links unfollowed; 01000000 lies outside the 07777 mask, so it marks a missing
  // path without matching any real mode.
  const auto mode = [](const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 01000000u;
  };
  struct
  {
    const char* What;
    std::function<std::string()> Make;
    unsigned Before, After;
  } cases[] = {
      {"wide folder", [&] { mkdir((root + "/d").c_str(), 0755); return root + "/d"; }, 0755, 0700},
      {"wide file", [&] { close(open((root + "/f").c_str(), O_CREAT | O_WRONLY, 0644)); return root + "/f"; }, 0644, 0600},
      {"read-only file for all", [&] { close(open((root + "/r").c_str(), O_CREAT | O_WRONLY, 0444)); return root + "/r"; },
       0444, 0400},
      {"private file", [&] { close(open((root + "/p").c_str(), O_CREAT | O_WRONLY, 0600)); return root + "/p"; }, 0600, 0600},
      {"FIFO", [&] { mkfifo((root + "/q").c_str(), 0666); return root + "/q"; }, 0666, 0666},
      {"missing", [&] { return root + "/none"; }, 01000000, 01000000},
  };
  // The rule: group and other bits are cleared and owner bits kept, so 0444 becomes 0400. A FIFO
  // or a missing path is left alone and still reported as success.
  for (const auto& c : cases) {
    const std::string path = c.Make();
    chmod(path.c_str(), c.Before); // whatever the umask took
    EXPECT_TRUE(MakePrivate(path)) << c.What;
    EXPECT_EQ(mode(path), c.After) << c.What;
  }
  // A link is not followed: its target keeps its mode.
  close(open((root + "/target").c_str(), O_CREAT | O_WRONLY, 0644));
  chmod((root + "/target").c_str(), 0644);
  ASSERT_EQ(symlink((root + "/target").c_str(), (root + "/link").c_str()), 0);
  MakePrivate(root + "/link");
  EXPECT_EQ(mode(root + "/target"), 0644u);
}

TEST(OSUtil, FirstDayOfWeekFollowsTheLocale)
{
  auto os = CreatePlatformOSUtil();
  const QLocale saved;
  const std::pair<const char*, int> cases[] = {{"de_DE", 1}, {"en_US", 7}, {"en_GB", 1},
                                               {"ar_EG", 6}};
  for (const auto& [name, day] : cases) {
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    // Days use Qt's numbering, Monday 1 to Sunday 7, so a Saturday start is 6.
    EXPECT_EQ(os->GetFirstDayOfWeek(), day) << name;
  }
  QLocale::setDefault(saved);
}

TEST(OSUtil, DiskAndFileQueries)
{
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string dir = tmp.path().toStdString();
  auto os = CreatePlatformOSUtil();

  // 1 and 2 are sentinels: a failed query must leave both untouched, which the sum of 3 below
  // checks.
  std::uint64_t freeBytes = 1, totalBytes = 2;
  ASSERT_TRUE(os->GetDiskFreeSpace(dir, freeBytes, totalBytes));
  EXPECT_GT(totalBytes, 0u);
  EXPECT_LE(freeBytes, totalBytes);
  freeBytes = 1, totalBytes = 2;
  EXPECT_FALSE(os->GetDiskFreeSpace(dir + "/missing", freeBytes, totalBytes));
  EXPECT_EQ(freeBytes + totalBytes, 3u);

  EXPECT_TRUE(os->IsDirectoryWritable(dir));
  // The writability probe leaves nothing behind in the folder.
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_FALSE(os->IsDirectoryWritable(dir + "/missing"));

  const std::string file = dir + "/f.bin";
  std::ofstream(file) << "12345";
  const timespec times[2] = {{1700000000, 0}, {1700000000, 500'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  TDateTime created = -1, modified = -1;
  std::int64_t size = -1;
  ASSERT_TRUE(os->GetFileInfo(file, created, modified, size));
  EXPECT_EQ(size, 5);
  // Modification time is set exactly, including half a second, so its local conversion must match;
  // creation time cannot be set, so it is only bounded between a past date and now.
  EXPECT_DOUBLE_EQ(modified, UnixToLocalDateTime(1700000000, 500'000'000));
  EXPECT_GT(created, EncodeDate(2023, 1, 1));
  EXPECT_LE(created, Now());
  created = modified = -1, size = -1;
  EXPECT_FALSE(os->GetFileInfo(dir + "/missing", created, modified, size));
  EXPECT_EQ(created + modified + static_cast<double>(size), -3);

  if (geteuid() == 0) {
    // 0755 lets the other user enter but not write, so the child returns 0 only if
    // IsDirectoryWritable says no.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(InChild([&] { return BecomeNobody() ? (os->IsDirectoryWritable(dir) ? 1 : 0) : 77; }),
              0);
  }
}

TEST(OSUtil, ExpandEnvironmentReplacesSetNames)
{
  TScopedEnv a("CORVANE_TEST_A", "alpha");
  TScopedEnv unset("CORVANE_TEST_UNSET", std::nullopt);
  auto os = CreatePlatformOSUtil();
  // A name expands only when it is followed by a non-name character or closed by a brace. A longer
  // name such as CORVANE_TEST_Ax is looked up whole and, being unset, stays as written. So do
  // unset names, $ before a digit or at the end, an unclosed brace and ${}.
  const std::pair<const char*, const char*> cases[] = {
      {"$CORVANE_TEST_A/x", "alpha/x"},
      {"${CORVANE_TEST_A}x", "alphax"},
      {"$CORVANE_TEST_Ax", "$CORVANE_TEST_Ax"},
      {"$CORVANE_TEST_UNSET and ${CORVANE_TEST_UNSET}", "$CORVANE_TEST_UNSET and ${CORVANE_TEST_UNSET}"},
      {"cost $5, 100% $", "cost $5, 100% $"},
      {"${CORVANE_TEST_A", "${CORVANE_TEST_A"},
      {"${}", "${}"},
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(os->ExpandEnvironment(in), out) << in;
}

TEST(OSUtil, SmallIconSizeComesFromTheInstalledProvider)
{
  auto os = CreatePlatformOSUtil();
  EXPECT_EQ(os->GetSmallIconSize(), (TSize{16, 16}));
  // The provider is process-wide: installing one changes the answer of a helper made earlier, and
  // nullptr restores the 16 by 16 default.
  SetSmallIconSizeProvider([] { return TSize{24, 24}; });
  EXPECT_EQ(os->GetSmallIconSize(), (TSize{24, 24}));
  SetSmallIconSizeProvider(nullptr);
  EXPECT_EQ(os->GetSmallIconSize(), (TSize{16, 16}));
}
