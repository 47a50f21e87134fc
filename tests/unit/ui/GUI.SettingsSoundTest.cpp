// ctest-labels: native
// Every file type that the settings dialog's sound filter offers plays to its end with the
// multimedia packages that scripts/setup installs.
#include "FindChild.h"
#include "GUI.Controls.h"
#include "GUI.Settings.h"
#include "TestProcess.h"

#include <QApplication>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using TestSupport::Child;

namespace {

// Half a second of a 880 Hz tone, 16-bit mono PCM.
void WriteWave(const QString& FileName)
{
  const int Rate = 22050, Samples = Rate / 2;
  QByteArray Data;
  for (int I = 0; I < Samples; ++I) {
    const auto V = std::int16_t(8000 * std::sin(2 * M_PI * 880 * I / Rate));
    Data.append(char(V & 0xFF)).append(char((V >> 8) & 0xFF));
  }
  const auto U32 = [](std::uint32_t V) { return QByteArray(reinterpret_cast<const char*>(&V), 4); };
  const auto U16 = [](std::uint16_t V) { return QByteArray(reinterpret_cast<const char*>(&V), 2); };
  QFile F(FileName);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  F.write("RIFF" + U32(36 + std::uint32_t(Data.size())) + "WAVEfmt " + U32(16) + U16(1) + U16(1) + U32(Rate) +
          U32(Rate * 2) + U16(2) + U16(16) + "data" + U32(std::uint32_t(Data.size())) + Data);
}

} // namespace

TEST(SettingsSound, EveryFileTypeOfTheSoundFilterPlaysToItsEnd)
{
  TfmSettings Dialog(nullptr);
  Dialog.SetSoundFilter();
  ASSERT_EQ(Child<TFileNameEdit>(Dialog, "fePlaySound")->NameFilters().size(), 1);
  EXPECT_TRUE(Child<TFileNameEdit>(Dialog, "fePlaySound")->NameFilters()[0].endsWith(QStringLiteral("(*.wav *.mp3 *.ogg)")));

  QTemporaryDir Dir;
  const QString Wave = Dir.path() + QStringLiteral("/tone.wav");
  WriteWave(Wave);
  const QString Data = QString::fromStdString(TestSupport::SourceDir()) + QStringLiteral("/tests/unit/ui/data/");
  for (const QString& File : {Wave, Data + QStringLiteral("tone.mp3"), Data + QStringLiteral("tone.ogg")}) {
    SCOPED_TRACE(File.toStdString());
    ASSERT_TRUE(QFile::exists(File));
    QMediaPlayer Player;
    QAudioOutput Output;
    Player.setAudioOutput(&Output);
    QString Error;
    QObject::connect(&Player, &QMediaPlayer::errorOccurred, [&](QMediaPlayer::Error, const QString& Text) { Error = Text; });
    Player.setSource(QUrl::fromLocalFile(File));
    Player.play();
    QElapsedTimer T;
    T.start();
    while (Player.mediaStatus() != QMediaPlayer::EndOfMedia && Player.mediaStatus() != QMediaPlayer::InvalidMedia &&
           Error.isEmpty() && T.elapsed() < 30000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    // A missing demuxer or decoder ends as invalid media or an error, never at the end. (The
    // duration of an mp3 stream without a header of its length is only an estimate.)
    EXPECT_EQ(Player.mediaStatus(), QMediaPlayer::EndOfMedia) << Error.toStdString();
    EXPECT_TRUE(Error.isEmpty()) << Error.toStdString();
  }
}
