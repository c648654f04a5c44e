#include "bytepattern.h"

QByteArray pattern(int size, quint32 seed)
{
    // A linear congruential generator; its top byte is the output.
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}
