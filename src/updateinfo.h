#ifndef UPDATEINFO_H
#define UPDATEINFO_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The update server's reply: UTF-8 text up to the first NUL byte, cut at every "#".
//   field 0: the newest firmware version, shown as it is
//   field 1: not used
//   field 2: the firmware URL, stored as it is
// A reply with fewer than three fields is not used.
struct UpdateInfo
{
    QString text;
    QStringList fields;

    bool isUsable() const { return fields.size() >= 3; }
    QString newestVersion() const { return fields.value(0); }
    QString firmwareUrl() const { return fields.value(2); }

    static QString textFromBody(const QByteArray &body);
    static UpdateInfo fromBody(const QByteArray &body);
};

#endif // UPDATEINFO_H
