#include "app/application.h"

#include <QApplication>
#include <QIcon>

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
