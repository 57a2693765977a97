#include "app/save_picture_dialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <algorithm>

#include "app/picture_preview.h"
#include "app/screen_room.h"

namespace tolvane {

void TSavePictureDialog::Decorate(QFileDialog& dialog) {
  auto* preview = new PicturePreview(&dialog);
  // Qt's widget dialog lays itself out on a grid; the pane takes a new
  // column to the right of everything, over all rows. It takes the room
  // that the screen leaves beside the dialog, up to its full width: on a
  // small screen it narrows before anything else does.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    const QSize plain = dialog.size();
    const int spacing = std::max(grid->horizontalSpacing(), 0);
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    const int frame = preview->width() - PicturePreview::kSide;
    preview->SetRoomAcross(RoomOnScreen(dialog).width() - plain.width() - spacing - frame);
    dialog.resize(plain.width() + spacing + preview->width(), plain.height());
  }
  QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreview::ShowFile);
  // The file preselected from the last run shows at once, not only when
  // it is selected again.
  preview->ShowFile(dialog.selectedFiles().value(0));
}

}  // namespace tolvane
