/*
 * Answers Qt's query for the tooltip wake-up delay with the design's 500 ms and leaves other hints
 * to QProxyStyle.
 */
#include "app/hint_style.h"

#include "app/form1_design.h"

namespace tolvane {

int HintStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* return_data) const {
  if (hint == SH_ToolTip_WakeUpDelay) {
    return design::kHintShowDelayMs;
  }
  return QProxyStyle::styleHint(hint, option, widget, return_data);
}

}  // namespace tolvane
