/*
 * Compile-time constants for the main window's layout, captions, hint timing and file dialogs;
 * HintStyle and TImageView each read one of the hint delays.
 */
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The main window's design, in pixels at 96 pixels per inch.
namespace tolvane::design {

inline constexpr char kFormCaption[] = "Tolvane 1.0";
// Put before the open file's name in the caption.
inline constexpr char kCaptionPrefix[] = "Tolvane 1.0  ";
inline constexpr QPoint kFormPosition{226, 115};
inline constexpr QSize kFormOuterSize{324, 374};
inline constexpr char kFontFamily[] = "MS Sans Serif";
inline constexpr int kFontPixelSize = 11;
inline constexpr char kIconResource[] = ":/tolvane/tolvane.xpm";

inline constexpr QRect kButton1Geometry{0, 0, 75, 25};
inline constexpr char kButton1Caption[] = "Open ...";

// Starts 3 pixels below the button, whose height ends at 25.
inline constexpr QRect kImage1Geometry{0, 28, 128, 128};
inline constexpr char kImage1Hint[] = "Double click to save the picture";

inline constexpr int kHintShowDelayMs = 500;
// How long TImageView keeps a hint on show, counted from its appearance.
inline constexpr int kHintHideDelayMs = 2500;

inline constexpr char kOpenDialogFilter[] = "KX ras files (*.ras)|*.ras";
inline constexpr char kOpenDialogDefaultExt[] = ".ras";

// The descriptions carry their own patterns, so QtNameFilters turns the second pair into "Bitmaps
// (*.bmp) (*.bmp)".
inline constexpr char kSavePictureDialogFilter[] =
    "All (*.bmp;*.ico;*.emf;*.wmf)|*.bmp;*.ico;*.emf;*.wmf|Bitmaps (*.bmp)|*.bmp|"
    "Icons (*.ico)|*.ico|Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf";
inline constexpr char kSavePictureDialogDefaultExt[] = "*.bmp";

}  // namespace tolvane::design
