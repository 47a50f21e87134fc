#pragma once
// The real program run on the simulated LAN: a private home for one run (its database and its dump
// of each scan's end), starting it in a namespace, ending it with SIGTERM, and reading its file.

#include "LanHarness.h"
#include "ProgramHome.h"
#include "TestProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lan::program {

// A private home for runs of the program on the LAN: besides its folders and record of windows, its
// database and its dump of each scan's end.
class TProgramHome : public TestSupport::TProgramHome
{
public:
  QString Dump() const { return Dir.path() + QStringLiteral("/dump.jsonl"); }

  // Where the program shows its windows: environment that Start puts over its own (empty:
  // offscreen).
  QProcessEnvironment Display;

  QString Database() const
  {
    QDirIterator It(Dir.path(), {QStringLiteral("Corvane.DB")}, QDir::Files, QDirIterator::Subdirectories);
    return It.hasNext() ? It.next() : QString();
  }

  // Starts the program in the watcher's namespace (or in Netns); its dump goes to DumpFile when
  // given (a second copy of the program in the same home), else to Dump().
  std::unique_ptr<QProcess> Start(const QStringList& Args, const char* Netns = lan::Watch.Netns,
                                  const QString& DumpFile = {}) const
  {
    auto P = std::make_unique<QProcess>();
    QProcessEnvironment Env = Environment(QProcessEnvironment::systemEnvironment());
    Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Env.insert(QStringLiteral("CORVANE_DEBUG_DUMP"), DumpFile.isEmpty() ? Dump() : DumpFile);
    for (const QString& Key : Display.keys())
      Env.insert(Key, Display.value(Key));
    P->setProcessEnvironment(Env);
    P->setProcessChannelMode(QProcess::MergedChannels);
    QStringList Full{QStringLiteral("netns"), QStringLiteral("exec"), QString::fromLatin1(Netns),
                     QDir::current().absoluteFilePath(QStringLiteral("bin/Corvane"))};
    Full += Args;
    P->start(QStringLiteral("ip"), Full);
    return P;
  }

  // The scan-end records written so far (to DumpFile when given); other records are left out.
  std::vector<QJsonObject> Records(const QString& DumpFile = {}) const { return Events("scan-end", DumpFile); }

  // The records of Event written so far (to DumpFile when given).
  std::vector<QJsonObject> Events(const char* Event, const QString& DumpFile = {}) const
  {
    std::vector<QJsonObject> Result;
    QFile F(DumpFile.isEmpty() ? Dump() : DumpFile);
    if (F.open(QIODevice::ReadOnly))
      for (const QByteArray& Line : F.readAll().split('\n'))
        if (!Line.trimmed().isEmpty()) {
          QJsonObject Record = QJsonDocument::fromJson(Line).object();
          if (Record.value(QStringLiteral("event")).toString() == QLatin1String(Event))
            Result.push_back(std::move(Record));
        }
    return Result;
  }

  bool WaitForRecords(std::size_t Count, int TimeoutMs, const QString& DumpFile = {}) const
  {
    return TestSupport::WaitUntil([&] { return Records(DumpFile).size() >= Count; }, TimeoutMs);
  }
};

// Ends the program the way a desktop session does; its exit code, or -1.
inline int Terminate(QProcess& P) { return TestSupport::EndProcess(P, 20000); }

class TDb
{
public:
  explicit TDb(const QString& Path) { sqlite3_open_v2(Path.toUtf8().constData(), &FDb, SQLITE_OPEN_READWRITE, nullptr); }
  ~TDb() { sqlite3_close(FDb); }
  bool Ok() const { return FDb != nullptr; }

  void Exec(const std::string& Sql) { ASSERT_EQ(sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << Sql; }

  std::vector<std::vector<std::string>> Rows(const std::string& Sql)
  {
    std::vector<std::vector<std::string>> Result;
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &S, nullptr) != SQLITE_OK)
      return Result;
    while (sqlite3_step(S) == SQLITE_ROW) {
      std::vector<std::string> Row;
      for (int c = 0; c < sqlite3_column_count(S); ++c) {
        const auto* T = sqlite3_column_text(S, c);
        Row.emplace_back(T ? reinterpret_cast<const char*>(T) : "");
      }
      Result.push_back(std::move(Row));
    }
    sqlite3_finalize(S);
    return Result;
  }

  std::string Config(const std::string& Key)
  {
    const auto R = Rows("SELECT VALUE FROM CONFIG WHERE NAME = '" + Key + "'");
    return R.empty() ? "<missing>" : R[0][0];
  }

  void SetConfig(const std::string& Key, const std::string& Value)
  {
    Exec("INSERT OR REPLACE INTO CONFIG (NAME, VALUE) VALUES ('" + Key + "', '" + Value + "')");
  }

private:
  sqlite3* FDb = nullptr;
};

inline std::string Upper(std::string S)
{
  for (char& C : S)
    C = char(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

struct TRow
{
  std::string MAC;
  bool Known = false;
  std::string Comment;
};

inline std::map<std::string, TRow> RowsByIP(const QJsonObject& Record)
{
  std::map<std::string, TRow> Rows;
  for (const QJsonValue& V : Record[QStringLiteral("rows")].toArray()) {
    const QJsonObject R = V.toObject();
    Rows[R[QStringLiteral("ip")].toString().toStdString()] = {R[QStringLiteral("mac")].toString().toStdString(),
                                                              R[QStringLiteral("known")].toBool(),
                                                              R[QStringLiteral("comment")].toString().toStdString()};
  }
  return Rows;
}

// The first run makes the database; the settings the test needs go in before the real run.
inline void Prepare(const TProgramHome& Home, const std::map<std::string, std::string>& Settings)
{
  auto P = Home.Start({});
  ASSERT_TRUE(P->waitForStarted(10000));
  // The database is made before the first window shows.
  ASSERT_TRUE(Home.WaitShown(nullptr, 1, 30000)) << P->readAll().toStdString();
  ASSERT_EQ(Terminate(*P), 0) << P->readAll().toStdString();
  QFile::remove(Home.WindowsDump());
  const QString Path = Home.Database();
  ASSERT_FALSE(Path.isEmpty());
  TDb Db(Path);
  ASSERT_TRUE(Db.Ok());
  Db.SetConfig("GenIfName", "br0");
  Db.SetConfig("GenRescanFreq", "0");
  Db.SetConfig("AdvOnlineRecog", "0");
  for (const auto& [Key, Value] : Settings)
    Db.SetConfig(Key, Value);
  // The first run may have probed what the DHCP watcher reported.
  QFile::remove(Home.Dump());
}

// The hosts of the LAN that a scan of br0 finds, besides this computer.
inline const lan::THost* const Probed[] = {&lan::Dns,   &lan::NetBios, &lan::Mdns,   &lan::Snmp,
                                           &lan::SnmpWeb, &lan::Web,   &lan::Redirect, &lan::Named,
                                           &lan::NoIcmp,  &lan::SlowArp, &lan::Gateway};

} // namespace lan::program
