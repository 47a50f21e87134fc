// The About box: name, version and platform of this very build, the maker's line, and no web
// address to show or open when the build names none.
#include "Core.Lang.h"
#include "GUI.About.h"
#include "GUI.Modal.h"

#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The architecture as the compiler sees it, independent of what the build system told the program.
QString CompiledArchitecture()
{
#if defined(__x86_64__)
  return QStringLiteral("x86_64");
#elif defined(__i386__)
  return QStringLiteral("i386");
#else
  return QStringLiteral("unknown");
#endif
}

// The version in the project line of the top CMakeLists.txt.
QString ProjectVersion()
{
  QFile File(qEnvironmentVariable("CORVANE_SOURCE_DIR") + QStringLiteral("/CMakeLists.txt"));
  if (!File.open(QIODevice::ReadOnly))
    return {};
  const QRegularExpression Project(QStringLiteral(R"(project\(Corvane VERSION ([0-9.]+))"));
  return Project.match(QString::fromUtf8(File.readAll())).captured(1);
}

} // namespace

TEST(About, FirstLineNamesTheProgramItsVersionAndTheBuildsArchitecture)
{
  const std::string Saved = Lang->CurrentName();
  Lang->SetLanguage("English");
  TfmAbout About(nullptr);
  const QStringList Lines = About.lbVersion->text().split(u'\n');
  ASSERT_FALSE(Lines.isEmpty());
  const QString Version = ProjectVersion();
  ASSERT_FALSE(Version.isEmpty()) << "CORVANE_SOURCE_DIR: " << qPrintable(qEnvironmentVariable("CORVANE_SOURCE_DIR"));
  EXPECT_EQ(ReadProductVersion(), Version);
  EXPECT_EQ(BuildPlatform(), CompiledArchitecture());
  EXPECT_EQ(Lines[0], QStringLiteral("Corvane %1 [%2]").arg(Version, CompiledArchitecture()));
  ASSERT_GE(Lines.size(), 2);
  EXPECT_EQ(Lines[1], QString::fromUtf8("© 2024 Orbelline. All rights reserved."));
  EXPECT_EQ(About.windowTitle(), "About");
  EXPECT_FALSE(About.lbInfo->text().isEmpty());
  EXPECT_TRUE(About.lbInfo->wordWrap());

  Lang->SetLanguage("German");
  TfmAbout German(nullptr);
  EXPECT_EQ(German.lbVersion->text().split(u'\n').value(1), QString::fromUtf8("© 2024 Orbelline. Alle Rechte vorbehalten."));
  EXPECT_EQ(German.windowTitle(), QString::fromUtf8("Über"));
  Lang->SetLanguage(Saved);
}

TEST(About, TheLogoIsDrawnFromTheProgramsPicture)
{
  TfmAbout About(nullptr);
  const QImage Logo = About.imLogo->pixmap().toImage();
  ASSERT_FALSE(Logo.isNull());
  // Transparent corners, the picture in the middle.
  EXPECT_EQ(Logo.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(Logo.pixelColor(Logo.width() / 2, Logo.height() / 2).alpha(), 255);
}

TEST(About, WithoutAWebSiteNothingIsShownOrOpened)
{
  if (!MakerWebSite().isEmpty())
    GTEST_SKIP() << "this build names a web site";
  TModalHooksScope Hooks;
  int Opened = 0;
  Hooks->OpenURL = [&](const QUrl&) {
    ++Opened;
    return true;
  };
  TfmAbout About(nullptr);
  About.show();
  EXPECT_EQ(About.lbVersion->text().split(u'\n').size(), 2);
  EXPECT_EQ(About.lbVersion->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseClick(About.lbVersion, Qt::LeftButton);
  About.lbVersionClick();
  EXPECT_EQ(Opened, 0);
}
