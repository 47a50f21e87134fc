#include "GUI.Common.h"

#include "Core.Lang.h"
#include "GUI.Modal.h"
#include "RTL.SysUtils.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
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

const char* const ToolbarSvg[] = {
  // scan: a magnifier
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="10" cy="10" r="6.5" fill="#e8f1fb" stroke="#2a6db5" stroke-width="2"/><path d="M15 15 L21 21" stroke="#2a6db5" stroke-width="3" stroke-linecap="round"/><path d="M6.5 10 A3.5 3.5 0 0 1 10 6.5" stroke="#2a6db5" stroke-width="1.3" fill="none"/></svg>)svg",
  // help: a book
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 4.5 Q7.5 2.5 12 5 Q16.5 2.5 21 4.5 V19.5 Q16.5 17.5 12 20 Q7.5 17.5 3 19.5 Z" fill="#e8f1fb" stroke="#2a6db5" stroke-width="1.6" stroke-linejoin="round"/><path d="M12 5 V20" stroke="#2a6db5" stroke-width="1.4"/></svg>)svg",
  // settings: a cog
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="#6c757d"><circle cx="12" cy="12" r="7"/><rect x="10.5" y="1.5" width="3" height="5" rx="1"/><rect x="10.5" y="17.5" width="3" height="5" rx="1"/><rect x="1.5" y="10.5" width="5" height="3" rx="1"/><rect x="17.5" y="10.5" width="5" height="3" rx="1"/><rect x="10.5" y="1.5" width="3" height="5" rx="1" transform="rotate(45 12 12)"/><rect x="10.5" y="17.5" width="3" height="5" rx="1" transform="rotate(45 12 12)"/><rect x="1.5" y="10.5" width="5" height="3" rx="1" transform="rotate(45 12 12)"/><rect x="17.5" y="10.5" width="5" height="3" rx="1" transform="rotate(45 12 12)"/></g><circle cx="12" cy="12" r="3" fill="#fff"/></svg>)svg",
  // properties: a card with lines
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="3" y="3" width="18" height="18" rx="2" fill="#e8f1fb" stroke="#2a6db5" stroke-width="1.6"/><path d="M7 8 H17 M7 12 H17 M7 16 H13" stroke="#2a6db5" stroke-width="1.8" stroke-linecap="round"/></svg>)svg",
  // stop: a red disc with a square
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="#d9534f"/><rect x="7.5" y="7.5" width="9" height="9" rx="1" fill="#fff"/></svg>)svg",
  // device manager: stacked screens
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="6" y="2.5" width="15" height="10" rx="1" fill="#e8f1fb" stroke="#2a6db5" stroke-width="1.4"/><rect x="3" y="7.5" width="15" height="10" rx="1" fill="#e8f1fb" stroke="#2a6db5" stroke-width="1.4"/><rect x="8" y="17.5" width="5" height="2" fill="#777"/><rect x="6" y="19.5" width="9" height="1.8" fill="#777"/></svg>)svg",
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
  return QStr(::Format(Fmt.toStdString(), std::span<const std::string>(Texts), "sdu"));
}

QString ApplicationTitle()
{
  // Set to "Corvane" by the program at start.
  return QGuiApplication::applicationDisplayName();
}

void ShowException(QWidget* Parent, const std::exception_ptr& Error) noexcept
{
  try {
    QString Text;
    try {
      std::rethrow_exception(Error);
    } catch (const std::exception& E) {
      Text = QString::fromUtf8(E.what());
    } catch (...) {
      Text = QStringLiteral("Unknown error");
    }
    MessageDlg(Parent, Text, QMessageBox::Critical);
  } catch (...) {
    // Nothing is left to show it with.
  }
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
    P.end();
    Icon.addPixmap(Pix);
  }
  return Icon;
}

QIcon DeviceImage(int Index)
{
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

QIcon ToolbarImage(int Index)
{
  static std::array<QIcon, std::size(ToolbarSvg)> Cache;
  if (Index < 0 || std::size_t(Index) >= Cache.size())
    return {};
  QIcon& Icon = Cache[std::size_t(Index)];
  if (Icon.isNull())
    Icon = SvgIcon(ToolbarSvg[Index], {24, 32, 48, 64, 128});
  return Icon;
}
