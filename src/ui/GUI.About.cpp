/*
 * Builds the About dialog: a logo drawn from an SVG resource at the screen's pixel ratio, a bold
 * label with the product line, the maker's line and any web site, and a group box with the legal
 * notice. The constructor lays out the widgets, then calls FormCreate to fill the version label.
 * Only when MakerWebSite returns a non-empty text does FormCreate make that label clickable, by
 * installing the dialog as its event filter. A left-button release on the label then reaches
 * lbVersionClick, which opens the site.
 */
#include "GUI.About.h"
#include "GUI.WebAddresses.h"

#include "GUI.Common.h"
#include "GUI.Modal.h"

#include <QFile>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>

#ifndef CORVANE_ARCH
#error "CORVANE_ARCH names the build's CPU architecture (set by src/ui/CMakeLists.txt)"
#endif

// The resource lives in this static library; registering it here makes it available however the
// linker orders the static initialisers.
static void EnsureIconResource()
{
  // The check skips registering again when the resource can already be found.
  if (!QFile::exists(QStringLiteral(":/MAIN_ICON_WINDOWS")))
    Q_INIT_RESOURCE(corvane_pictures);
}

namespace {

constexpr int DesignedWidth = 425;
constexpr int DesignedHeight = 325;
constexpr int LogoSize = 128;

// The maker's line and the legal notice, as the translation table holds them.
constexpr const char* SMakerLine = "© %d Orbelline. All rights reserved.";
constexpr const char* SLegalNotice =
    "This program is provided as is, without warranty of any kind. Scan only networks that you own "
    "or are allowed to monitor.";

// Renders at physical size and tags the pixmap with the ratio, so it still shows as LogoSize
// logical pixels; for Ratio 1.5 the side is qRound(192.0) = 192 pixels, displayed as 128. With an
// invalid SVG the result is a blank transparent square of the same size.
QPixmap LogoPixmap(qreal Ratio)
{
  EnsureIconResource();
  QSvgRenderer Renderer(QStringLiteral(":/MAIN_ICON_WINDOWS"));
  const int Side = qRound(LogoSize * Ratio);
  QPixmap Pix(Side, Side);
  Pix.fill(Qt::transparent);
  if (Renderer.isValid()) {
    QPainter P(&Pix);
    Renderer.render(&P);
  }
  Pix.setDevicePixelRatio(Ratio);
  return Pix;
}

} // namespace

QString ReadProductVersion()
{
  return QStringLiteral(CORVANE_VERSION);
}

QString BuildPlatform()
{
  // The #error above stops the build when this macro is missing, so the text always exists.
  return QStringLiteral(CORVANE_ARCH);
}

QString MakerWebSite()
{
  return ConfiguredWebSiteURL();
}

TfmAbout::TfmAbout(QWidget* Owner) : TfmBaseDialog(Owner)
{
  setWindowTitle(Tr("About"));
  resize(DesignedWidth, DesignedHeight);

  auto* Layout = new QVBoxLayout(this);
  Layout->setSpacing(10);

  auto* Top = new QHBoxLayout;
  Top->setSpacing(10);
  imLogo = new QLabel(this);
  imLogo->setObjectName(QStringLiteral("imLogo"));
  imLogo->setPixmap(LogoPixmap(devicePixelRatioF()));
  // The label's fixed size is in logical pixels, which matches the pixmap whatever its device
  // pixel ratio.
  imLogo->setFixedSize(LogoSize, LogoSize);
  Top->addWidget(imLogo, 0, Qt::AlignVCenter);
  lbVersion = new QLabel(this);
  lbVersion->setObjectName(QStringLiteral("lbVersion"));
  QFont Bold = lbVersion->font();
  Bold.setBold(true);
  lbVersion->setFont(Bold);
  lbVersion->setWordWrap(true);
  lbVersion->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Top->addWidget(lbVersion, 1);
  Layout->addLayout(Top, 1);

  gbInfo = new QGroupBox(this);
  gbInfo->setObjectName(QStringLiteral("gbInfo"));
  auto* InfoLayout = new QVBoxLayout(gbInfo);
  InfoLayout->setContentsMargins(5, 5, 5, 5);
  lbInfo = new QLabel(Tr(SLegalNotice), gbInfo);
  lbInfo->setObjectName(QStringLiteral("lbInfo"));
  lbInfo->setWordWrap(true);
  InfoLayout->addWidget(lbInfo);
  Layout->addWidget(gbInfo);

  // Runs last because it writes into lbVersion, which must exist by then.
  FormCreate();
}

void TfmAbout::FormCreate()
{
  QStringList Lines;
  // The result reads as name, version, then the platform in brackets.
  Lines << Format(QStringLiteral("%s %s [%s]"), {QStringLiteral("Corvane"), ReadProductVersion(), BuildPlatform()});
  Lines << Format(Tr(SMakerLine), {QString::number(CopyrightYear)});
  // Without a web site there is nothing to show or to open.
  const QString Site = MakerWebSite();
  if (!Site.isEmpty()) {
    Lines << Site;
    lbVersion->setCursor(Qt::PointingHandCursor);
    // This is the only place the filter is installed, so a build without a site never makes the
    // label clickable.
    lbVersion->installEventFilter(this);
  }
  lbVersion->setText(Lines.join(u'\n'));
}

bool TfmAbout::eventFilter(QObject* Watched, QEvent* Event)
{
  // Only a left-button release on lbVersion is handled; every other event goes on to the base
  // class.
  if (Watched == lbVersion && Event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
    Guarded(this, [&] { lbVersionClick(); });
    // Returning true consumes the release, so the label does nothing further with it.
    return true;
  }
  return TfmBaseDialog::eventFilter(Watched, Event);
}

void TfmAbout::lbVersionClick()
{
  const QString Site = MakerWebSite();
  // A browser that does not start leaves nothing to report.
  if (!Site.isEmpty())
    OpenURL(QUrl(Site));
}
