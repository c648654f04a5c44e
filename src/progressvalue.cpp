/*
 * Turns byte and chunk counts into whole percentages. A zero total, or any result outside 0 to
 * 100, gives -1.
 */
#include "progressvalue.h"

namespace {

int truncatedPercent(double value)
{
    // Checked before the conversion: a value beyond int would be undefined behaviour.
    if (!(value > -1.0 && value < 101.0))
        return -1;
    const int percent = static_cast<int>(value);
    // Truncation toward zero maps -0.5 to 0, so values just below zero still count as 0 %.
    // Likewise, 100.7 gives 100.
    return percent >= 0 && percent <= 100 ? percent : -1;
}

} // namespace

int downloadProgressValue(qint64 bytesRead, qint64 totalBytes)
{
    if (totalBytes == 0)
        return -1;
    return truncatedPercent(static_cast<double>(bytesRead) * 100.0 / static_cast<double>(totalBytes));
}

int chunkProgressValue(int chunks, int chunkCount)
{
    if (chunkCount == 0)
        return -1;
    const float fraction = static_cast<float>(chunks) / static_cast<float>(chunkCount);
    return truncatedPercent(fraction * 100.0);
}
