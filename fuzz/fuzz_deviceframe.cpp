// Any datagram: read as a device frame, and as a firmware image, without reading past its end.
// The reading must agree with the bytes it claims to have read.

#include "deviceframe.h"
#include "firmwareimage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A copy of exactly `size` bytes, so that AddressSanitizer sees any read past the end.
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));
    const DeviceMessage message = readDeviceFrame(datagram);

    const auto byteAt = [&](int i) { return static_cast<quint8>(data[i]); };
    const bool started = size >= 3 && byteAt(0) == 0xFF && byteAt(1) == 0xEE;
    switch (message.kind) {
    case DeviceMessage::Malformed:
        break;
    case DeviceMessage::Unknown:
        if (!started)
            std::abort();
        break;
    case DeviceMessage::VersionReply:
        if (!started || size < 5 || byteAt(2) != CmdVersionReply || message.version != byteAt(4))
            std::abort();
        break;
    case DeviceMessage::Status:
        if (!started || size < 4 || byteAt(2) != CmdDeviceStatus || message.status != byteAt(3))
            std::abort();
        break;
    case DeviceMessage::ChunkAck:
        if (!started || size < 5 || byteAt(2) != CmdChunkAck || message.chunk != byteAt(3)
            || message.result != byteAt(4))
            std::abort();
        break;
    }

    const FirmwareImage image = FirmwareImage::fromBytes(datagram);
    if (image.result == FirmwareImage::Valid) {
        if (image.payload.size() + FirmwareImage::HeaderSize != datagram.size())
            std::abort();
        const int chunks = chunkCountFor(image.payload.size());
        QByteArray joined;
        for (int n = 1; n <= chunks; ++n) {
            const QByteArray chunk = chunkData(image.payload, n, chunks);
            if (chunk.isEmpty() || chunk.size() > FirmwareImage::ChunkSize)
                std::abort();
            joined += chunkFrame(n, chunk).mid(6, chunk.size());
        }
        if (joined != image.payload)
            std::abort();
    }
    return 0;
}
