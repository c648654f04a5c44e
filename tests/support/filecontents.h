#ifndef FILECONTENTS_H
#define FILECONTENTS_H

#include <QByteArray>
#include <QString>

// Writes the whole file; false if it could not be opened or not all bytes were written.
bool writeFile(const QString &path, const QByteArray &bytes);

// The whole file, or a null array if it cannot be opened.
QByteArray readFile(const QString &path);

#endif // FILECONTENTS_H
