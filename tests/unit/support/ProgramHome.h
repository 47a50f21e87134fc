#pragma once
// A private home for runs of the real program in a test: its home, data, config and runtime folders,
// and its record of each window it shows (one JSON object a line, to the file that
// CORVANE_DEBUG_WINDOWS names).

#include "XvfbSession.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace TestSupport {

class TProgramHome
{
public:
  TProgramHome()
  {
    QDir(Dir.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(Dir.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString WindowsDump() const { return Dir.path() + QStringLiteral("/windows.jsonl"); }

  // How often a window of Class was shown so far (any class when Class is null).
  int Shown(const char* Class) const
  {
    int Count = 0;
    QFile F(WindowsDump());
    if (F.open(QIODevice::ReadOnly))
      for (const QByteArray& Line : F.readAll().split('\n')) {
        const QJsonObject R = QJsonDocument::fromJson(Line).object();
        if (R[QStringLiteral("event")] == QStringLiteral("window") &&
            (!Class || R[QStringLiteral("class")] == QLatin1String(Class)))
          ++Count;
      }
    return Count;
  }

  // Waits until windows of Class were shown Count times.
  bool WaitShown(const char* Class, int Count, int TimeoutMs) const
  {
    return WaitUntil([&] { return Shown(Class) >= Count; }, TimeoutMs);
  }

  // Base with the program's folders and its record of windows put in.
  QProcessEnvironment Environment(QProcessEnvironment Base) const
  {
    Base.insert(QStringLiteral("HOME"), Dir.path());
    Base.insert(QStringLiteral("XDG_DATA_HOME"), Dir.path() + QStringLiteral("/data"));
    Base.insert(QStringLiteral("XDG_CONFIG_HOME"), Dir.path() + QStringLiteral("/config"));
    Base.insert(QStringLiteral("XDG_RUNTIME_DIR"), Dir.path() + QStringLiteral("/run"));
    Base.insert(QStringLiteral("CORVANE_DEBUG_WINDOWS"), WindowsDump());
    return Base;
  }

  QTemporaryDir Dir;
};

} // namespace TestSupport
