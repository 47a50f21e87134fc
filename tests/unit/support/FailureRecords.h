#pragma once
// The program's failure records in captured standard error: "Corvane: YYYY-MM-DD HH:MM:SS text",
// one a line.

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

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

} // namespace TestSupport
