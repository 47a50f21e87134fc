#include "GUI.Translate.h"

#include "Core.Lang.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "GUI.Modal.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char KeepTextProperty[] = "corvaneKeepText";
constexpr char LanguageProperty[] = "corvaneLanguage";
constexpr char KeyProperty[] = "corvaneTextKey:";

// Translates one text of Owner and sets it when it changes (an untouched widget sends no signal and
// keeps what it shows besides the text, such as a label's picture). The English key is remembered
// under Slot: while the text is still the one set here, a later switch starts from that key, so a
// translation that two English texts share ("Save to File", "Save to a file") cannot turn one
// into the other. A text set anew since then is looked up afresh.
template <class TGet, class TSet>
void TranslateText(QObject* Owner, const QByteArray& Slot, TGet Get, TSet Set)
{
  const QString Old = Get();
  if (Old.isEmpty())
    return;
  const QByteArray Name = KeyProperty + Slot;
  const QStringList Memory = Owner->property(Name.constData()).toStringList();
  const QString Key =
      Memory.size() == 2 && Memory[1] == Old ? Memory[0] : QStr(Lang->EnglishText(Old.toStdString()));
  const QString New = Tr(Key.toStdString());
  if (New != Old)
    Set(New);
  Owner->setProperty(Name.constData(), QStringList{Key, New});
}

bool IsStandardDialog(const QObject* Object)
{
  for (const char* Name : {"QMessageBox", "QFileDialog", "QColorDialog", "QFontDialog", "QInputDialog",
                           "QProgressDialog", "QErrorMessage"})
    if (Object->inherits(Name))
      return true;
  return false;
}

void TranslateAction(QAction* A)
{
  if (A->isSeparator())
    return;
  // An action without a tool tip of its own shows its text: that one follows the text by itself.
  QAction Probe;
  Probe.setText(A->text());
  const bool OwnToolTip = Probe.toolTip() != A->toolTip();
  TranslateText(A, "text", [A] { return A->text(); }, [A](const QString& T) { A->setText(T); });
  if (OwnToolTip)
    TranslateText(A, "toolTip", [A] { return A->toolTip(); }, [A](const QString& T) { A->setToolTip(T); });
}

void TranslateCombo(QComboBox* Box)
{
  if (Box->isEditable())
    return; // its items and text are the user's
  const int Selected = Box->currentIndex();
  for (int I = 0; I < Box->count(); ++I)
    TranslateText(Box, "item" + QByteArray::number(I), [Box, I] { return Box->itemText(I); },
        [Box, I](const QString& T) { Box->setItemText(I, T); });
  if (Box->currentIndex() != Selected)
    Box->setCurrentIndex(Selected);
}

void TranslateTree(TLazVirtualStringTree* Tree)
{
  Tree->BeginUpdate();
  for (int C = 0; C < Tree->ColumnCount(); ++C)
    TranslateText(Tree, "column" + QByteArray::number(C), [Tree, C] { return Tree->ColumnText(C); },
        [Tree, C](const QString& T) { Tree->SetColumnText(C, T); });
  Tree->EndUpdate();
}

// The caption of a control: what a window, label, button or group box shows as its own text.
void TranslateCaption(QWidget* W)
{
  if (W->isWindow())
    TranslateText(W, "windowTitle", [W] { return W->windowTitle(); },
        [W](const QString& T) { W->setWindowTitle(T); });
  if (auto* Label = qobject_cast<QLabel*>(W)) {
    TranslateText(Label, "text", [Label] { return Label->text(); },
        [Label](const QString& T) { Label->setText(T); });
  } else if (auto* Button = qobject_cast<QAbstractButton*>(W)) {
    auto* Tool = qobject_cast<QToolButton*>(W);
    if (!Tool || !Tool->defaultAction())
      TranslateText(Button, "text", [Button] { return Button->text(); },
          [Button](const QString& T) { Button->setText(T); });
  } else if (auto* Group = qobject_cast<QGroupBox*>(W)) {
    TranslateText(Group, "title", [Group] { return Group->title(); },
        [Group](const QString& T) { Group->setTitle(T); });
  } else if (auto* Tabs = qobject_cast<QTabWidget*>(W)) {
      for (int I = 0; I < Tabs->count(); ++I)
      TranslateText(Tabs, "tab" + QByteArray::number(I), [Tabs, I] { return Tabs->tabText(I); },
          [Tabs, I](const QString& T) { Tabs->setTabText(I, T); });
  }
}

} // namespace

void KeepText(QObject* Object, bool Keep)
{
  Object->setProperty(KeepTextProperty, Keep ? QVariant(true) : QVariant());
}

bool KeepsText(const QObject* Object)
{
  return Object->property(KeepTextProperty).toBool();
}

void TranslateComponent(QObject* Component)
{
  if (!Component || KeepsText(Component))
    return;
  if (auto* A = qobject_cast<QAction*>(Component)) {
    TranslateAction(A);
    return;
  }
  if (!Component->isWidgetType())
    return;
  auto* W = static_cast<QWidget*>(Component);
  if (auto* Menu = qobject_cast<QMenu*>(W))
    TranslateText(Menu, "title", [Menu] { return Menu->title(); },
        [Menu](const QString& T) { Menu->setTitle(T); });
  else if (auto* Tree = qobject_cast<TLazVirtualStringTree*>(W))
    TranslateTree(Tree);
  else if (auto* Edit = qobject_cast<QLineEdit*>(W))
    TranslateText(Edit, "placeholder", [Edit] { return Edit->placeholderText(); },
        [Edit](const QString& T) { Edit->setPlaceholderText(T); });
  else if (auto* Box = qobject_cast<QComboBox*>(W))
    TranslateCombo(Box);
  TranslateCaption(W);
}

void TranslateComponents(QObject* Component)
{
  if (!Component)
    return;
  TranslateComponent(Component);
  // A copy: a text change may add children (a label's text control).
  const QObjectList Children = Component->children();
  for (QObject* Child : Children)
    if (!IsStandardDialog(Child))
      TranslateComponents(Child);
}

bool TranslateForm(QObject* Sender)
{
  if (!Sender || !Sender->isWidgetType() || !static_cast<QWidget*>(Sender)->isWindow())
    return false;
  // Qt sets its own texts (standard buttons) anew when its translation changes: ours go over them.
  FollowLanguageInQt();
  TranslateComponents(Sender);
  return true;
}

void TranslateProductTexts(QAction* ShowApp, QAction* About)
{
  const QStringList Product{QStringLiteral("Corvane")};
  if (ShowApp) {
    const QString Show = Format(Tr("Show %s"), Product);
    ShowApp->setText(Show);
    ShowApp->setToolTip(Show);
  }
  if (About) {
    About->setText(Format(Tr("About %s"), Product));
    About->setToolTip(Format(Tr("Show info about %s"), Product));
  }
}

QString LanguageOfItem(const QAction* Item)
{
  return Item ? Item->property(LanguageProperty).toString() : QString();
}

QActionGroup* BuildLanguageMenu(QMenu* Menu, std::function<void()> OnLanguageChanged)
{
  for (QAction* A : Menu->actions())
    if (!LanguageOfItem(A).isEmpty())
      delete A;
  delete Menu->findChild<QActionGroup*>(QStringLiteral("LanguageGroup"), Qt::FindDirectChildrenOnly);

  std::vector<std::string> Names;
  Lang->GetLanguages(Names, [](const std::string& A, const std::string& B) {
    return QString::compare(QStr(A), QStr(B), Qt::CaseInsensitive) < 0;
  });
  auto* Group = new QActionGroup(Menu);
  Group->setObjectName(QStringLiteral("LanguageGroup"));
  Group->setExclusive(true);
  for (const std::string& Name : Names) {
    auto* Item = new QAction(QStr(Name), Menu);
    Item->setProperty(LanguageProperty, QStr(Name));
    KeepText(Item);
    Item->setCheckable(true);
    Item->setChecked(Name == Lang->CurrentName());
    Group->addAction(Item);
    Menu->addAction(Item);
    QObject::connect(Item, &QAction::triggered, Menu, [Menu, Item, OnLanguageChanged] {
      Guarded(Menu->parentWidget(), [&] {
        Lang->SetLanguage(LanguageOfItem(Item).toStdString());
        if (OnLanguageChanged)
          OnLanguageChanged();
      });
    });
  }
  return Group;
}

// ---------------------------------------------------------------------------------------------

TFormTranslator::TFormTranslator(TTranslate Translate, QObject* Parent)
    : QObject(Parent), FTranslate(std::move(Translate))
{
  if (!FTranslate)
    FTranslate = [](QWidget* Form) { TranslateForm(Form); };
  qApp->installEventFilter(this);
}

TFormTranslator::~TFormTranslator()
{
  if (qApp)
    qApp->removeEventFilter(this);
}

bool TFormTranslator::IsOwnWindow(const QWidget* Widget)
{
  if (!Widget->isWindow() || qobject_cast<const QMenu*>(Widget) || IsStandardDialog(Widget))
    return false;
  switch (Widget->windowType()) {
  case Qt::Window:
  case Qt::Dialog:
  case Qt::Sheet:
  case Qt::Tool:
    return true;
  default:
    return false; // pop-ups, tool tips, splash screens
  }
}

bool TFormTranslator::eventFilter(QObject* Watched, QEvent* Event)
{
  const QEvent::Type Type = Event->type();
  if ((Type != QEvent::Show && Type != QEvent::Hide) || !Watched->isWidgetType() || Event->spontaneous())
    return false;
  auto* Form = static_cast<QWidget*>(Watched);
  if (!IsOwnWindow(Form))
    return false;
  if (Type == QEvent::Show) {
    Guarded(Form, [&] {
      FTranslate(Form);
      // Longer texts take effect on the size before the window appears.
      if (QLayout* Layout = Form->layout())
        Layout->activate();
    });
  } else {
    // A window being destroyed is hidden from inside its destructor: translate it afterwards, when
    // it is still there.
    QMetaObject::invokeMethod(
        this, [this, Form = QPointer<QWidget>(Form)] {
          if (Form)
            Guarded(Form, [&] { FTranslate(Form); });
        },
        Qt::QueuedConnection);
  }
  return false;
}
