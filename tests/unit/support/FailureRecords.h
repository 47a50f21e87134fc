#pragma once
// The program's failure records in captured standard error: "Corvane: YYYY-MM-DD HH:MM:SS text",
// one a line; and a capture of standard error that can be read while it goes on.

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct TFailureRecord
{
  QDateTime When; // local time, to the second
  QString Text;
};

// Every line of Output that is a failure record, in order; a line that only looks like one (no
// valid time) is left out.
inline std::vector<TFailureRecord> FailureRecords(const std::string& Output)
{
  static const QRegularExpression Line(QStringLiteral("^Corvane: (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) (.*)$"));
  std::vector<TFailureRecord> Records;
  for (const QString& L : QString::fromStdString(Output).split(u'\n')) {
    const QRegularExpressionMatch M = Line.match(L);
    if (!M.hasMatch())
      continue;
    const QDateTime When = QDateTime::fromString(M.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (When.isValid())
      Records.push_back({When, M.captured(2)});
  }
  return Records;
}

// The records whose text holds Part.
inline std::vector<TFailureRecord> FailureRecords(const std::string& Output, const QString& Part)
{
  std::vector<TFailureRecord> Found;
  for (TFailureRecord& R : FailureRecords(Output))
    if (R.Text.contains(Part))
      Found.push_back(std::move(R));
  return Found;
}

// When lies between From and To, to the second the record keeps.
inline bool RecordedBetween(const QDateTime& When, const QDateTime& From, const QDateTime& To)
{
  return When.toSecsSinceEpoch() >= From.toSecsSinceEpoch() && When.toSecsSinceEpoch() <= To.toSecsSinceEpoch();
}

// Standard error of this process goes to a file while this lives, readable all along: a test can
// wait for a record that arrives with a later event (gtest's capture gives its text only at the end).
class TStderrCapture
{
public:
  TStderrCapture()
  {
    std::fflush(stderr);
    if (FFile.open())
      FSaved = ::dup(STDERR_FILENO);
    if (FSaved >= 0 && ::dup2(FFile.handle(), STDERR_FILENO) < 0) {
      ::close(FSaved);
      FSaved = -1;
    }
  }
  ~TStderrCapture()
  {
    if (FSaved < 0)
      return;
    std::fflush(stderr);
    ::dup2(FSaved, STDERR_FILENO);
    ::close(FSaved);
  }
  TStderrCapture(const TStderrCapture&) = delete;
  TStderrCapture& operator=(const TStderrCapture&) = delete;

  bool Capturing() const { return FSaved >= 0; }
  // Everything written so far.
  std::string Text() const
  {
    std::fflush(stderr);
    QFile File(FFile.fileName());
    return File.open(QIODevice::ReadOnly) ? File.readAll().toStdString() : std::string();
  }

private:
  QTemporaryFile FFile;
  int FSaved = -1;
};

} // namespace TestSupport
