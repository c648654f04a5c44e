// Progress bar values of the download and of the chunk transfer. -1 means "the bar keeps its value".

#include "progressvalue.h"

#include <QtTest>

#include <limits>

class TestProgressValue : public QObject
{
    Q_OBJECT

private slots:
    void download_data();
    void download();
    void chunks_data();
    void chunks();
};

void TestProgressValue::download_data()
{
    QTest::addColumn<qint64>("bytesRead");
    QTest::addColumn<qint64>("totalBytes");
    QTest::addColumn<int>("value");

    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();

    // downloadProgressValue multiplies by 100 before dividing, in integers, and truncates toward
    // zero: 2 * 100 / 3 = 66.
    QTest::newRow("29 of 100: multiplied first") << qint64(29) << qint64(100) << 29;
    QTest::newRow("57 of 100: multiplied first") << qint64(57) << qint64(100) << 57;
    QTest::newRow("2 of 3: truncated, not rounded") << qint64(2) << qint64(3) << 66;
    QTest::newRow("1 of 3") << qint64(1) << qint64(3) << 33;
    QTest::newRow("0 of 100") << qint64(0) << qint64(100) << 0;
    QTest::newRow("100 of 100") << qint64(100) << qint64(100) << 100;
    QTest::newRow("999 of 1000") << qint64(999) << qint64(1000) << 99;
    // A read past the total, a total of 0, or a negative read gives -1, so the bar keeps its
    // value.
    QTest::newRow("beyond the total") << qint64(101) << qint64(100) << -1;
    QTest::newRow("unannounced total") << qint64(5) << qint64(-1) << -1;
    QTest::newRow("1 of an unannounced total") << qint64(1) << qint64(-1) << -1;
    // With an unannounced total of -1, the result is 0 only while nothing has been read. Any bytes
    // read against that total give -1.
    QTest::newRow("0 of an unannounced total") << qint64(0) << qint64(-1) << 0;
    QTest::newRow("total 0") << qint64(0) << qint64(0) << -1;
    QTest::newRow("total 0, bytes read") << qint64(5) << qint64(0) << -1;
    QTest::newRow("200 MiB, half") << qint64(100) * 1024 * 1024 << qint64(200) * 1024 * 1024 << 50;
    // max * 100 would overflow qint64, so these rows require a result as if computed without
    // overflow: all of max is 100, and 1 of max is 0.
    QTest::newRow("huge, whole") << max << max << 100;
    QTest::newRow("huge, tiny share") << qint64(1) << max << 0;
    QTest::newRow("huge read of 1") << max << qint64(1) << -1;
    QTest::newRow("huge read, unannounced") << max << qint64(-1) << -1;
    QTest::newRow("most negative read") << min << qint64(1) << -1;
    QTest::newRow("most negative read, unannounced") << min << qint64(-1) << -1;
}

void TestProgressValue::download()
{
    QFETCH(qint64, bytesRead);
    QFETCH(qint64, totalBytes);
    QFETCH(int, value);

    QCOMPARE(downloadProgressValue(bytesRead, totalBytes), value);
}

void TestProgressValue::chunks_data()
{
    QTest::addColumn<int>("chunks");
    QTest::addColumn<int>("chunkCount");
    QTest::addColumn<int>("value");

    constexpr int max = std::numeric_limits<int>::max();
    constexpr int min = std::numeric_limits<int>::min();

    // The fraction is a single-precision float, so several shares land one below.
    QTest::newRow("29 of 100") << 29 << 100 << 28;
    QTest::newRow("7 of 10") << 7 << 10 << 69;
    QTest::newRow("57 of 100") << 57 << 100 << 56;
    QTest::newRow("1 of 3") << 1 << 3 << 33;
    QTest::newRow("2 of 3") << 2 << 3 << 66;
    QTest::newRow("50 of 100") << 50 << 100 << 50;
    QTest::newRow("1 of 255") << 1 << 255 << 0;
    // 254 / 255 is about 0.996, so the value is 99.6 truncated to 99. Only a whole count reaches
    // 100.
    QTest::newRow("254 of 255") << 254 << 255 << 99;
    QTest::newRow("1 of 1") << 1 << 1 << 100;
    QTest::newRow("255 of 255") << 255 << 255 << 100;
    QTest::newRow("0 of 10") << 0 << 10 << 0;
    // A chunk count of 0 has no share to show, so any number of acknowledged chunks gives -1, as
    // does a count past the total.
    QTest::newRow("no chunks") << 0 << 0 << -1;
    QTest::newRow("no chunks, one acknowledged") << 1 << 0 << -1;
    QTest::newRow("beyond the count") << 11 << 10 << -1;
    // The int extremes check that no overflowed or negative share leaks through as a value: max of
    // max is still 100, and min against either sign is -1.
    QTest::newRow("huge, whole") << max << max << 100;
    QTest::newRow("huge of 1") << max << 1 << -1;
    QTest::newRow("most negative of 1") << min << 1 << -1;
    QTest::newRow("most negative of -1") << min << -1 << -1;
}

void TestProgressValue::chunks()
{
    QFETCH(int, chunks);
    QFETCH(int, chunkCount);
    QFETCH(int, value);

    QCOMPARE(chunkProgressValue(chunks, chunkCount), value);
}

// None of these checks needs an application object, so none is created.
QTEST_APPLESS_MAIN(TestProgressValue)
#include "tst_progressvalue.moc"
