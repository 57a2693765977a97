#include "app/application.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include "app/accessible_roles.h"
#include "app/form1_design.h"
#include "app/guarded_call.h"
#include "app/hint_style.h"
#include "app/tform1.h"

// Resources linked from a static library must be registered by hand.
static void RegisterResources() {
  Q_INIT_RESOURCE(tolvane);
}

namespace tolvane {

void ConfigureApplication(QApplication& application) {
  RegisterResources();
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  // Qt's file dialogs keep their history, last folder and view in the
  // user's settings and read them back; the program reads no settings and
  // leaves nothing for its next run, so those settings lead nowhere.
  for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
    QSettings::setPath(QSettings::NativeFormat, scope, QStringLiteral("/dev/null"));
  }
  // Qt's own texts (the dialogs' labels and buttons) in the user's language,
  // where Qt's translations are installed; the program's own texts are not
  // translated.
  auto* qt_texts = new QTranslator(&application);
  if (qt_texts->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qt_texts);
  }
  InstallAccessibleRoles();
  application.setStyle(new HintStyle);
  application.setWindowIcon(QIcon(QString::fromLatin1(design::kIconResource)));
}

int RunApplication(QApplication& application) {
  return RunGuarded([&application] {
    TForm1 form;
    form.show();
    application.exec();
  });
}

}  // namespace tolvane
