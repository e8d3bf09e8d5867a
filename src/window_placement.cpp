/*
 * Fits the window's inside to the area minus the frame allowance, caps the minimum at that size,
 * and centres the framed window, never above or left of the area.
 */
#include "window_placement.h"

#include <algorithm>

WindowPlacement placeWindow(const QRect &available, QSize designed, QSize designedMinimum)
{
    // The floor of 1×1 keeps the size positive on a tiny area.
    const QSize room = (available.size() - windowFrameAllowance).expandedTo(QSize(1, 1));
    WindowPlacement placement;
    placement.size = designed.boundedTo(room);
    placement.minimumSize = designedMinimum.boundedTo(placement.size);
    const QSize frame = placement.size + windowFrameAllowance;
    placement.position = available.topLeft()
                         + QPoint(std::max(0, (available.width() - frame.width()) / 2),
                                  std::max(0, (available.height() - frame.height()) / 2));
    return placement;
}
