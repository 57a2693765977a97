#pragma once

#include <QTextEdit>

class QMimeData;

namespace tolvane {

// The error box's message: read-only and selectable, like a label's text,
// but wrapped inside a word too long for a line (a long folder name in a
// path) instead of running past the edge of the box, and copied with its
// characters exactly as they are. Limited in size, it scrolls.
class MessageText final : public QTextEdit {
  Q_OBJECT

 public:
  explicit MessageText(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // Asks for no more than this much height; the text beyond it scrolls,
  // and the text can then take the keyboard's focus to scroll it.
  void LimitHeight(int pixels);

 protected:
  QMimeData* createMimeDataFromSelection() const override;

 private:
  // As wide as the text on one line, up to the width a wrapping label takes.
  int PreferredWidth() const;

  int height_limit_ = QWIDGETSIZE_MAX;
};

}  // namespace tolvane
