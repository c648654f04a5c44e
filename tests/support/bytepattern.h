#ifndef BYTEPATTERN_H
#define BYTEPATTERN_H

#include <QByteArray>
#include <QtGlobal>

// Deterministic bytes that no off-by-one, reordering or slice from the wrong offset leaves
// unchanged: every 1024-byte chunk differs from the others. Another seed, other bytes.
QByteArray pattern(int size, quint32 seed = 0);

#endif // BYTEPATTERN_H
