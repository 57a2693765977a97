#include "file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "file_filter.h"

namespace tolvane {

TFileDialog::TFileDialog(Purpose purpose, const QString& filter, const QString& default_ext)
    : purpose_(purpose),
      name_filters_(QtNameFilters(filter)),
      default_suffix_(QtDefaultSuffix(default_ext)) {}

void TFileDialog::Decorate(QFileDialog&) {}

bool TFileDialog::Execute(QWidget* parent) {
  QFileDialog dialog(parent);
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
  }
  Decorate(dialog);

  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return false;
  }
  file_name_ = dialog.selectedFiles().constFirst();
  const int chosen_filter = static_cast<int>(name_filters_.indexOf(dialog.selectedNameFilter()));
  if (chosen_filter >= 0) {
    filter_index_ = chosen_filter;
  }
  return true;
}

}  // namespace tolvane
