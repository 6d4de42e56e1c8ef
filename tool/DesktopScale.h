// Scaling of the tool's windows on desktops wider than 1920 pixels.
#pragma once

#include <QRect>

class QWidget;

namespace DesktopScale {

// Geometry of the whole desktop (all screens).
QRect DesktopGeometry();

// Desktop width / 1920 when the desktop is wider than 1920 pixels, otherwise 1.
float Factor();

// Multiplies size and position of the widget by factor, truncating each to int.
void ScaleGeometry(QWidget* widget, float factor);

// Moves the widget to the centre of the desktop.
void CenterOnDesktop(QWidget* widget);

}  // namespace DesktopScale
