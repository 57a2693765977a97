#include "app/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include "app/file_filter.h"
#include "app/screen_room.h"

namespace tolvane {
namespace {

// Qt's own dialog asks whether a typed name that is not a full path is a
// folder in the program's working folder, not in the folder the dialog
// shows: a typed "bmp" then loses the default extension wherever the
// program was started beside a folder "bmp". Such a name is made full,
// against the folder shown, before the dialog looks at it.
class ShownFolderDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = edit != nullptr ? edit->text() : QString();
    // Left to Qt: full paths, "~" names, ".." (up one folder) and the
    // quoted form for several names.
    if (typed.isEmpty() || typed.startsWith(u'/') || typed.startsWith(u'~') || typed == u".." ||
        typed.contains(u'"')) {
      QFileDialog::accept();
      return;
    }
    const QString full = directory().absoluteFilePath(typed);
    edit->setText(full);
    QFileDialog::accept();
    // Still open, as after a folder's name: the field shows what was typed.
    if (isVisible() && edit->text() == full) {
      edit->setText(typed);
    }
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QFileDialog::showEvent(event);  // centres the dialog over its parent
    KeepWithinScreen(*this);
  }
};

}  // namespace

TFileDialog::TFileDialog(Purpose purpose, const QString& filter, const QString& default_ext)
    : purpose_(purpose),
      name_filters_(QtNameFilters(filter)),
      default_suffix_(QtDefaultSuffix(default_ext)) {}

void TFileDialog::Decorate(QFileDialog&) {}

bool TFileDialog::Execute(QWidget* parent) {
  ShownFolderDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  // The typed name need not exist; opening a missing file is reported then.
  dialog.setFileMode(QFileDialog::AnyFile);
  if (purpose_ == Purpose::kOpen) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  }
  dialog.setNameFilters(name_filters_);
  if (filter_index_ < name_filters_.size()) {
    dialog.selectNameFilter(name_filters_[filter_index_]);
  }
  dialog.setDefaultSuffix(default_suffix_);
  if (!file_name_.isEmpty()) {
    dialog.setDirectory(QFileInfo(file_name_).absolutePath());
    dialog.selectFile(file_name_);
  } else if (!initial_dir_.isEmpty()) {
    dialog.setDirectory(initial_dir_);
  }
  Decorate(dialog);
  // No larger than the screen it opens on leaves room for; Qt keeps it no
  // smaller than its layout needs.
  dialog.resize(dialog.size().boundedTo(RoomOnScreen(dialog).size()));

  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return false;
  }
  file_name_ = dialog.selectedFiles().constFirst();
  // With the details hidden, Qt may answer with just the shown description,
  // which each name filter starts with, followed by its patterns.
  const QString chosen = dialog.selectedNameFilter();
  for (qsizetype i = 0; i < name_filters_.size(); ++i) {
    if (chosen == name_filters_[i] || name_filters_[i].startsWith(chosen + QStringLiteral(" ("))) {
      filter_index_ = static_cast<int>(i);
    }
  }
  return true;
}

}  // namespace tolvane
