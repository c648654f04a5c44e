#ifndef DEVICEFRAME_H
#define DEVICEFRAME_H

#include <QByteArray>
#include <QtGlobal>

// The UDP frames exchanged with a device:
//   FF EE, command, payload, checksum, EF FE
// where the checksum is the 8-bit sum of the command and payload bytes.

enum DeviceCommand : quint8 {
    CmdVersionQuery = 0x61,
    CmdVersionReply = 0x62,
    CmdUpgrade = 0x81,
    CmdDeviceStatus = 0x82,
    CmdChunk = 0x83,
    CmdChunkAck = 0x84,
};

enum DeviceStatus : quint8 {
    StatusNextChunk = 1,
    StatusRestarting = 2,
    StatusReady = 3,
};

enum AckResult : quint8 {
    AckComplete = 0,
    AckChunkOk = 1,
};

constexpr quint16 ToolPort = 4455;
constexpr quint16 DevicePort = 9001;

// Sum modulo 256 of frame[2 .. length-1]; positions past the end of the array count as 0.
quint8 packetChecksum(const QByteArray &frame, int length);

QByteArray versionQueryFrame();
QByteArray upgradeRequestFrame();
QByteArray imageAnnouncementFrame(int chunkCount, quint32 imageChecksum);
// chunkNumber travels as its low 8 bits; data is at most 1024 bytes.
QByteArray chunkFrame(int chunkNumber, const QByteArray &data);

// What a datagram from a device says. Only the bytes that the tool acts on are read:
// neither the checksum nor the end bytes of a received frame are examined.
struct DeviceMessage
{
    enum Kind {
        Malformed, // too short, wrong start bytes, or too short for its command
        Unknown,   // a well-started frame with a command the tool does not take
        VersionReply,
        Status,
        ChunkAck,
    };

    Kind kind = Malformed;
    quint8 version = 0; // VersionReply: byte 4
    quint8 status = 0;  // Status: byte 3
    quint8 chunk = 0;   // ChunkAck: byte 3
    quint8 result = 0;  // ChunkAck: byte 4
};

DeviceMessage readDeviceFrame(const QByteArray &datagram);

#endif // DEVICEFRAME_H
