// The tray icon on QSystemTrayIcon: the StatusNotifierItem protocol where the desktop offers it,
// else the XEmbed tray of X11.

#include "TrayIcon.h"

#include "GUI.Common.h"
#include "GUI.Modal.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// The icon's tool tip holds at most this many characters of the title.
constexpr qsizetype MaxTipLength = 127;

class TTrayIcon final : public TCustomTrayIcon
{
public:
  explicit TTrayIcon(QObject* Owner) : TCustomTrayIcon(Owner), FIcon(new QSystemTrayIcon(this))
  {
    FIcon->setToolTip(ApplicationTitle().left(MaxTipLength));
    // The right click opens the context menu by itself; a double click arrives as DoubleClick
    // after the Trigger of its first press, so it counts as one click.
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
      if (Reason == QSystemTrayIcon::Trigger && OnClick) {
        const auto Click = OnClick; // the handler may replace OnClick
        Guarded(nullptr, Click);
      }
    });
  }

  void SetVisible(bool Value) override
  {
    if (Value == FVisible)
      return;
    FVisible = Value;
    FIcon->setVisible(Value);
  }

protected:
  void IconChanged() override { FIcon->setIcon(Icon()); }
  void PopupMenuChanged() override { FIcon->setContextMenu(PopupMenu()); }

private:
  QSystemTrayIcon* FIcon;
};

} // namespace

TCustomTrayIcon* TCustomTrayIcon::Create(QObject* Owner)
{
  return new TTrayIcon(Owner);
}
