#pragma once
// What every window shares: translated texts, placeholders, handlers that let no exception out,
// and the device pictures.

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

class QIODevice;
class QSaveFile;
class QWidget;

// UTF-8 text of the layers below as a QString, and back.
QString QStr(std::string_view Text);
std::string StdStr(const QString& Text);

// A device's comment as the program shows and edits it: its first MaxCommentLength UTF-16 units,
// without a surrogate pair cut in half.
QString BoundedComment(const QString& Text);

// Text through the interface translation table.
QString Tr(std::string_view Text);

// Puts Args in place of the "%s", "%d" and "%u" placeholders of Fmt, in order; "%%" is one "%". A
// placeholder without an argument stays as it is, so a translated text never reads past them.
QString Format(const QString& Fmt, const QStringList& Args);

// The standard error box for an exception that reached a handler: the exception's message, error
// icon, OK. Never raises.
void ShowException(QWidget* Parent, const std::exception_ptr& Error) noexcept;

// Runs a handler body; whatever it raises is shown by ShowException and goes no further, so no
// exception leaves a Qt handler. Use it around every slot, lambda and event handler that can fail:
//   connect(Button, &QPushButton::clicked, this, [this] { Guarded(this, [&] { OKClick(); }); });
template <class F>
void Guarded(QWidget* Parent, F&& Body) noexcept
{
  try {
    Body();
  } catch (...) {
    ShowException(Parent, std::current_exception());
  }
}

// Writes all of Data to Device; false when it fails. A write the system takes only in part is
// tried again for the rest, which fails with the system's reason in Device.errorString().
bool WriteAll(QIODevice& Device, const QByteArray& Data);
// Ends the writing of File: what it still buffers is written, then it replaces the file it stands
// for. False when a write failed, now or before, with the system's reason in Reason; the file it
// stands for then stays as it was. (commit() alone takes a failed last write for a success.)
bool CommitSaveFile(QSaveFile& File, QString& Reason);
// After a write to File failed: the system's reason, and File's writing dropped.
QString SaveFileFailure(QSaveFile& File);

// The device pictures of every list; index 0 is no picture.
inline constexpr int diUnknown = 1; // a device not marked known
inline constexpr int diKnown = 2;   // a device marked known
inline constexpr int diWebPage = 3; // a device with a web page
QIcon DeviceImage(int Index);
// Indexes 0..3 in order, for TLazVirtualStringTree::SetImages.
QList<QIcon> DeviceImages();

// The toolbar pictures of the main window's commands, from the SVG resources ":/TOOLBAR_SCAN" and
// so on, drawn afresh at each size asked for (sharp at every scale; greyed when disabled). An index
// out of range gives an empty icon.
inline constexpr int tiScan = 0;          // "Scan Now"
inline constexpr int tiHelp = 1;          // "User Manual"
inline constexpr int tiSettings = 2;      // "Settings"
inline constexpr int tiProperties = 3;    // "Properties"
inline constexpr int tiStop = 4;          // "Stop Now"
inline constexpr int tiDeviceManager = 5; // "All Devices"
inline constexpr int tiCount = 6;
QIcon ToolbarImage(int Index);

// An icon drawn from an SVG document at each of Sizes (square pixels).
QIcon SvgIcon(const char* Svg, std::initializer_list<int> Sizes);
// An icon that draws the SVG document at whatever size and scale it is asked for. An empty icon
// when Svg is not a valid document.
QIcon ScalableSvgIcon(const QByteArray& Svg);
