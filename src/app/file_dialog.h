#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace tolvane {

// A modal file dialog that remembers, from one confirmed run to the next,
// the chosen file and the filter that was in effect. A cancelled run
// changes neither. Always Qt's own widget dialog, never a native one.
class TFileDialog {
 public:
  enum class Purpose { kOpen, kSave };

  TFileDialog(Purpose purpose, const QString& filter, const QString& default_ext);
  virtual ~TFileDialog() = default;

  // Runs the dialog; true when the user confirmed a file name.
  bool Execute(QWidget* parent);

  // The full path confirmed last; empty before the first confirmation.
  const QString& FileName() const { return file_name_; }
  // The folder shown while no file has been confirmed yet.
  void SetInitialDir(const QString& folder) { initial_dir_ = folder; }
  const QStringList& NameFilters() const { return name_filters_; }

 protected:
  // Lets a kind of dialog add to the dialog before it is shown.
  virtual void Decorate(QFileDialog& dialog);

 private:
  Purpose purpose_;
  QStringList name_filters_;
  QString default_suffix_;
  QString file_name_;
  QString initial_dir_;
  int filter_index_ = 0;
};

// Asks for the ras file to open.
class TOpenDialog final : public TFileDialog {
 public:
  TOpenDialog(const QString& filter, const QString& default_ext)
      : TFileDialog(Purpose::kOpen, filter, default_ext) {}
};

}  // namespace tolvane
