#pragma once

#include "app/file_dialog.h"

namespace tolvane {

// Asks for the name to save the picture under; a preview pane beside the
// file list shows the picture file currently selected.
class TSavePictureDialog final : public TFileDialog {
 public:
  TSavePictureDialog(const QString& filter, const QString& default_ext)
      : TFileDialog(Purpose::kSave, filter, default_ext) {}

 protected:
  void Decorate(QFileDialog& dialog) override;
};

}  // namespace tolvane
