#include "app/save_picture_dialog.h"

#include <QFileDialog>
#include <QGridLayout>

#include "app/picture_preview.h"

namespace tolvane {

void TSavePictureDialog::Decorate(QFileDialog& dialog) {
  auto* preview = new PicturePreview(&dialog);
  // Qt's widget dialog lays itself out on a grid; the pane takes a new
  // column to the right of everything, over all rows.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    dialog.resize(dialog.sizeHint() + QSize(PicturePreview::kSide + grid->horizontalSpacing(), 0));
  }
  QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreview::ShowFile);
  // The file preselected from the last run shows at once, not only when
  // it is selected again.
  preview->ShowFile(dialog.selectedFiles().value(0));
}

}  // namespace tolvane
