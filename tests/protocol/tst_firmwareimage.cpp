// The firmware image ("firmware.bin"): header checks, the image checksum, the size limit,
// and how the payload is cut into chunks and framed.

#include "bytepattern.h"
#include "deviceframe.h"
#include "firmwarefile.h"
#include "firmwareimage.h"

#include <QBuffer>
#include <QtTest>

namespace {

// Limit is 261120 bytes, so the rows at Limit and Limit + 1 mark where a Valid image turns into a
// TooLarge one.
constexpr int Limit = FirmwareImage::MaxPayloadSize; // 255 chunks of 1024 bytes

// Builds a file whose checksum bytes 78 56 34 12 read back as 0x12345678, least significant byte
// first, which is the checksum the Valid and TooLarge rows expect. The payload comes from pattern,
// so a slice taken from the wrong offset shows up as a mismatch.
QByteArray imageFile(int payloadSize)
{
    return ::imageFile(QByteArray::fromHex("78563412"), pattern(payloadSize));
}

} // namespace

class TestFirmwareImage : public QObject
{
    Q_OBJECT

private slots:
    void image_data();
    void image();
    void readStopsAfterTheLimit();
    void readStartsAtTheCurrentPosition();
    void chunkCount_data();
    void chunkCount();
    void chunkSlices_data();
    void chunkSlices();
    void chunkFrames_data();
    void chunkFrames();
    void chunkFrameWhole();
    void announcement();
};

void TestFirmwareImage::image_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("result");
    QTest::addColumn<quint32>("checksum");
    QTest::addColumn<int>("chunks");

    // The three results are held as int so they stream into the int result column; image() casts
    // the loaded result back to int to compare them.
    const int Valid = FirmwareImage::Valid;
    const int Corrupt = FirmwareImage::Corrupt;
    const int TooLarge = FirmwareImage::TooLarge;

    QTest::newRow("wrong first byte") << QByteArray::fromHex("0038123478563412aabb") << Corrupt << 0u << 0;
    QTest::newRow("wrong fourth byte") << QByteArray::fromHex("8338123578563412aabb") << Corrupt << 0u << 0;
    // Empty, three-byte and seven-byte files are all shorter than the 8-byte file of the
    // empty-payload row, so each is Corrupt whatever its bytes are.
    QTest::newRow("empty") << QByteArray() << Corrupt << 0u << 0;
    QTest::newRow("83 38 12") << QByteArray::fromHex("833812") << Corrupt << 0u << 0;
    QTest::newRow("7 bytes, header cut short") << QByteArray::fromHex("83381234785634") << Corrupt << 0u << 0;
    // An empty payload is still Valid, with zero chunks.
    QTest::newRow("8 bytes, empty payload") << imageFile(0) << Valid << 0x12345678u << 0;
    QTest::newRow("payload 1") << imageFile(1) << Valid << 0x12345678u << 1;
    QTest::newRow("payload 1024") << imageFile(1024) << Valid << 0x12345678u << 1;
    QTest::newRow("payload 1025") << imageFile(1025) << Valid << 0x12345678u << 2;
    QTest::newRow("payload 261120") << imageFile(Limit) << Valid << 0x12345678u << 255;
    // One byte over Limit is TooLarge. The checksum is still read, but image() expects an empty
    // payload and does not count chunks.
    QTest::newRow("payload 261121") << imageFile(Limit + 1) << TooLarge << 0x12345678u << 0;
    // 2a 01 00 00 gives 0x2A + 0x01 * 256 = 298. 2500 bytes split as 1024 + 1024 + 452, so 3
    // chunks.
    QTest::newRow("checksum least significant byte first")
        << imageFile(QByteArray::fromHex("2a010000"), pattern(2500)) << Valid << 298u << 3;
    QTest::newRow("checksum FF FF FF FF is unsigned")
        << imageFile(QByteArray::fromHex("ffffffff"), pattern(10)) << Valid << 4294967295u << 1;
    QTest::newRow("checksum not matching the payload is kept")
        << imageFile(QByteArray::fromHex("00000080"), pattern(3)) << Valid << 0x80000000u << 1;
}

// fromBytes and read (from a device) must agree on every file.
void TestFirmwareImage::image()
{
    QFETCH(QByteArray, file);
    QFETCH(int, result);
    QFETCH(quint32, checksum);
    QFETCH(int, chunks);

    // The QBuffer reads the row's bytes in place. Loading them through read and through fromBytes
    // lets each row check both paths.
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const FirmwareImage fromDevice = FirmwareImage::read(buffer);
    const FirmwareImage fromBytes = FirmwareImage::fromBytes(file);

    // Corrupt rows check only the result. TooLarge rows also check the checksum and an empty
    // payload. Valid rows also check that the payload is everything after the header and check its
    // chunk count.
    for (const FirmwareImage &loaded : {fromBytes, fromDevice}) {
        QCOMPARE(int(loaded.result), result);
        if (result == FirmwareImage::Corrupt)
            continue;
        QCOMPARE(loaded.imageChecksum, checksum);
        if (result == FirmwareImage::Valid) {
            QCOMPARE(loaded.payload, file.mid(FirmwareImage::HeaderSize));
            QCOMPARE(chunkCountFor(loaded.payload.size()), chunks);
        } else {
            QVERIFY(loaded.payload.isEmpty());
        }
    }
    // Every row here is at most one byte past the limit, so read is expected to leave the buffer
    // at its end in every case, including a Corrupt header.
    QCOMPARE(buffer.pos(), qint64(file.size()));
}

// A huge file is refused without being read whole: one byte past the largest payload is enough.
void TestFirmwareImage::readStopsAfterTheLimit()
{
    // 100000 bytes past the limit make it plain if read takes more than it needs.
    QByteArray file = imageFile(Limit + 100000);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));

    const FirmwareImage loaded = FirmwareImage::read(buffer);
    QCOMPARE(loaded.result, FirmwareImage::TooLarge);
    // HeaderSize + Limit + 1 counts the header, the largest payload and the one byte that shows
    // the image is too large.
    QCOMPARE(buffer.pos(), qint64(FirmwareImage::HeaderSize + Limit + 1));

    // Exactly at the limit the image is taken and the device is read to its end.
    QByteArray atLimit = imageFile(Limit);
    QBuffer whole(&atLimit);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QCOMPARE(FirmwareImage::read(whole).result, FirmwareImage::Valid);
    QVERIFY(whole.atEnd());
}

void TestFirmwareImage::readStartsAtTheCurrentPosition()
{
    // The four junk bytes come first. Seeking past them checks that read takes the image from the
    // current position and does not rewind.
    QByteArray file = "junk" + imageFile(5);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(buffer.seek(4));
    const FirmwareImage loaded = FirmwareImage::read(buffer);
    QCOMPARE(loaded.result, FirmwareImage::Valid);
    QCOMPARE(loaded.payload, pattern(5));
}

void TestFirmwareImage::chunkCount_data()
{
    QTest::addColumn<qint64>("payloadSize");
    QTest::addColumn<int>("chunks");

    // chunkCountFor rounds the division by 1024 up: 1025 bytes take 2 chunks, 2048 take exactly 2,
    // and 0 bytes take none.
    QTest::newRow("0") << qint64(0) << 0;
    QTest::newRow("1") << qint64(1) << 1;
    QTest::newRow("1023") << qint64(1023) << 1;
    QTest::newRow("1024") << qint64(1024) << 1;
    QTest::newRow("1025") << qint64(1025) << 2;
    QTest::newRow("2048") << qint64(2048) << 2;
    QTest::newRow("2500") << qint64(2500) << 3;
    QTest::newRow("261120") << qint64(Limit) << 255;
    // 261121 bytes would need 256 chunks, one more than a chunk number byte can hold. The image
    // rows expect such a payload to be TooLarge, so it is never chunked.
    QTest::newRow("261121") << qint64(Limit + 1) << 256;
}

void TestFirmwareImage::chunkCount()
{
    QFETCH(qint64, payloadSize);
    QFETCH(int, chunks);
    QCOMPARE(chunkCountFor(payloadSize), chunks);
}

void TestFirmwareImage::chunkSlices_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");

    // Chunk n starts at (n - 1) * 1024, and the last chunk takes what is left: 2500 - 2048 = 452
    // bytes for chunk 3.
    QTest::newRow("2500: chunk 1") << 2500 << 1 << 0 << 1024;
    QTest::newRow("2500: chunk 2") << 2500 << 2 << 1024 << 1024;
    QTest::newRow("2500: chunk 3, the rest") << 2500 << 3 << 2048 << 452;
    QTest::newRow("2048: chunk 1") << 2048 << 1 << 0 << 1024;
    QTest::newRow("2048: chunk 2, a full last chunk") << 2048 << 2 << 1024 << 1024;
    QTest::newRow("1: the only chunk") << 1 << 1 << 0 << 1;
    QTest::newRow("1024: the only chunk, full") << 1024 << 1 << 0 << 1024;
    QTest::newRow("261120: chunk 255") << Limit << 255 << 254 * 1024 << 1024;
}

void TestFirmwareImage::chunkSlices()
{
    QFETCH(int, payloadSize);
    QFETCH(int, chunk);
    QFETCH(int, offset);
    QFETCH(int, length);

    const QByteArray payload = pattern(payloadSize);
    // chunkData takes the chunk number, counted from 1, and the total count. It must match the
    // plain slice of the payload.
    QCOMPARE(chunkData(payload, chunk, chunkCountFor(payloadSize)), payload.mid(offset, length));

    // The slices put back together are the payload.
    if (chunk == chunkCountFor(payloadSize)) {
        QByteArray joined;
        for (int n = 1; n <= chunk; ++n)
            joined += chunkData(payload, n, chunk);
        QCOMPARE(joined, payload);
    }
}

void TestFirmwareImage::chunkFrames_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("frameSize");
    QTest::addColumn<QByteArray>("head"); // FF EE 83, number, length (high byte first)

    // A full chunk frame is 6 head bytes, 1024 data bytes, one checksum byte and two end bytes,
    // 1033 in all. The 452-byte chunk gives 6 + 452 + 3 = 461, with its length 0x01C4 written as
    // 01 C4.
    QTest::newRow("2500: chunk 1") << 2500 << 1 << 1033 << QByteArray::fromHex("ffee83010400");
    QTest::newRow("2500: chunk 3, 452 bytes") << 2500 << 3 << 461 << QByteArray::fromHex("ffee830301c4");
    QTest::newRow("2048: chunk 2") << 2048 << 2 << 1033 << QByteArray::fromHex("ffee83020400");
    QTest::newRow("261120: chunk 255") << Limit << 255 << 1033 << QByteArray::fromHex("ffee83ff0400");
}

void TestFirmwareImage::chunkFrames()
{
    QFETCH(int, payloadSize);
    QFETCH(int, chunk);
    QFETCH(int, frameSize);
    QFETCH(QByteArray, head);

    const QByteArray payload = pattern(payloadSize);
    const QByteArray data = chunkData(payload, chunk, chunkCountFor(payloadSize));
    const QByteArray frame = chunkFrame(chunk, data);

    QCOMPARE(frame.size(), frameSize);
    QCOMPARE(frame.left(6), head);
    QCOMPARE(frame.mid(6, data.size()), payload.mid((chunk - 1) * 1024, data.size()));
    // The checksum byte sits third from the end and must equal packetChecksum over every byte
    // before it.
    QCOMPARE(quint8(frame.at(frame.size() - 3)), packetChecksum(frame, frame.size() - 3));
    QCOMPARE(frame.right(2), QByteArray::fromHex("effe"));
}

// The one-byte payload 05, whole.
void TestFirmwareImage::chunkFrameWhole()
{
    // The checksum 0x8A is 0x83 + 0x01 + 0x00 + 0x01 + 0x05.
    QCOMPARE(chunkFrame(1, chunkData(QByteArray::fromHex("05"), 1, 1)),
        QByteArray::fromHex("ffee83010001058aeffe"));
}

void TestFirmwareImage::announcement()
{
    const FirmwareImage loaded
        = FirmwareImage::fromBytes(imageFile(QByteArray::fromHex("2a010000"), pattern(2500)));
    // With 3 chunks and checksum bytes 2a 01 00 00, the frame checksum is 0x81 + 0x03 + 0x2A +
    // 0x01 = 0xAF.
    QCOMPARE(imageAnnouncementFrame(chunkCountFor(loaded.payload.size()), loaded.imageChecksum),
        QByteArray::fromHex("ffee81032a010000afeffe"));

    // An empty payload still gets an announcement, with 0 chunks: 0x81 + 0x00 + 0x2A + 0x01 =
    // 0xAC.
    const FirmwareImage empty = FirmwareImage::fromBytes(imageFile(QByteArray::fromHex("2a010000"), {}));
    QCOMPARE(imageAnnouncementFrame(chunkCountFor(empty.payload.size()), empty.imageChecksum),
        QByteArray::fromHex("ffee81002a010000aceffe"));
}

QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "tst_firmwareimage.moc"
