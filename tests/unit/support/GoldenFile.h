#pragma once
// The expected bytes of a golden file: data/<Name> beside the test's source (pass __FILE__).
#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>

namespace TestSupport {

inline QByteArray GoldenFile(const char* TestSource, const char* Name)
{
  const auto Path = std::filesystem::path(TestSource).parent_path() / "data" / Name;
  QFile F(QString::fromStdString(Path.string()));
  if (!F.open(QIODevice::ReadOnly))
    ADD_FAILURE() << "missing " << Path;
  return F.readAll();
}

} // namespace TestSupport
