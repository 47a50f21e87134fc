// ctest-labels: native
// The alert sound through the multimedia packages that scripts/setup installs: a file that is there
// but cannot be played is on record at every alert.
#include "Core.DeviceList.h"
#include "FailureRecords.h"
#include "MainWindowFixture.h"
#include "Wait.h"

#include <QFile>
#include <QMediaPlayer>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

class AlertsSoundTest : public TestSupport::MainWindowTest
{
};

// Bytes that no demuxer takes for sound, the same at every run.
QByteArray Garbage(int Size)
{
  QByteArray Bytes(Size, '\0');
  std::uint32_t State = 36;
  for (char& B : Bytes) {
    State = State * 1664525u + 1013904223u;
    B = char(State >> 24);
  }
  return Bytes;
}

} // namespace

TEST_F(AlertsSoundTest, ASoundFileThatCannotBePlayedIsOnRecordAtEveryAlert)
{
  if (!QMediaPlayer().isAvailable())
    GTEST_SKIP() << "Qt Multimedia has no backend on this machine: no sound file can be played at all";
  TfmKZRMain& W = Open();
  TFoundDeviceItem Newcomer;
  Newcomer.MAC = StrToMAC("00:10:00:00:00:01");
  Newcomer.IP = StrToIP("192.168.1.1");
  DeviceList().FindOrAdd(Newcomer.MAC);
  W.View().AddRow(Newcomer);
  const QString Sound = Dir.filePath(QStringLiteral("not-a-sound.wav"));
  {
    QFile F(Sound);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Garbage(64 * 1024));
  }
  Change([&](TSettings& S) { S.SoundAlert = Sound.toStdString(); });

  const QString Says = QStringLiteral("the alert sound could not be played: ") + Sound + QStringLiteral(": ");
  TestSupport::TStderrCapture Err;
  ASSERT_TRUE(Err.Capturing());
  // The second alert plays the same file again, and fails again.
  for (std::size_t Alert = 1; Alert <= 2; ++Alert) {
    W.Alerts().NotifyUnknownDevices(W.View().RowsInViewOrder());
    const bool Recorded =
        TestSupport::WaitUntil([&] { return TestSupport::FailureRecords(Err.Text(), Says).size() >= Alert; }, 30000);
    ASSERT_TRUE(Recorded) << "alert " << Alert << " left no record of the sound; standard error:\n" << Err.Text();
  }
  ASSERT_TRUE(TestSupport::ServeQueued());
  const auto Records = TestSupport::FailureRecords(Err.Text(), Says);
  ASSERT_EQ(Records.size(), 2u) << Err.Text();
  for (const TestSupport::TFailureRecord& R : Records)
    EXPECT_GT(R.Text.size(), Says.size()) << "no reason from the player: " << R.Text.toStdString();
  // A record, no box: the file is there, and the setting is as the user chose it.
  EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join(u'|').toStdString();
}
