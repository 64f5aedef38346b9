/*
 * Lays out the calibration targets by having a conversion named "Orient" compute its screen
 * positions for the given size and point count, then converting each position to int pixels.
 */
#include "companions/orient/OrientTargets.h"

#include "calib/Conversion.h"

std::vector<wxPoint> OrientTargets(int count, int width, int height)
{
    std::vector<wxPoint> targets;
    if (!IsScreenPointCount(count))
        return targets;
    CConversion grid("Orient");
    grid.ReadScreen(width, height);
    grid.m_dotNum = count;
    grid.ReadPosition();
    for (int k = 0; k < count; ++k)
        targets.emplace_back(static_cast<int>(grid.m_pos[k].x), static_cast<int>(grid.m_pos[k].y));
    return targets;
}
