#pragma once
// The update pass of a window's actions. Every action has an enabling rule (its update handler,
// which sets the action's Enabled state); all rules run every 500 ms and before any menu is shown,
// and triggering an action (toolbar, menu, shortcut or Execute) runs its rule first: the command
// runs only while the rule leaves the action enabled. Rules and commands run guarded: an error
// shows in the standard error box of the owner. Everything runs on the GUI thread.
//
//   Actions = new TActionList(this);
//   Actions->Add(acSettings, [this](QAction* A) { ActionEnabledWhenNotScanning(A); },
//                [this] { acSettingsExecute(); });

#include <QObject>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QTimer;
class QWidget;

class TActionList : public QObject
{
  Q_OBJECT

public:
  using TUpdate = std::function<void(QAction* Sender)>;
  using TExecute = std::function<void()>;

  static constexpr int UpdateInterval = 500;

  // Owner: the window whose error boxes the commands use; it also owns the list.
  explicit TActionList(QWidget* Owner);

  // Hangs Action on the pass. An empty OnUpdate leaves the action enabled; an empty OnExecute
  // leaves the action's own connections to act.
  QAction* Add(QAction* Action, TUpdate OnUpdate, TExecute OnExecute);
  // Runs every rule now.
  void UpdateActions();
  // Runs Action's rule, then, when it is enabled, triggers it (a checkable action flips first);
  // false when the rule kept it disabled.
  bool Execute(QAction* Action);
  // Runs one action's rule.
  void UpdateAction(QAction* Action);

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  struct TItem
  {
    QAction* Action;
    TUpdate OnUpdate;
    TExecute OnExecute;
  };
  TItem* Find(QAction* Action);
  void Triggered(QAction* Action);

  QWidget* FOwner;
  QTimer* FTimer;
  std::vector<TItem> FItems;
};
