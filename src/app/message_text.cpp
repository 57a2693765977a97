#include "app/message_text.h"

#include <QFontMetrics>
#include <QMimeData>
#include <QTextDocument>
#include <QtMath>
#include <algorithm>
#include <memory>

namespace tolvane {
namespace {

// How many average characters a line takes at most, as a label that wraps.
constexpr int kLineCharacters = 80;

}  // namespace

MessageText::MessageText(const QString& text, QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The OK button keeps the keyboard; a click lets the text take it for
  // selecting and copying (and Tab too, once the text scrolls).
  setFocusPolicy(Qt::ClickFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Only a text cut short scrolls: as long as the whole text is asked for,
  // a scroll bar shown while the box is still being laid out would stay.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Drawn as a label is: on the box's own background, in its text colour.
  viewport()->setAutoFillBackground(false);
  QPalette colours = palette();
  colours.setColor(QPalette::Text, colours.color(QPalette::WindowText));
  setPalette(colours);
  document()->setDocumentMargin(0);
  setPlainText(text);
  // What a screen reader reads: the message, as a label's text is read.
  setAccessibleName(text);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int MessageText::PreferredWidth() const {
  const std::unique_ptr<QTextDocument> copy(document()->clone());
  copy->setTextWidth(-1);
  const int one_line = qCeil(copy->idealWidth());
  return std::min(one_line, fontMetrics().averageCharWidth() * kLineCharacters);
}

int MessageText::heightForWidth(int width) const {
  const std::unique_ptr<QTextDocument> copy(document()->clone());
  copy->setTextWidth(width);
  return std::min(qCeil(copy->size().height()), height_limit_);
}

void MessageText::LimitHeight(int pixels) {
  height_limit_ = std::max(pixels, fontMetrics().height());
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  updateGeometry();
}

QSize MessageText::sizeHint() const {
  const int width = PreferredWidth();
  return QSize(width, heightForWidth(width));
}

QSize MessageText::minimumSizeHint() const {
  return QSize(PreferredWidth(), fontMetrics().height());
}

// QTextEdit copies plain text the way its document exports it, which turns
// no-break spaces into spaces; a file name must come out as it is.
QMimeData* MessageText::createMimeDataFromSelection() const {
  QString text = textCursor().selectedText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  text.replace(QChar::LineSeparator, u'\n');
  auto* data = new QMimeData;
  data->setText(text);
  return data;
}

}  // namespace tolvane
