#pragma once

#include <QProxyStyle>

namespace tolvane {

// The platform's style, with hints that appear after the design's delay.
class HintStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* return_data = nullptr) const override;
};

}  // namespace tolvane
