/*
 * Checks the autostart switch and the install lock against real files in throwaway folders. The
 * autostart tests point XDG_CONFIG_HOME at a temporary folder through TEnvVar and drive the shared
 * AutoRunStatus object: how ExecValue quotes a path, what enabling writes, that an existing entry
 * is left alone, and that failures reach the caller as std::system_error. The lock tests redirect
 * XDG_RUNTIME_DIR and probe TInstallMutex's per-user and /tmp lock files from outside with flock,
 * including symlinks, FIFOs, folders and another user's file.
 */
#include "Core.AutoRun.h"
#include "Core.Install.Linux.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, compared like any other content.
std::string ReadFile(const std::string& Path)
{
  std::ifstream in(Path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets an environment variable for one scope and puts the old value back.
class TEnvVar
{
public:
  TEnvVar(const char* Name, const std::string* Value) : FName(Name)
  {
    // getenv's result may point into storage that setenv below replaces, so the old value is
    // copied into FOld before the change.
    if (const char* old = std::getenv(Name))
      FOld = old, FHad = true;
    if (Value)
      setenv(Name, Value->c_str(), 1);
    else
      unsetenv(Name);
  }
  // A variable absent before the scope is unset again rather than left empty.
  ~TEnvVar()
  {
    if (FHad)
      setenv(FName, FOld.c_str(), 1);
    else
      unsetenv(FName);
  }

private:
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

// Members are built in declaration order and each needs the one above: Config uses Dir's path, Env
// takes Config's address, Entry extends Config. Destruction runs backwards, so the environment is
// restored before the folder goes.
class AutoRunTest : public ::testing::Test
{
protected:
  QTemporaryDir Dir;
  std::string Config = Dir.path().toStdString() + "/config";
  TEnvVar Env{"XDG_CONFIG_HOME", &Config};
  std::string Entry = Config + "/autostart/Corvane.desktop";
};

} // namespace

// The expected values are raw strings, so their backslashes are literal. A double quote, dollar
// sign or backtick gets a backslash, which desktop-entry string escaping then doubles: a"b becomes
// a\\"b. A backslash becomes four, % becomes %%, and every path is quoted, spaces or not.
TEST(AutoRunExec, QuotesAndEscapesByDesktopEntryRules)
{
  struct Case
  {
    const char* Path;
    const char* Exec;
  } cases[] = {
      {"/usr/bin/Corvane", R"("/usr/bin/Corvane")"},
      {"/opt/My Apps/Corvane", R"("/opt/My Apps/Corvane")"},
      {R"(/opt/a"b/$HOME/`x`/Corvane)", R"("/opt/a\\"b/\\$HOME/\\`x\\`/Corvane")"},
      {R"(/opt/back\slash/100%/Corvane)", R"("/opt/back\\\\slash/100%%/Corvane")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TAutoRunStatus::ExecValue(c.Path), c.Exec) << c.Path;
}

TEST_F(AutoRunTest, EnableWritesQuotedProgramPathAndDisableRemovesIt)
{
  EXPECT_EQ(TAutoRunStatus::EntryPath(), Entry);
  TAutoRunStatus& status = AutoRunStatus();
  EXPECT_FALSE(status.GetEnabled());
  EXPECT_NO_THROW(status.SetEnabled(false)) << "nothing to remove is no error";

  status.SetEnabled(true);
  EXPECT_TRUE(status.Enabled());
  // The Exec line must name the running test binary, read through /proc/self/exe.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string text = ReadFile(Entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=" + TAutoRunStatus::ExecValue(exe) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  // No temporary file may remain beside the entry once the write succeeded.
  EXPECT_FALSE(fs::exists(Entry + ".tmp"));

  status.SetEnabled(false);
  EXPECT_FALSE(status.GetEnabled());
  EXPECT_FALSE(fs::exists(Entry));
}

// An empty file and an entry naming another program both count as enabled, and enabling again
// leaves their bytes untouched.
TEST_F(AutoRunTest, AnExistingEntryCountsAndIsLeftAsItIs)
{
  fs::create_directories(Config + "/autostart");
  for (const std::string& content : {std::string(), std::string("[Desktop Entry]\nExec=\"/other/path\"\n")}) {
    std::ofstream(Entry, std::ios::binary | std::ios::trunc) << content;
    EXPECT_TRUE(AutoRunStatus().GetEnabled());
    AutoRunStatus().SetEnabled(true);
    EXPECT_EQ(ReadFile(Entry), content);
  }
}

TEST_F(AutoRunTest, WriteAndDeleteFailuresReachTheCaller)
{
  // The configuration folder is a plain file: the entry cannot be written.
  std::ofstream(Config) << "x";
  EXPECT_THROW(AutoRunStatus().SetEnabled(true), std::system_error);
  EXPECT_FALSE(AutoRunStatus().GetEnabled());
  fs::remove(Config);

  // The entry is a folder that holds a file: it cannot be deleted.
  fs::create_directories(Entry);
  // A file inside keeps the folder from being removed, so disabling must throw while the status
  // still reads enabled.
  std::ofstream(Entry + "/keep") << "x";
  EXPECT_TRUE(AutoRunStatus().GetEnabled());
  EXPECT_THROW(AutoRunStatus().SetEnabled(false), std::system_error);
}

namespace {

class InstallMutexTest : public ::testing::Test
{
protected:
  // The per-user lock goes with the temporary folder; the /tmp one, whether file, symlink or FIFO,
  // must be removed here.
  void TearDown() override
  {
    std::remove(TInstallMutex::GlobalPath(Name).c_str());
  }

  // Whether an exclusive lock on Path is refused, as it is while any copy holds its shared lock.
  static bool Held(const std::string& Path)
  {
    int fd = open(Path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
      return false;
    // A non-blocking exclusive lock fails with EWOULDBLOCK only while some descriptor holds a
    // lock; any other error counts as not held. Closing drops whatever this probe took.
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
  }

  QTemporaryDir Dir;
  std::string Runtime = Dir.path().toStdString();
  TEnvVar Env{"XDG_RUNTIME_DIR", &Runtime};
  std::string Name = "CorvaneTest-" + std::to_string(getpid());
};

} // namespace

// Both copies get both locks only because the locks are shared, and the second copy's end must not
// free them while the first still runs.
TEST_F(InstallMutexTest, TwoCopiesBothHoldBothMarksUntilTheLastEnds)
{
  const std::string local = Runtime + "/" + Name + ".lock";
  const std::string global = "/tmp/" + Name + ".lock";
  EXPECT_EQ(TInstallMutex::LocalPath(Name), local);
  EXPECT_EQ(TInstallMutex::GlobalPath(Name), global);
  {
    TInstallMutex first(Name);
    EXPECT_GE(first.LocalMutex, 0);
    EXPECT_GE(first.GlobalMutex, 0);
    for (const auto& [path, mode] : {std::pair{local, 0600u}, std::pair{global, 0644u}}) {
      struct stat st{};
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
    {
      TInstallMutex second(Name);
      EXPECT_GE(second.LocalMutex, 0);
      EXPECT_GE(second.GlobalMutex, 0);
    }
    EXPECT_TRUE(Held(local));
    EXPECT_TRUE(Held(global));
  }
  EXPECT_FALSE(Held(local));
  EXPECT_FALSE(Held(global));
}

TEST_F(InstallMutexTest, AMarkThatCannotBeMadeIsLeftOutSilently)
{
  const std::string global = TInstallMutex::GlobalPath(Name);
  // A symlink planted at the machine-wide name is not followed.
  const std::string target = Runtime + "/victim";
  // The link points at a file that does not exist, so following it while creating would make that
  // file appear.
  ASSERT_EQ(symlink(target.c_str(), global.c_str()), 0);
  {
    TEnvVar noRuntime("XDG_RUNTIME_DIR", nullptr);
    TInstallMutex mutex(Name);
    EXPECT_EQ(mutex.LocalMutex, -1);
    EXPECT_EQ(mutex.GlobalMutex, -1);
  }
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(InstallMutexTest, AnotherUsersMachineWideMarkIsSharedReadOnly)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a file of another user";
  const std::string global = TInstallMutex::GlobalPath(Name);
  // As another user's first copy left it: theirs, readable by all. In sticky /tmp an O_CREAT open
  // of it is refused where fs.protected_regular is set, whoever asks.
  {
    int fd = open(global.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The file is handed to another user id, as another user's first copy would leave it.
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    close(fd);
  }
  TInstallMutex mutex(Name);
  EXPECT_GE(mutex.GlobalMutex, 0);
  // Not owning the file, the copy opens it read-only; a shared flock still works on such a
  // descriptor.
  EXPECT_EQ(fcntl(mutex.GlobalMutex, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(Held(global));
  struct stat st{};
  ASSERT_EQ(stat(global.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(InstallMutexTest, AMarkThatIsNoRegularFileIsLeftOutWithoutWaiting)
{
  const std::string global = TInstallMutex::GlobalPath(Name);
  const std::string local = Runtime + "/" + Name + ".lock";
  // A FIFO would block an open for reading until a writer came; a folder takes no flock worth having.
  ASSERT_EQ(mkfifo(global.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(local.c_str(), 0700), 0);
  // A blocked open would hang instead of failing, so the construction is timed.
  const auto start = std::chrono::steady_clock::now();
  {
    TInstallMutex mutex(Name);
    EXPECT_EQ(mutex.GlobalMutex, -1);
    EXPECT_EQ(mutex.LocalMutex, -1);
  }
  // An open of the FIFO would never return; room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  rmdir(local.c_str());
}
