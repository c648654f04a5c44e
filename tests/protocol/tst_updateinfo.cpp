// The update server's reply body as the tool reads it: text up to the first NUL, decoded as
// UTF-8, cut at every "#" into fields (field 0 the version, field 2 the firmware URL).

#include "updateinfo.h"

#include <QtTest>

class TestUpdateInfo : public QObject
{
    Q_OBJECT

private slots:
    void fromBody_data();
    void fromBody();
};

void TestUpdateInfo::fromBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fields");

    // One URL is reused by many rows so the expected third field and the joined text stay in step.
    const QString url = QStringLiteral("http://10.99.0.1/fw/firmware.bin");
    // bom is U+FEFF, the character a byte-order mark decodes to. bad is the replacement character
    // fromUtf8 puts in place of bytes it cannot decode.
    const QChar bom(0xFEFF);
    const QChar bad = QChar::ReplacementCharacter;

    QTest::newRow("three fields") << QByteArray("2.4.1#-#http://10.99.0.1/fw/firmware.bin")
                                  << QStringLiteral("2.4.1#-#") + url
                                  << QStringList {QStringLiteral("2.4.1"), QStringLiteral("-"), url};
    QTest::newRow("more than three fields")
        << QByteArray("3.0#note#http://10.99.0.1/fw/firmware.bin#later#http://10.99.0.1/other.bin")
        << QStringLiteral("3.0#note#") + url + QStringLiteral("#later#http://10.99.0.1/other.bin")
        << QStringList {QStringLiteral("3.0"), QStringLiteral("note"), url, QStringLiteral("later"),
               QStringLiteral("http://10.99.0.1/other.bin")};
    QTest::newRow("two fields") << QByteArray("2.4.1#http://10.99.0.1/fw/firmware.bin")
                                << QStringLiteral("2.4.1#") + url
                                << QStringList {QStringLiteral("2.4.1"), url};
    // An empty body gives one empty field, not none, so newestVersion has an element to return
    // while isUsable stays false.
    QTest::newRow("empty") << QByteArray() << QString() << QStringList {QString()};
    QTest::newRow("no separator") << QByteArray("2.4.1") << QStringLiteral("2.4.1")
                                  << QStringList {QStringLiteral("2.4.1")};
    QTest::newRow("leading separator")
        << QByteArray("#-#http://10.99.0.1/fw/firmware.bin") << QStringLiteral("#-#") + url
        << QStringList {QString(), QStringLiteral("-"), url};
    QTest::newRow("separators in a row")
        << QByteArray("2.4.1##http://10.99.0.1/fw/firmware.bin") << QStringLiteral("2.4.1##") + url
        << QStringList {QStringLiteral("2.4.1"), QString(), url};
    // Two separators give three empty fields. That is enough for isUsable, with an empty version
    // and an empty URL.
    QTest::newRow("separators only") << QByteArray("##") << QStringLiteral("##")
                                     << QStringList {QString(), QString(), QString()};
    QTest::newRow("trailing separator")
        << QByteArray("2.4.1#-#http://10.99.0.1/fw/firmware.bin#")
        << QStringLiteral("2.4.1#-#") + url + QLatin1Char('#')
        << QStringList {QStringLiteral("2.4.1"), QStringLiteral("-"), url, QString()};

    // The text ends at the first NUL: separators after it do not count.
    QTest::newRow("NUL hides field 2")
        << QByteArray("2.4.1#-\0#http://10.99.0.1/fw/firmware.bin", 41) << QStringLiteral("2.4.1#-")
        << QStringList {QStringLiteral("2.4.1"), QStringLiteral("-")};
    // Each NUL row passes an explicit size. Without it, the QByteArray constructor from a plain
    // char pointer would stop at the NUL, and the bytes after it would never reach textFromBody.
    QTest::newRow("NUL after field 2") << QByteArray("2.4.1#-#http://10.99.0.1/fw/firmware.bin\0#x#y", 45)
                                       << QStringLiteral("2.4.1#-#") + url
                                       << QStringList {QStringLiteral("2.4.1"), QStringLiteral("-"), url};
    // The literal is split after \0 so the following 2 is not read as part of an octal escape. The
    // text is empty and gives one empty field.
    QTest::newRow("NUL first") << QByteArray("\0"
                                             "2.4.1#-#x",
        10) << QString() << QStringList {QString()};

    // A leading UTF-8 signature is dropped when anything follows it in the text.
    QTest::newRow("BOM and text") << QByteArray("\xef\xbb\xbf"
                                                "2.4.1#-#http://10.99.0.1/fw/firmware.bin")
                                  << QStringLiteral("2.4.1#-#") + url
                                  << QStringList {QStringLiteral("2.4.1"), QStringLiteral("-"), url};
    // Here the text is only the mark, so textFromBody keeps it as U+FEFF instead of returning an
    // empty string, and the single field holds it.
    QTest::newRow("BOM alone") << QByteArray("\xef\xbb\xbf") << QString(bom) << QStringList {QString(bom)};
    // The NUL ends the text right after the mark, so this is the mark-alone case too, and the rest
    // of the body is ignored.
    QTest::newRow("BOM alone before NUL") << QByteArray("\xef\xbb\xbf\0"
                                                        "2.4.1#-#x",
        13) << QString(bom) << QStringList {QString(bom)};
    // The leading mark is dropped, so field 0 is empty, not a lone U+FEFF.
    QTest::newRow("BOM then separator") << QByteArray("\xef\xbb\xbf#-#x") << QStringLiteral("#-#x")
                                        << QStringList {QString(), QStringLiteral("-"), QStringLiteral("x")};
    // A mark anywhere but the start is an ordinary character and stays in its field.
    QTest::newRow("BOM inside") << QByteArray("2.4.1#\xef\xbb\xbf#x") << QStringLiteral("2.4.1#") + bom + "#x"
                                << QStringList {QStringLiteral("2.4.1"), QString(bom), QStringLiteral("x")};

    // Nothing is trimmed: line breaks and blanks stay in their fields.
    QTest::newRow("trailing line break")
        << QByteArray("2.4.1#-#http://10.99.0.1/fw/firmware.bin\n")
        << QStringLiteral("2.4.1#-#") + url + QLatin1Char('\n')
        << QStringList {QStringLiteral("2.4.1"), QStringLiteral("-"), url + '\n'};
    // CR LF stays at the end of the URL field, and firmwareUrl returns it with the URL.
    QTest::newRow("trailing CRLF") << QByteArray("2.4.1#-#http://10.99.0.1/fw/firmware.bin\r\n")
                                   << QStringLiteral("2.4.1#-#") + url + QStringLiteral("\r\n")
                                   << QStringList {
                                          QStringLiteral("2.4.1"), QStringLiteral("-"), url + "\r\n"};
    QTest::newRow("line break before separator")
        << QByteArray("2.4.1#-#http://10.99.0.1/fw/firmware.bin#\n")
        << QStringLiteral("2.4.1#-#") + url + "#\n"
        << QStringList {QStringLiteral("2.4.1"), QStringLiteral("-"), url, QStringLiteral("\n")};
    // Tabs and spaces around separators stay in the fields, field 2 included.
    QTest::newRow("blanks") << QByteArray(" 2.4.1 \t# - # http://10.99.0.1/fw/firmware.bin ")
                            << QStringLiteral(" 2.4.1 \t# - # ") + url
            + ' ' << QStringList {QStringLiteral(" 2.4.1 \t"), QStringLiteral(" - "), ' ' + url + ' '};
    // Multi-byte UTF-8 in field 0 is decoded into its characters, not kept as raw bytes.
    QTest::newRow("UTF-8 version") << QByteArray("\xe7\x89\x88\xe6\x9c\xac 2#-#u") // 版本 2
                                   << QString::fromUtf8("\xe7\x89\x88\xe6\x9c\xac 2#-#u")
                                   << QStringList {QString::fromUtf8("\xe7\x89\x88\xe6\x9c\xac 2"),
                                          QStringLiteral("-"), QStringLiteral("u")};

    // Bytes that are not UTF-8 become replacement characters; no separator is swallowed.
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe"
                                                 "2.4.1#-#u")
                                   << QString(2, bad) + QStringLiteral("2.4.1#-#u")
                                   << QStringList {QString(2, bad) + QStringLiteral("2.4.1"),
                                          QStringLiteral("-"), QStringLiteral("u")};
    // The first two bytes of a three-byte sequence are cut off by the separator. Each becomes a
    // replacement character, and the # still splits.
    QTest::newRow("cut sequence before separator")
        << QByteArray("2.4.1\xe7\x89#-#u") << QStringLiteral("2.4.1") + bad + bad + QStringLiteral("#-#u")
        << QStringList {QStringLiteral("2.4.1") + bad + bad, QStringLiteral("-"), QStringLiteral("u")};
    // The literal breaks after \xa3 because b is a hex digit and would otherwise extend the
    // escape. The two bytes decode to two replacement characters, and only the real # splits.
    QTest::newRow("overlong separator") // 0xC0 0xA3 would be an overlong "#": not a separator
        << QByteArray("a\xc0\xa3"
                      "b#c")
        << QStringLiteral("a") + bad + bad + QStringLiteral("b#c")
        << QStringList {QStringLiteral("a") + bad + bad + QStringLiteral("b"), QStringLiteral("c")};
    {
        // Every byte value but NUL, in order: "#" (0x23) is the one separator.
        QByteArray binary;
        // The loop covers bytes 1 to 255. NUL is left out because it would end the text at once.
        for (int byte = 1; byte < 256; ++byte)
            binary.append(char(byte));
        QString ascii;
        for (int byte = 1; byte < 128; ++byte)
            ascii.append(QChar(byte));
        // Bytes below 0x80 decode to themselves, and each of the 128 bytes from 0x80 up gives one
        // replacement character. The expected fields come from splitting this same text.
        const QString text = ascii + QString(128, bad);
        QTest::newRow("binary") << binary << text << text.split(QLatin1Char('#'));
    }

    // Large bodies are read whole; no field has a length limit.
    const int large = 5 * 1024 * 1024;
    // A 5 MiB field 1 checks that fields 0 and 2 still come out whole around it.
    QTest::newRow("very large field 1")
        << QByteArray("2.4.1#") + QByteArray(large, 'x') + QByteArray("#http://10.99.0.1/fw/firmware.bin")
        << QStringLiteral("2.4.1#") + QString(large, QLatin1Char('x')) + '#' + url
        << QStringList {QStringLiteral("2.4.1"), QString(large, QLatin1Char('x')), url};
    // 5 MiB of separators gives large + 1 empty fields. The QVector supplies that many null
    // QStrings, which compare equal to the empty strings that split returns.
    QTest::newRow("very many fields") << QByteArray(large, '#') << QString(large, QLatin1Char('#'))
                                      << QStringList(QVector<QString>(large + 1).toList());
}

void TestUpdateInfo::fromBody()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(QStringList, fields);

    // Both textFromBody and fromBody are checked, so the text kept in the info must agree with the
    // text read on its own.
    QCOMPARE(UpdateInfo::textFromBody(body), text);

    const UpdateInfo info = UpdateInfo::fromBody(body);
    QCOMPARE(info.text, text);
    QCOMPARE(info.fields.size(), fields.size());
    QCOMPARE(info.fields, fields);

    // The usability and accessor checks are derived from each row's expected fields instead of
    // being listed per row: three or more fields are usable, and firmwareUrl is empty when field 2
    // is missing.
    const bool usable = fields.size() >= 3;
    QCOMPARE(info.isUsable(), usable);
    // fields.first() needs a non-empty list, and every row expects at least one field.
    QCOMPARE(info.newestVersion(), fields.first());
    QCOMPARE(info.firmwareUrl(), usable ? fields.at(2) : QString());
}

QTEST_GUILESS_MAIN(TestUpdateInfo)
#include "tst_updateinfo.moc"
