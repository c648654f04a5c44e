#ifndef FIRMWAREIMAGE_H
#define FIRMWAREIMAGE_H

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// Layout of "firmware.bin":
//   offset 0: signature 83 38 12 34
//   offset 4: image checksum, 32 bits, least significant byte first (forwarded, never computed)
//   offset 8: the payload sent to the device
struct FirmwareImage
{
    enum Result {
        Valid,
        Corrupt,  // wrong signature, or shorter than the 8-byte header
        TooLarge, // the payload needs more chunks than one byte can number
    };

    static constexpr int HeaderSize = 8;
    static constexpr int ChunkSize = 1024;
    static constexpr int MaxChunks = 255;
    static constexpr int MaxPayloadSize = MaxChunks * ChunkSize;

    Result result = Corrupt;
    quint32 imageChecksum = 0;
    QByteArray payload;

    // Reads an image from the device's current position to its end, but never more than
    // the largest payload that can be sent plus one byte.
    static FirmwareImage read(QIODevice &device);
    static FirmwareImage fromBytes(const QByteArray &bytes);
};

// Chunks are numbered from 1; every chunk holds ChunkSize bytes but the last, which holds
// the rest of the payload (a full chunk when the size is a multiple of ChunkSize).
int chunkCountFor(qint64 payloadSize);
QByteArray chunkData(const QByteArray &payload, int chunkNumber, int chunkCount);

#endif // FIRMWAREIMAGE_H
