#pragma once
// Points the per-user folders at Dir and empties the process-wide stores, so a test starts with a
// new database, device list and rule list.

#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.PartialMatch.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <cstdlib>

namespace TestSupport {

inline void UseFreshStore(const QTemporaryDir& Dir)
{
  const QByteArray Path = Dir.path().toUtf8();
  setenv("HOME", Path.constData(), 1);
  setenv("XDG_DATA_HOME", (Path + "/data").constData(), 1);
  setenv("XDG_CONFIG_HOME", (Path + "/config").constData(), 1);
  FreeDatabase();
  DeviceList().Clear();
  PartialList().Clear();
}

} // namespace TestSupport
