#include "application.h"

#include <QApplication>
#include <QIcon>

#include "form1_design.h"
#include "guarded_call.h"
#include "hint_style.h"
#include "tform1.h"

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
