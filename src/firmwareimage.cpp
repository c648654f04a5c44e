/*
 * Parses a firmware file into its checksum and payload, rejecting a wrong signature, a short
 * header or an oversized payload, and cuts the payload into numbered fixed-size chunks for
 * sending.
 */
#include "firmwareimage.h"

#include <QIODevice>

namespace {

const char Signature[4] = {'\x83', '\x38', '\x12', '\x34'};

} // namespace

FirmwareImage FirmwareImage::fromBytes(const QByteArray &bytes)
{
    FirmwareImage image;
    if (bytes.size() < HeaderSize || !bytes.startsWith(QByteArray(Signature, 4)))
        return image;

    image.imageChecksum = 0;
    for (int i = 0; i < 4; ++i)
        image.imageChecksum |= quint32(static_cast<quint8>(bytes.at(4 + i))) << (8 * i);

    if (bytes.size() - HeaderSize > MaxPayloadSize) {
        image.result = TooLarge;
        return image;
    }
    image.payload = bytes.mid(HeaderSize);
    image.result = Valid;
    return image;
}

FirmwareImage FirmwareImage::read(QIODevice &device)
{
    // The one extra byte is what lets fromBytes report an oversized file as TooLarge.
    return fromBytes(device.read(HeaderSize + MaxPayloadSize + 1));
}

int chunkCountFor(qint64 payloadSize)
{
    // Rounds up: 2049 bytes give 3 chunks, 2048 give 2, and 0 give 0.
    return int(payloadSize / FirmwareImage::ChunkSize + (payloadSize % FirmwareImage::ChunkSize > 0 ? 1 : 0));
}

QByteArray chunkData(const QByteArray &payload, int chunkNumber, int chunkCount)
{
    const int offset = (chunkNumber - 1) * FirmwareImage::ChunkSize;
    const int length = chunkNumber == chunkCount ? payload.size() - offset : FirmwareImage::ChunkSize;
    return payload.mid(offset, length);
}
