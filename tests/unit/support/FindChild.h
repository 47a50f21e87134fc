#pragma once
// Controls that a window keeps to itself, found by their object names.

#include <QList>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QWidget>

#include <stdexcept>
#include <string>

namespace TestSupport {

// The children of Parent named Name at any depth, leaving out the windows Parent owns (an alert,
// a dialog, another form), whose controls may carry the same names; menus are Parent's own.
template <class T>
void FindOwnChildren(const QObject& Parent, const QString& Name, QList<T*>& Found)
{
  for (QObject* C : Parent.children()) {
    const auto* W = qobject_cast<const QWidget*>(C);
    if (W && W->isWindow() && !qobject_cast<const QMenu*>(W))
      continue;
    if (auto* Match = qobject_cast<T*>(C); Match && C->objectName() == Name)
      Found << Match;
    FindOwnChildren(*C, Name, Found);
  }
}

// The one control of Parent named Name; throws, which fails the test, when there is none of type
// T or more than one.
template <class T>
T* Child(const QObject& Parent, const char* Name)
{
  QList<T*> Found;
  FindOwnChildren(Parent, QLatin1String(Name), Found);
  if (Found.size() != 1)
    throw std::runtime_error(std::to_string(Found.size()) + " controls named " + Name + " of type " +
                             T::staticMetaObject.className());
  return Found.front();
}

} // namespace TestSupport
