/*
 * Derives a window scale from the width of the virtual desktop across all screens, and applies it
 * to a widget's size and position or centres a widget on that desktop.
 */
#include "DesktopScale.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace DesktopScale {

namespace {
constexpr int kReferenceWidth = 1920;
}

QRect DesktopGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1920x1080 desktop is assumed, which gives a factor of 1.
    return screen != nullptr ? screen->virtualGeometry() : QRect(0, 0, kReferenceWidth, 1080);
}

float Factor()
{
    const int width = DesktopGeometry().width();
    if (width <= kReferenceWidth)
        return 1.0f;
    // For example, a desktop 3840 wide gives 3840 / 1920 = 2.0.
    return static_cast<float>(width / static_cast<double>(kReferenceWidth));
}

void ScaleGeometry(QWidget* widget, float factor)
{
    if (widget == nullptr)
        return;
    widget->resize(static_cast<int>(widget->width() * factor), static_cast<int>(widget->height() * factor));
    widget->move(static_cast<int>(widget->x() * factor), static_cast<int>(widget->y() * factor));
}

void CenterOnDesktop(QWidget* widget)
{
    const QRect desktop = DesktopGeometry();
    widget->move((desktop.width() - widget->width()) / 2, (desktop.height() - widget->height()) / 2);
}

}  // namespace DesktopScale
