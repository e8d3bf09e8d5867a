#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the main window opens on a screen whose available area (without the
// task bar, in the logical pixels of the scaling in force) is `available`:
// at its designed size where there is room, smaller where there is not, and
// always wholly inside, title bar included, so that it can be moved and
// resized at any scaling.
struct WindowPlacement {
    QSize size;        // the window's inside
    QSize minimumSize; // never more than `size`
    QPoint position;   // of the frame's top left corner
};

// Room the system's frame takes around the inside: the title bar above and
// the borders.
inline constexpr QSize windowFrameAllowance{16, 48};

WindowPlacement placeWindow(const QRect &available, QSize designed, QSize designedMinimum);
