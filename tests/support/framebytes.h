#ifndef FRAMEBYTES_H
#define FRAMEBYTES_H

#include <QByteArray>

// Frames written out byte by byte, not built with the program's own frame helpers: a fault in
// those helpers must not move the expected bytes along with it.

// FF EE 61 00 00 61 EF FE: the version query broadcast on every tick.
inline const QByteArray VersionQuery = QByteArray::fromHex("ffee61000061effe");

// FF EE 81, six zero bytes, 81 EF FE: the upgrade request (an announcement is one byte shorter).
inline const QByteArray UpgradeRequest = QByteArray::fromHex("ffee8100000000000081effe");

// A device's version reply: byte 4 is the version, high nibble major, low nibble minor.
inline QByteArray versionReply(quint8 version)
{
    QByteArray frame = QByteArray::fromHex("ffee6200");
    frame.append(char(version));
    frame.append(char(0x62 + version));
    return frame + QByteArray::fromHex("effe");
}

#endif // FRAMEBYTES_H
