#ifndef FIRMWAREFILE_H
#define FIRMWAREFILE_H

#include <QByteArray>
#include <QtGlobal>

// "firmware.bin" as the tests write it: the signature 83 38 12 34, the image checksum as
// given (four bytes), then the payload.
QByteArray imageFile(const QByteArray &checksumBytes, const QByteArray &payload);

// An image that the simulated device accepts: its checksum is the payload's CRC-32.
QByteArray imageFor(const QByteArray &payload);

// The same CRC-32 as zlib's, which the simulated device checks the image against.
quint32 crc32(const QByteArray &data);

// The four bytes of value, least significant first, as the image stores its checksum.
QByteArray littleEndian(quint32 value);

#endif // FIRMWAREFILE_H
