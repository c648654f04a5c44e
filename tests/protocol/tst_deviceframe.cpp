// The device frames as pure byte helpers: the frames the tool builds, the frame checksum, and
// how a datagram from a device is read. No socket and no window.

#include "deviceframe.h"

#include <QtTest>

namespace {

QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

} // namespace

Q_DECLARE_METATYPE(DeviceMessage::Kind)

class TestDeviceFrame : public QObject
{
    Q_OBJECT

private slots:
    void builtFrames_data();
    void builtFrames();
    void packetChecksumSums_data();
    void packetChecksumSums();
    void readFrames_data();
    void readFrames();
};

void TestDeviceFrame::builtFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("version query") << versionQueryFrame() << bytes("ffee61000061effe");
    QTest::newRow("upgrade request") << upgradeRequestFrame() << bytes("ffee8100000000000081effe");
    // The image checksum goes least significant byte first.
    QTest::newRow("announcement, 3 chunks")
        << imageAnnouncementFrame(3, 0x0A0B0C0D) << bytes("ffee81030d0c0b0ab2effe");
    // 0x81 + 5 * 0xFF = 0x57C: the checksum keeps the low byte.
    QTest::newRow("announcement, checksum wraps")
        << imageAnnouncementFrame(255, 0xFFFFFFFF) << bytes("ffee81ffffffffff7ceffe");

    // 1024 bytes of 0xFF sum to 0 modulo 256: the checksum is that of 83 01 04 00.
    const QByteArray fullChunk(1024, '\xFF');
    QTest::newRow("chunk 1, 1024 bytes of 0xFF")
        << chunkFrame(1, fullChunk) << bytes("ffee83010400") + fullChunk + bytes("88effe");
    QTest::newRow("chunk 2, five bytes")
        << chunkFrame(2, bytes("0102030405")) << bytes("ffee83020005010203040599effe");
    QTest::newRow("one-byte chunk") << chunkFrame(1, bytes("05")) << bytes("ffee83010001058aeffe");
    // Chunk 255 still fits its one number byte; 0x83 + 0xFF + 0x01 + 0x01 = 0x184 wraps to 0x84.
    QTest::newRow("chunk 255") << chunkFrame(255, bytes("01")) << bytes("ffee83ff00010184effe");
}

void TestDeviceFrame::builtFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);

    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    QCOMPARE(frame.size(), expected.size());
}

void TestDeviceFrame::packetChecksumSums_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expected");

    // The start bytes are never part of the sum.
    QTest::newRow("length 0") << bytes("ffee8203") << 0 << 0;
    QTest::newRow("length 2") << bytes("ffee8203") << 2 << 0;
    QTest::newRow("negative length") << bytes("ffee8203") << -1 << 0;
    QTest::newRow("command only") << bytes("ffee61") << 3 << 0x61;
    QTest::newRow("stops before length") << bytes("ffee010203") << 4 << 0x03;
    QTest::newRow("wraps") << bytes("ffee808001") << 5 << 0x01;
    QTest::newRow("wraps to 0") << bytes("ffeeff01") << 4 << 0x00;
    QTest::newRow("past the end counts 0") << bytes("ffee05") << 10 << 0x05;
    QTest::newRow("empty frame") << QByteArray() << 8 << 0;
    QTest::newRow("version query") << bytes("ffee610000") << 5 << 0x61;
    QTest::newRow("announcement") << bytes("ffee81030d0c0b0a") << 8 << 0xB2;
}

void TestDeviceFrame::packetChecksumSums()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, length);
    QFETCH(int, expected);

    QCOMPARE(int(packetChecksum(frame, length)), expected);
}

void TestDeviceFrame::readFrames_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<DeviceMessage::Kind>("kind");
    QTest::addColumn<int>("first");  // version, status or chunk number, by kind
    QTest::addColumn<int>("result"); // ChunkAck only

    const auto malformed = DeviceMessage::Malformed;
    const auto unknown = DeviceMessage::Unknown;
    const auto version = DeviceMessage::VersionReply;
    const auto status = DeviceMessage::Status;
    const auto ack = DeviceMessage::ChunkAck;

    QTest::newRow("empty") << QByteArray() << malformed << 0 << 0;
    QTest::newRow("one byte") << bytes("ff") << malformed << 0 << 0;
    QTest::newRow("start bytes only") << bytes("ffee") << malformed << 0 << 0;
    QTest::newRow("FF 00 start") << bytes("ff008203") << malformed << 0 << 0;
    QTest::newRow("00 EE start") << bytes("00ee8203") << malformed << 0 << 0;
    QTest::newRow("start bytes swapped") << bytes("eeff8203") << malformed << 0 << 0;

    // Shortest frames: 4 bytes for a status, 5 for a version reply and an acknowledgement.
    QTest::newRow("status, 3 bytes") << bytes("ffee82") << malformed << 0 << 0;
    QTest::newRow("status, 4 bytes") << bytes("ffee8203") << status << 3 << 0;
    QTest::newRow("version reply, 3 bytes") << bytes("ffee62") << malformed << 0 << 0;
    QTest::newRow("version reply, 4 bytes") << bytes("ffee6200") << malformed << 0 << 0;
    QTest::newRow("version reply, 5 bytes") << bytes("ffee62002f") << version << 0x2F << 0;
    QTest::newRow("ack, 3 bytes") << bytes("ffee84") << malformed << 0 << 0;
    QTest::newRow("ack, 4 bytes") << bytes("ffee8405") << malformed << 0 << 0;
    QTest::newRow("ack, 5 bytes") << bytes("ffee840501") << ack << 5 << 1;

    // Whole frames as a device sends them.
    QTest::newRow("status ready frame") << bytes("ffee820385effe") << status << 3 << 0;
    QTest::newRow("ack complete frame") << bytes("ffee84ff0083effe") << ack << 255 << 0;
    QTest::newRow("version reply frame") << bytes("ffee62001a7ceffe") << version << 0x1A << 0;

    // The version byte is byte 4; byte 3 plays no part.
    QTest::newRow("version from byte 4") << bytes("ffee622f10") << version << 0x10 << 0;
    QTest::newRow("unsigned fields") << bytes("ffee84fffe") << ack << 255 << 254;
    QTest::newRow("status 255") << bytes("ffee82ff") << status << 255 << 0;
    QTest::newRow("bytes past 4 ignored") << bytes("ffee6200ff0102030405060708") << version << 0xFF << 0;
    // Neither the checksum nor the end bytes are looked at.
    QTest::newRow("wrong checksum and end") << bytes("ffee8202000000") << status << 2 << 0;
    QTest::newRow("ack, wrong checksum") << bytes("ffee840201ffffff") << ack << 2 << 1;

    // A well-started frame with a command the tool does not take.
    QTest::newRow("command 0x63") << bytes("ffee63") << unknown << 0 << 0;
    QTest::newRow("command 0x63 with payload") << bytes("ffee630102030405060708") << unknown << 0 << 0;
    QTest::newRow("command 0x00") << bytes("ffee00") << unknown << 0 << 0;
    QTest::newRow("own version query") << versionQueryFrame() << unknown << 0 << 0;
    QTest::newRow("own chunk") << chunkFrame(1, bytes("05")) << unknown << 0 << 0;
}

void TestDeviceFrame::readFrames()
{
    QFETCH(QByteArray, datagram);
    QFETCH(DeviceMessage::Kind, kind);
    QFETCH(int, first);
    QFETCH(int, result);

    const DeviceMessage message = readDeviceFrame(datagram);
    QCOMPARE(message.kind, kind);
    switch (kind) {
    case DeviceMessage::VersionReply:
        QCOMPARE(int(message.version), first);
        break;
    case DeviceMessage::Status:
        QCOMPARE(int(message.status), first);
        break;
    case DeviceMessage::ChunkAck:
        QCOMPARE(int(message.chunk), first);
        QCOMPARE(int(message.result), result);
        break;
    case DeviceMessage::Malformed:
    case DeviceMessage::Unknown:
        break;
    }
}

QTEST_APPLESS_MAIN(TestDeviceFrame)
#include "tst_deviceframe.moc"
