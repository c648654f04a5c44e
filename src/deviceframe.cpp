/*
 * Builds the frames the tool sends to a device and reads the fields of those it receives. Each
 * builder opens with frameStart, which writes FF EE and the command, appends its payload, and
 * closes with appendTrailer, which sums everything after the start bytes and adds EF FE.
 * readDeviceFrame checks only the start bytes and the length its command needs.
 */
#include "deviceframe.h"

namespace {

void appendByte(QByteArray &frame, quint8 value)
{
    frame.append(static_cast<char>(value));
}

void appendTrailer(QByteArray &frame)
{
    // At this point frame.size() spans the command and payload, so the checksum byte never sums
    // itself.
    appendByte(frame, packetChecksum(frame, frame.size()));
    appendByte(frame, 0xEF);
    appendByte(frame, 0xFE);
}

// The whole frame is reserved at once: a chunk frame is built with one allocation.
QByteArray frameStart(quint8 command, int payloadSize)
{
    QByteArray frame;
    // The 6 extra bytes are the three start bytes and the three trailer bytes.
    frame.reserve(payloadSize + 6);
    appendByte(frame, 0xFF);
    appendByte(frame, 0xEE);
    appendByte(frame, command);
    return frame;
}

} // namespace

quint8 packetChecksum(const QByteArray &frame, int length)
{
    // Runs over every chunk sent: one plain pass, and positions past the end add nothing.
    const int end = qMin(length, frame.size());
    const auto *bytes = reinterpret_cast<const uchar *>(frame.constData());
    uint sum = 0;
    // Summing into a uint and masking once gives the same byte as wrapping each addition.
    for (int i = 2; i < end; ++i)
        sum += bytes[i];
    return static_cast<quint8>(sum & 0xFF);
}

QByteArray versionQueryFrame()
{
    QByteArray frame = frameStart(CmdVersionQuery, 2);
    appendByte(frame, 0x00);
    appendByte(frame, 0x00);
    appendTrailer(frame);
    return frame;
}

QByteArray upgradeRequestFrame()
{
    QByteArray frame = frameStart(CmdUpgrade, 6);
    // 3 start bytes, 6 zero bytes and the trailer make a 12-byte frame, one byte longer than the
    // announcement that shares its command.
    for (int i = 0; i < 6; ++i)
        appendByte(frame, 0x00);
    appendTrailer(frame);
    return frame;
}

QByteArray imageAnnouncementFrame(int chunkCount, quint32 imageChecksum)
{
    QByteArray frame = frameStart(CmdUpgrade, 5);
    appendByte(frame, static_cast<quint8>(chunkCount & 0xFF));
    // The image checksum goes low byte first, after the count byte: 11 bytes in all.
    for (int shift = 0; shift < 32; shift += 8)
        appendByte(frame, static_cast<quint8>((imageChecksum >> shift) & 0xFF));
    appendTrailer(frame);
    return frame;
}

QByteArray chunkFrame(int chunkNumber, const QByteArray &data)
{
    const int length = data.size();
    // The extra 3 are the chunk number and two length bytes; a 1024-byte chunk gives a 1033-byte
    // frame.
    QByteArray frame = frameStart(CmdChunk, length + 3);
    appendByte(frame, static_cast<quint8>(chunkNumber & 0xFF));
    appendByte(frame, static_cast<quint8>((length >> 8) & 0xFF));
    appendByte(frame, static_cast<quint8>(length & 0xFF));
    frame.append(data);
    appendTrailer(frame);
    return frame;
}

DeviceMessage readDeviceFrame(const QByteArray &datagram)
{
    DeviceMessage message;
    const auto byteAt = [&datagram](int i) { return static_cast<quint8>(datagram.at(i)); };

    // kind stays Malformed, its default.
    if (datagram.size() < 3 || byteAt(0) != 0xFF || byteAt(1) != 0xEE)
        return message;

    switch (byteAt(2)) {
    case CmdVersionReply:
        // The version is byte 4, so 5 bytes are needed; byte 3 is not read.
        if (datagram.size() >= 5) {
            message.kind = DeviceMessage::VersionReply;
            message.version = byteAt(4);
        }
        break;
    case CmdDeviceStatus:
        if (datagram.size() >= 4) {
            message.kind = DeviceMessage::Status;
            message.status = byteAt(3);
        }
        break;
    case CmdChunkAck:
        if (datagram.size() >= 5) {
            message.kind = DeviceMessage::ChunkAck;
            message.chunk = byteAt(3);
            message.result = byteAt(4);
        }
        break;
    // Any other command needs only the 3 bytes already checked.
    default:
        message.kind = DeviceMessage::Unknown;
        break;
    }
    return message;
}
