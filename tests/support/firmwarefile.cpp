/*
 * Builds firmware image bytes for tests: a fixed four-byte prefix, four checksum bytes and the
 * payload. imageFor fills the checksum with a bitwise reflected CRC-32, stored least significant
 * byte first.
 */
#include "firmwarefile.h"

QByteArray imageFile(const QByteArray &checksumBytes, const QByteArray &payload)
{
    return QByteArray::fromHex("83381234") + checksumBytes + payload;
}

QByteArray imageFor(const QByteArray &payload)
{
    return imageFile(littleEndian(crc32(payload)), payload);
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray littleEndian(quint32 value)
{
    QByteArray bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(static_cast<char>((value >> shift) & 0xFF));
    return bytes;
}
