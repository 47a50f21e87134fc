#pragma once
// The common dialog form of the settings, rule entry, properties, About and device manager
// dialogs: a fixed dialog border, a border of 10 pixels inside the form, centred on its owner.
//
// A derived dialog builds its controls in a layout set on itself (setLayout or new QVBoxLayout(this));
// when it is first shown, that layout gets the border width as its margins, the form grows to fit
// its contents (keeping at least the designed size) and then keeps its size unless SetSizeable is
// on. Show it modally with ExecModal (GUI.Modal.h).

#include <QDialog>

// Centres Window on its owner's window, or on the screen when the owner is hidden or minimised,
// then fits it to the screen (FitOnScreen).
void CenterOnOwner(QWidget& Window);

// Page held in a frameless area that scrolls it up and down when the dialog has less height than
// the page needs (a small screen, a large scale factor): the dialog may then be made lower than the
// page without cutting the page or the buttons below it. The page keeps its width and, while there
// is room, its designed size; what stretches in it (a list) gives way before any scrolling.
QWidget* ScrollingPage(QWidget* Page);

class TfmBaseDialog : public QDialog
{
  Q_OBJECT

public:
  static constexpr int BorderWidth = 10;

  // Owner: the form the dialog belongs to and is centred on; none centres it on the screen.
  explicit TfmBaseDialog(QWidget* Owner);

  // A derived dialog may have a sizeable border instead (the device manager's is).
  void SetSizeable(bool Sizeable);
  bool Sizeable() const { return FSizeable; }

protected:
  void showEvent(QShowEvent* Event) override;

private:
  bool FSizeable = false;
  bool FPlaced = false;
};
