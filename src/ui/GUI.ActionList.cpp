/*
 * Keeps each action with an optional enabling rule and command. A repeating timer started in the
 * constructor reruns every rule, and so does an application-wide filter whenever a menu is shown.
 * Triggering an action reruns its own rule first, and the command runs only if the action is still
 * enabled.
 */
#include "GUI.ActionList.h"

#include "GUI.Common.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

TActionList::TActionList(QWidget* Owner) : QObject(Owner), FOwner(Owner), FTimer(new QTimer(this))
{
  FTimer->setInterval(UpdateInterval);
  connect(FTimer, &QTimer::timeout, this, &TActionList::UpdateActions);
  FTimer->start();
  // The filter is installed on the application, so it sees the Show event of every menu, not only
  // this owner's.
  qApp->installEventFilter(this);
}

QAction* TActionList::Add(QAction* Action, TUpdate OnUpdate, TExecute OnExecute)
{
  FItems.push_back({Action, std::move(OnUpdate), std::move(OnExecute)});
  connect(Action, &QAction::triggered, this, [this, Action] { Triggered(Action); });
  // Dropping the entry when the action is destroyed keeps FItems free of dangling action pointers.
  connect(Action, &QObject::destroyed, this, [this, Action] {
    std::erase_if(FItems, [Action](const TItem& I) { return I.Action == Action; });
  });
  return Action;
}

TActionList::TItem* TActionList::Find(QAction* Action)
{
  for (TItem& I : FItems)
    if (I.Action == Action)
      return &I;
  return nullptr;
}

void TActionList::UpdateAction(QAction* Action)
{
  const TItem* Item = Find(Action);
  if (Item && Item->OnUpdate) {
    // The rule may add or remove entries and reallocate FItems, leaving Item dangling, so the
    // function is copied before the call.
    const TUpdate Update = Item->OnUpdate; // the rule may change the list
    Guarded(FOwner, [&] { Update(Action); });
  }
}

void TActionList::UpdateActions()
{
  // A snapshot of guarded pointers is taken because a rule may delete actions or change the list
  // while the loop runs; deleted actions read as null and are skipped.
  std::vector<QPointer<QAction>> Actions;
  for (const TItem& I : FItems)
    Actions.emplace_back(I.Action);
  for (const QPointer<QAction>& A : Actions)
    if (A)
      UpdateAction(A);
}

bool TActionList::Execute(QAction* Action)
{
  UpdateAction(Action);
  if (!Action->isEnabled())
    return false;
  Action->trigger();
  return true;
}

void TActionList::Triggered(QAction* Action)
{
  UpdateAction(Action);
  if (!Action->isEnabled()) {
    // The state changed since the action was last updated: undo a check flip, run nothing.
    if (Action->isCheckable() && !Action->actionGroup())
      Action->setChecked(!Action->isChecked());
    return;
  }
  // The lookup is repeated because the rule that UpdateAction ran may have changed FItems.
  const TItem* Item = Find(Action);
  if (Item && Item->OnExecute) {
    const TExecute Execute = Item->OnExecute;
    Guarded(FOwner, [&] { Execute(); });
  }
}

bool TActionList::eventFilter(QObject* Watched, QEvent* Event)
{
  if (Event->type() == QEvent::Show && qobject_cast<QMenu*>(Watched))
    UpdateActions();
  return QObject::eventFilter(Watched, Event);
}
