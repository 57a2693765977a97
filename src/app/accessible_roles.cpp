/*
 * Registers a factory with Qt that looks a class name up in a small table and wraps the matching
 * widget with the role listed there.
 */
#include "app/accessible_roles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include "app/image_view.h"
#include "app/message_text.h"
#include "app/tform1.h"

namespace tolvane {
namespace {

QAccessibleInterface* RoleOf(const QString& class_name, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) {
    return nullptr;
  }
  const struct {
    const char* class_name;
    QAccessible::Role role;
  } roles[] = {
      {TForm1::staticMetaObject.className(), QAccessible::Window},
      {TImageView::staticMetaObject.className(), QAccessible::Graphic},
      {MessageText::staticMetaObject.className(), QAccessible::StaticText},
  };
  for (const auto& known : roles) {
    if (class_name == QLatin1String(known.class_name)) {
      // Qt's accessibility cache owns the returned interface, so nothing here deletes it.
      return new QAccessibleWidget(widget, known.role);
    }
  }
  // Null passes the object on, so a QPushButton still gets Qt's own interface.
  return nullptr;
}

}  // namespace

void InstallAccessibleRoles() {
  QAccessible::installFactory(RoleOf);
}

}  // namespace tolvane
