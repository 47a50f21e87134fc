#pragma once
// Switching the windows' texts to the current interface language at run time. Every text a window
// shows is put through Tr again: a text in any language of the table maps back to its English key,
// so translating twice, or after a switch, gives the current language. Everything runs on the GUI
// thread.
//
// What is translated, by kind (an object marked with KeepText is left alone):
//   * actions: text and tool tip; menus: title;
//   * the program's tree control: every column title;
//   * line edits: the placeholder only; combo boxes that are not editable: every item text, the
//     selection kept;
//   * labels, buttons (check boxes and radio buttons too), group boxes, tab titles, window titles.
// The text of edit boxes and of editable combo boxes is what the user typed and is never touched,
// nor are tool buttons that show an action (the action holds their texts). Texts a window sets in
// its show handler or later are translated where they are set.

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QActionGroup;
class QEvent;
class QMenu;
class QWidget;

// Marks Object (a label, button, action, combo box, ...) as showing data or a proper name rather
// than an interface text, so translation keeps its text: device names, adapter names, the
// language menu's items.
void KeepText(QObject* Object, bool Keep = true);
bool KeepsText(const QObject* Object);

// The texts of one object, by its kind (see above).
void TranslateComponent(QObject* Component);
// Component, then everything it owns (its QObject children), depth first in child order.
void TranslateComponents(QObject* Component);
// Sender and everything it owns, when Sender is a window; false (and nothing done) otherwise.
// Qt's own texts follow the current language first (FollowLanguageInQt).
bool TranslateForm(QObject* Sender);

// The main window's product-named texts, set after every translation: ShowApp's text and tool tip
// "Show %s", About's text "About %s" and tool tip "Show info about %s", each with the product name.
// Either may be null.
void TranslateProductTexts(QAction* ShowApp, QAction* About);

// Fills Menu with one checkable, mutually exclusive item per language of the translation table,
// in alphabetical order ignoring case, the current language checked. The items show the
// languages' own names in every language. Clicking one makes its language current and then calls
// OnLanguageChanged (also when it was current already). Items of an earlier call are replaced.
// Returns the items' group (owned by Menu).
QActionGroup* BuildLanguageMenu(QMenu* Menu, std::function<void()> OnLanguageChanged);
// The language that an item of the language menu stands for; empty for other actions.
QString LanguageOfItem(const QAction* Item);

// Translates each of the program's windows just before it is shown, ahead of the window's own
// show handler, and again after it is hidden: one filter for the whole application. Qt's standard
// dialogs (message boxes, file, colour, font, input and progress dialogs) are left out: their texts
// come translated from their callers and from Qt's own translation, or name files. Lives as long as its parent.
class TFormTranslator : public QObject
{
  Q_OBJECT

public:
  using TTranslate = std::function<void(QWidget* Form)>;

  // Translate: what translating a window means (the main window passes its own TranslateForm,
  // which adds the product texts); empty means TranslateForm above.
  explicit TFormTranslator(TTranslate Translate, QObject* Parent);
  ~TFormTranslator() override;

  // Whether a window of this kind is translated by the filter.
  static bool IsOwnWindow(const QWidget* Widget);

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  TTranslate FTranslate;
};
