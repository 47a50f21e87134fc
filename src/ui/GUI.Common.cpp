/*
 * Converts text between the lower layers' UTF-8 and QString, passes translation and placeholder
 * formatting on to the language and foundation layers, and turns exceptions into one error box.
 * File writes are checked write by write and ended through QSaveFile, so a failed write never
 * replaces the file. Device pictures are drawn once from SVG text at fixed sizes and cached per
 * index. Toolbar pictures come from SVG resources through TSvgIconEngine, which draws and caches
 * one pixmap per size and mode.
 */
#include "GUI.Common.h"

#include "Core.Database.h"
#include "Core.Lang.h"
#include "GUI.Modal.h"
#include "RTL.SysUtils.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSaveFile>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <array>
#include <vector>

namespace {

const char* const DeviceSvg[] = {
  "",
  // unknown device: a screen with a question mark
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1" y="2" width="14" height="9" rx="1" fill="#d9534f"/><rect x="2.5" y="3.5" width="11" height="6" fill="#fff"/><rect x="6" y="11" width="4" height="2" fill="#777"/><rect x="4" y="13" width="8" height="1.5" fill="#777"/><text x="8" y="9.2" font-size="6.5" font-family="sans-serif" font-weight="bold" text-anchor="middle" fill="#d9534f">?</text></svg>)svg",
  // known device: a screen with a tick
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1" y="2" width="14" height="9" rx="1" fill="#3c9a3c"/><rect x="2.5" y="3.5" width="11" height="6" fill="#fff"/><rect x="6" y="11" width="4" height="2" fill="#777"/><rect x="4" y="13" width="8" height="1.5" fill="#777"/><path d="M5 6.5 L7 8.5 L11 4.5" stroke="#3c9a3c" stroke-width="1.6" fill="none"/></svg>)svg",
  // web page: a globe
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="6.5" fill="#e8f1fb" stroke="#2a6db5" stroke-width="1.2"/><ellipse cx="8" cy="8" rx="2.8" ry="6.5" fill="none" stroke="#2a6db5" stroke-width="1"/><path d="M1.5 8 H14.5 M2.5 5 H13.5 M2.5 11 H13.5" stroke="#2a6db5" stroke-width="0.9"/></svg>)svg",
};

const char* const ToolbarResource[tiCount] = {
  ":/TOOLBAR_SCAN", ":/TOOLBAR_HELP", ":/TOOLBAR_SETTINGS", ":/TOOLBAR_PROPERTIES", ":/TOOLBAR_STOP", ":/TOOLBAR_DEVICES",
};

// Draws the document at the exact pixel size asked for, so no picture is scaled from another size.
class TSvgIconEngine final : public QIconEngine
{
public:
  // The cache key carries the document's hash, so engines made from the same document share their
  // cached pixmaps.
  explicit TSvgIconEngine(const QByteArray& Svg)
      : FSvg(Svg), FCacheKey(QStringLiteral("corvane-svg-%1-").arg(qHash(Svg), 0, 16))
  {
  }

  QIconEngine* clone() const override { return new TSvgIconEngine(FSvg); }
  QString key() const override { return QStringLiteral("TSvgIconEngine"); }
  bool isNull() override { return false; } // made from valid documents only

  void paint(QPainter* Painter, const QRect& Rect, QIcon::Mode Mode, QIcon::State State) override
  {
    const qreal Scale = Painter->device() ? Painter->device()->devicePixelRatioF() : 1.0;
    // For example, a 16 by 16 rectangle on a device with ratio 2 asks for a 32 by 32 pixmap; the
    // ratio then draws it back into 16 by 16 logical pixels.
    QPixmap Pix = pixmap(Rect.size() * Scale, Mode, State);
    Pix.setDevicePixelRatio(Scale);
    Painter->drawPixmap(Rect, Pix);
  }

  QPixmap pixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State) override
  {
    // The icon state is not part of the key because the drawing never depends on it; the size and
    // the mode are.
    const QString CacheKey =
        FCacheKey + QStringLiteral("%1x%2-%3").arg(Size.width()).arg(Size.height()).arg(int(Mode));
    QPixmap Pix;
    if (QPixmapCache::find(CacheKey, &Pix))
      return Pix;
    Pix = QPixmap(Size);
    Pix.fill(Qt::transparent);
    {
      QSvgRenderer Renderer(FSvg);
      QPainter P(&Pix);
      Renderer.render(&P, QRectF(QPointF(0, 0), QSizeF(Size)));
    }
    if (Mode == QIcon::Disabled) {
      QStyleOption Option;
      Option.palette = QGuiApplication::palette();
      Pix = QApplication::style()->generatedIconPixmap(QIcon::Disabled, Pix, &Option);
    }
    QPixmapCache::insert(CacheKey, Pix);
    return Pix;
  }

private:
  QByteArray FSvg;
  QString FCacheKey;
};

} // namespace

QString QStr(std::string_view Text)
{
  return QString::fromUtf8(Text.data(), qsizetype(Text.size()));
}

std::string StdStr(const QString& Text)
{
  return Text.toStdString();
}

QString BoundedComment(const QString& Text)
{
  if (Text.size() <= MaxCommentLength)
    return Text;
  // If the last unit kept would be the first half of a surrogate pair, one unit fewer is kept, so
  // the result ends just before the pair.
  const qsizetype Size = Text[MaxCommentLength - 1].isHighSurrogate() ? MaxCommentLength - 1 : MaxCommentLength;
  return Text.left(Size);
}

QString Tr(std::string_view Text)
{
  return QStr(Lang->Translate(Text));
}

QString Format(const QString& Fmt, const QStringList& Args)
{
  // One placeholder rule for the whole program: the foundations' Format.
  std::vector<std::string> Texts;
  Texts.reserve(std::size_t(Args.size()));
  for (const QString& A : Args)
    Texts.push_back(A.toStdString());
  // The letters s, d and u select the %s, %d and %u placeholders that the header promises.
  return QStr(::Format(Fmt.toStdString(), std::span<const std::string>(Texts), "sdu"));
}

void ShowException(QWidget* Parent, const std::exception_ptr& Error) noexcept
{
  try {
    MessageDlg(Parent, QString::fromUtf8(ExceptionMessage(Error)), QMessageBox::Critical);
  } catch (...) {
    // Nothing is left to show it with.
  }
}

bool WriteAll(QIODevice& Device, const QByteArray& Data)
{
  // For example, 10 bytes taken as 6 and then 4 finish after two passes. A write that returns zero
  // or -1 ends the loop with false.
  for (qint64 Done = 0; Done < Data.size();) {
    const qint64 Written = Device.write(Data.constData() + Done, Data.size() - Done);
    if (Written <= 0)
      return false;
    Done += Written;
  }
  return true;
}

bool CommitSaveFile(QSaveFile& File, QString& Reason)
{
  // A failed flush goes through SaveFileFailure, which also drops the temporary file before the
  // reason is returned.
  if (!File.flush()) {
    Reason = SaveFileFailure(File);
    return false;
  }
  if (File.commit())
    return true;
  Reason = File.errorString();
  return false;
}

QString SaveFileFailure(QSaveFile& File)
{
  // A write that the system took only in part leaves no reason; the next try at the rest has it.
  if (File.isOpen())
    File.flush();
  // Taken first: dropping the writing puts its own text in place of the system's.
  const QString Reason = File.errorString();
  File.cancelWriting();
  return Reason;
}

QIcon SvgIcon(const char* Svg, std::initializer_list<int> Sizes)
{
  QIcon Icon;
  QSvgRenderer Renderer{QByteArray(Svg)};
  for (const int Size : Sizes) {
    QPixmap Pix(Size, Size);
    Pix.fill(Qt::transparent);
    QPainter P(&Pix);
    Renderer.render(&P);
    // The painter must end before the pixmap is added to the icon.
    P.end();
    Icon.addPixmap(Pix);
  }
  return Icon;
}

QIcon DeviceImage(int Index)
{
  // Slot 0 stays empty. Each other slot is rendered the first time it is asked for and then
  // reused.
  static std::array<QIcon, 4> Cache;
  if (Index < diUnknown || Index > diWebPage)
    return {};
  QIcon& Icon = Cache[std::size_t(Index)];
  if (Icon.isNull())
    Icon = SvgIcon(DeviceSvg[Index], {16, 32, 48, 64});
  return Icon;
}

QList<QIcon> DeviceImages()
{
  return {QIcon(), DeviceImage(diUnknown), DeviceImage(diKnown), DeviceImage(diWebPage)};
}

QIcon ScalableSvgIcon(const QByteArray& Svg)
{
  // The document is checked once here, which is why the engine can always report isNull as false.
  if (!QSvgRenderer(Svg).isValid())
    return {};
  return QIcon(new TSvgIconEngine(Svg));
}

QIcon ToolbarImage(int Index)
{
  static std::array<QIcon, tiCount> Cache;
  if (Index < 0 || Index >= tiCount)
    return {};
  QIcon& Icon = Cache[std::size_t(Index)];
  // If the resource cannot be opened or is not a valid document, the icon stays null and the next
  // call tries again.
  if (Icon.isNull()) {
    QFile File(QString::fromLatin1(ToolbarResource[Index]));
    if (File.open(QIODevice::ReadOnly))
      Icon = ScalableSvgIcon(File.readAll());
  }
  return Icon;
}
