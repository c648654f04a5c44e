#ifndef PROGRESSVALUE_H
#define PROGRESSVALUE_H

#include <QtGlobal>

// Progress bar values, 0 to 100. A value outside that range (or none at all) is -1: the
// progress bar keeps its value then, as QProgressBar ignores values outside its range.

// bytesRead * 100.0 / totalBytes, truncated; none when totalBytes is 0.
int downloadProgressValue(qint64 bytesRead, qint64 totalBytes);

// n / chunkCount as a single-precision float, times 100.0, truncated; so 29 of 100 gives 28.
int chunkProgressValue(int chunks, int chunkCount);

#endif // PROGRESSVALUE_H
