// The update check at start-up, through real HTTP from the update-server fixture: what the
// window shows for each kind of reply, the exact debug trace, and that the check is made once.

#include "mainwindow.h"
#include "statustexts.h"
#include "testmain.h"
#include "tracecapture.h"
#include "udpprobe.h"
#include "updateserver.h"
#include "windowprobe.h"
#include "workingdirectory.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkDatagram>

#include <optional>

namespace {

const char *const UpdatePath = "/smart/getUniversalRom.php";

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// The trace writes the reply text and its fields as Qt's debug stream prints them.
QString debugPrint(const QString &text)
{
    QString out;
    QDebug(&out).nospace() << text;
    return out;
}

QString debugPrint(const QStringList &list)
{
    QString out;
    QDebug(&out).nospace() << list;
    return out;
}

QStringList replyTrace(const QString &text)
{
    return {debugPrint(text), debugPrint(text.split(QLatin1Char('#')))};
}

// Bodies of several MiB pass through the trace: the console gets the start of each message
// only (the TraceCapture still sees all of it).
QtMessageHandler consoleHandler = nullptr;

void shortenedHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const int limit = 400;
    if (message.size() <= limit)
        consoleHandler(type, context, message);
    else
        consoleHandler(
            type, context, message.left(limit) + QStringLiteral("... (%1 characters)").arg(message.size()));
}

} // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void reply_data();
    void reply();
    void startUp();
    void checkedOnce_data();
    void checkedOnce();

private:
    std::optional<WorkingDirectory> workDir;
    // One fixture for every test: starting it costs more than a whole test case.
    UpdateServer server;
};

void TestUpdateCheck::initTestCase()
{
    consoleHandler = qInstallMessageHandler(shortenedHandler);
    // A click downloads "firmware.bin" into the working directory.
    workDir.emplace();
    QVERIFY(workDir->isValid());
}

void TestUpdateCheck::init()
{
    if (!server.isRunning())
        QVERIFY(server.start());
}

void TestUpdateCheck::reply_data()
{
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QJsonObject>("route");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<QString>("newest");
    QTest::addColumn<bool>("enabled");
    // Where a click on the enabled button downloads from: firmwareUrl seen from outside.
    // Empty: no click.
    QTest::addColumn<QString>("downloadPath");

    const QString fw = UpdateServer::url("/fw/firmware.bin");
    const QString usable = QStringLiteral("2.4.1#-#") + fw;
    const QStringList usableTrace {'"' + usable + '"', QStringLiteral("(\"2.4.1\", \"-\", \"%1\")").arg(fw)};

    QTest::newRow("three fields") << true << QJsonObject {{"body", usable}} << usableTrace << "2.4.1" << true
                                  << "/fw/firmware.bin";
    {
        const QString body
            = QStringLiteral("3.0#note#%1#later#%2").arg(fw, UpdateServer::url("/fw/other.bin"));
        QTest::newRow("five fields") << true << QJsonObject {{"body", body}}
                                     << QStringList {'"' + body + '"',
                                            QStringLiteral("(\"3.0\", \"note\", \"%1\", \"later\", \"%2\")")
                                                .arg(fw, UpdateServer::url("/fw/other.bin"))}
                                     << "3.0" << true << "/fw/firmware.bin";
    }
    {
        const QString body = QStringLiteral("2.4.1#") + fw;
        QTest::newRow("two fields") << true << QJsonObject {{"body", body}}
                                    << QStringList {'"' + body + '"',
                                           QStringLiteral("(\"2.4.1\", \"%1\")").arg(fw)}
                                    << unknownVersion() << false << "";
    }
    QTest::newRow("empty body") << true << QJsonObject {{"body", ""}}
                                << QStringList {QStringLiteral("\"\""), QStringLiteral("(\"\")")}
                                << unknownVersion() << false << "";
    {
        const QString body = QStringLiteral("#-#") + UpdateServer::url("/fw/lead.bin");
        QTest::newRow("leading separator")
            << true << QJsonObject {{"body", body}}
            << QStringList {'"' + body + '"',
                   QStringLiteral("(\"\", \"-\", \"%1\")").arg(UpdateServer::url("/fw/lead.bin"))}
            << "" << true << "/fw/lead.bin";
    }
    {
        const QString body = QStringLiteral(" 2.4.1 \t# - #") + fw;
        const QString printed = QStringLiteral(" 2.4.1 \\t# - #") + fw; // the tab escaped
        QTest::newRow("blanks kept") << true << QJsonObject {{"body", body}}
                                     << QStringList {'"' + printed + '"',
                                            QStringLiteral("(\" 2.4.1 \\t\", \" - \", \"%1\")").arg(fw)}
                                     << " 2.4.1 \t" << true << "/fw/firmware.bin";
    }
    QTest::newRow("NUL before field 2")
        << true << QJsonObject {{"body_hex", hex(QByteArray("2.4.1#-") + '\0' + '#' + fw.toUtf8())}}
        << QStringList {QStringLiteral("\"2.4.1#-\""), QStringLiteral("(\"2.4.1\", \"-\")")}
        << unknownVersion() << false << "";
    QTest::newRow("NUL after field 2")
        << true
        << QJsonObject {{"body_hex",
               hex(usable.toUtf8() + '\0' + '#' + UpdateServer::url("/fw/other.bin").toUtf8())}}
        << usableTrace << "2.4.1" << true << "/fw/firmware.bin";
    QTest::newRow("BOM") << true << QJsonObject {{"body_hex", hex("\xef\xbb\xbf" + usable.toUtf8())}}
                         << usableTrace << "2.4.1" << true << "/fw/firmware.bin";
    QTest::newRow("trailing line break")
        << true << QJsonObject {{"body", usable + '\n'}}
        << QStringList {'"' + usable + "\\n\"", QStringLiteral("(\"2.4.1\", \"-\", \"%1\\n\")").arg(fw)}
        << "2.4.1" << true << "/fw/firmware.bin%0A";

    // Field 0 is shown as the characters it holds, never as markup (a local image, a table).
    for (const QString &markup : {QStringLiteral("<b>2.1</b>"),
             QStringLiteral("<img src=\"file:///etc/hostname\"><table><tr><td>2.1</td></tr></table>")}) {
        const QString body = markup + QStringLiteral("#-#") + fw;
        QTest::addRow("markup %s", qPrintable(markup))
            << true << QJsonObject {{"body", body}} << replyTrace(body) << markup << true
            << "/fw/firmware.bin";
    }

    // A body short of its Content-Length is not used, even where what came holds three fields;
    // Qt reports no error for a chunked body that ends early.
    {
        const int received = usable.size() - 4; // field 2 cut off: ".../fw/firmw"
        QTest::newRow("chunked, short of Content-Length")
            << true << QJsonObject {{"body", usable}, {"chunked", true}, {"truncate_after", received}}
            << QStringList {QStringLiteral("body of %1 bytes, Content-Length %2")
                                .arg(received)
                                .arg(usable.size())}
            << unknownVersion() << false << "";
    }
    QTest::newRow("chunked, no Content-Length")
        << true << QJsonObject {{"body", usable}, {"chunked", true}, {"content_length", false}} << usableTrace
        << "2.4.1" << true << "/fw/firmware.bin";
    QTest::newRow("gzip") << true << QJsonObject {{"body", usable}, {"gzip", true}} << usableTrace << "2.4.1"
                          << true << "/fw/firmware.bin";

    // Status 302 is traced as its Location value alone, even with a usable body.
    QTest::newRow("302 with Location")
        << true
        << QJsonObject {{"status", 302}, {"location", UpdateServer::url("/smart/moved.php")},
               {"body", usable}}
        << QStringList {'"' + UpdateServer::url("/smart/moved.php") + '"'} << unknownVersion() << false << "";
    QTest::newRow("302 without Location")
        << true << QJsonObject {{"status", 302}, {"body", usable}} << QStringList {QStringLiteral("\"\"")}
        << unknownVersion() << false << "";
    // Any other redirection is an ordinary reply.
    QTest::newRow("301 with three fields")
        << true
        << QJsonObject {{"status", 301}, {"location", UpdateServer::url("/smart/moved.php")},
               {"body", usable}}
        << usableTrace << "2.4.1" << true << "/fw/firmware.bin";

    // Errors: the number of Qt's network error, nothing else.
    QTest::newRow("404") << true << QJsonObject {{"status", 404}, {"body", usable}} << QStringList {"203"}
                         << unknownVersion() << false << "";
    QTest::newRow("500") << true << QJsonObject {{"status", 500}, {"body", usable}} << QStringList {"401"}
                         << unknownVersion() << false << "";
    QTest::newRow("connection refused")
        << false << QJsonObject() << QStringList {"1"} << unknownVersion() << false << "";
    QTest::newRow("closed without reply") << true << QJsonObject {{"close_without_reply", true}}
                                          << QStringList {"2"} << unknownVersion() << false << "";

    // Bad input: taken without a crash, decoded as UTF-8 with replacement characters.
    {
        const QString text = QString(2, QChar::ReplacementCharacter) + usable;
        QTest::newRow("invalid UTF-8")
            << true << QJsonObject {{"body_hex", hex("\xff\xfe" + usable.toUtf8())}} << replyTrace(text)
            << text.section('#', 0, 0) << true << "/fw/firmware.bin";
    }
    {
        // Every byte value but NUL: one "#" (0x23), so two fields.
        QByteArray body;
        for (int byte = 1; byte < 256; ++byte)
            body.append(char(byte));
        QString text;
        for (int byte = 1; byte < 128; ++byte)
            text.append(QChar(byte));
        text.append(QString(128, QChar::ReplacementCharacter));
        QTest::newRow("binary") << true << QJsonObject {{"body_hex", hex(body)}} << replyTrace(text)
                                << unknownVersion() << false << "";
    }
    {
        const QString text = QStringLiteral("2.4.1#") + QString(5 * 1024 * 1024, QLatin1Char('x')) + '#' + fw;
        QTest::newRow("very large") << true << QJsonObject {{"body", text}} << replyTrace(text) << "2.4.1"
                                    << true << "/fw/firmware.bin";
    }
    {
        // 5 MiB of the byte values 1..255 over and over: thousands of fields of binary.
        QByteArray cycle;
        for (int byte = 1; byte < 256; ++byte)
            cycle.append(char(byte));
        const QByteArray body = cycle.repeated(5 * 1024 * 1024 / cycle.size());
        QString text;
        for (int byte = 1; byte < 128; ++byte)
            text.append(QChar(byte));
        text = QString(text + QString(128, QChar::ReplacementCharacter)).repeated(body.size() / cycle.size());
        // Field 2 is no address at all: stored, and the button enabled all the same.
        QTest::newRow("very large binary") << true << QJsonObject {{"body_hex", hex(body)}}
                                           << replyTrace(text) << text.section('#', 0, 0) << true << "";
    }
}

void TestUpdateCheck::reply()
{
    QFETCH(bool, serverUp);
    QFETCH(QJsonObject, route);
    QFETCH(QStringList, trace);
    QFETCH(QString, newest);
    QFETCH(bool, enabled);
    QFETCH(QString, downloadPath);

    server.setUpdateReply(route);
    if (!serverUp)
        server.stop();
    const int logStart = server.requestLog().size();

    TraceCapture capture;
    MainWindow window;
    const WindowProbe probe(&window);

    // A wrong trace shows up in the comparison, not as a bare timeout.
    const bool complete
        = QTest::qWaitFor([&] { return capture.programMessages().size() >= trace.size(); }, 20000);
    QCOMPARE(capture.programMessages(), trace);
    QVERIFY(complete);
    const QList<TraceLine> lines = capture.programLines();
    for (const TraceLine &line : lines) {
        QCOMPARE(line.category, QStringLiteral("default"));
        QVERIFY2(line.file.endsWith(QLatin1String("mainwindow.cpp")), qPrintable(line.file));
        QVERIFY(line.line > 0);
        QVERIFY2(
            line.function.contains(QLatin1String("MainWindow::replyFinished(")), qPrintable(line.function));
    }

    QCOMPARE(probe.newestVersion()->text(), newest);
    QVERIFY(showsAsPlainText(probe.newestVersion()));
    QCOMPARE(probe.button()->isEnabled(), enabled);
    // The check never touches the status line or the progress bar.
    QCOMPARE(probe.status()->text(), QString::fromUtf8(StatusText::CheckingForUpdate));
    QCOMPARE(probe.progress()->value(), 0);
    QCOMPARE(probe.currentVersion()->text(), unknownVersion());

    if (downloadPath.isEmpty())
        return;
    // The download goes to field 2, as it was stored. Nothing is served there: the failure box
    // closes the download.
    MessageBoxAnswerer answerer;
    QTest::mouseClick(probe.button(), Qt::LeftButton);
    const QString expected = QStringLiteral("GET %1 404").arg(downloadPath);
    QTRY_VERIFY_WITH_TIMEOUT(server.requestLog().mid(logStart).contains(expected), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 10000);
    QCOMPARE(server.requestLog().size(), logStart + 2);
}

void TestUpdateCheck::startUp()
{
    // The reply comes late, so the state before it can be seen.
    server.setUpdateReply(
        {{"body", QStringLiteral("2.4.1#-#") + UpdateServer::url("/fw/firmware.bin")}, {"delay_ms", 1500}});

    UdpProbe queries;
    QVERIFY(queries.bind(QHostAddress::AnyIPv4, 9001));
    QElapsedTimer clock;
    QList<qint64> arrivals; // ms after construction began, taken when the datagram is read
    connect(&queries.socket(), &QUdpSocket::readyRead, this, [&] {
        const int seen = queries.datagrams().size();
        while (arrivals.size() < seen)
            arrivals.append(clock.elapsed());
    });

    clock.start();
    MainWindow window;
    const WindowProbe probe(&window);

    const auto checkWaiting = [&probe] {
        QVERIFY(!probe.button()->isEnabled());
        QCOMPARE(probe.status()->text(), QString::fromUtf8(StatusText::CheckingForUpdate));
        QCOMPARE(probe.progress()->value(), 0);
        QCOMPARE(probe.newestVersion()->text(), unknownVersion());
    };
    checkWaiting();
    if (QTest::currentTestFailed())
        return;

    // The first version query waits one timer period.
    while (clock.elapsed() < 800)
        QTest::qWait(10);
    QVERIFY2(arrivals.isEmpty() || arrivals.first() >= 800,
        qPrintable(QStringLiteral("version query after %1 ms").arg(arrivals.value(0))));
    checkWaiting();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(!arrivals.isEmpty(), int(qMax<qint64>(2000 - clock.elapsed(), 0)));

    const QNetworkDatagram query = queries.datagrams().first();
    QCOMPARE(query.destinationAddress(), QHostAddress(pcBroadcastAddress()));
    QCOMPARE(query.destinationPort(), 9001);
    QCOMPARE(query.senderPort(), 4455);
    QVERIFY(query.data().startsWith("\xff\xee\x61"));

    // Then the reply: the button comes on, the status line stays.
    QTRY_VERIFY_WITH_TIMEOUT(probe.button()->isEnabled(), 10000);
    QCOMPARE(probe.newestVersion()->text(), QStringLiteral("2.4.1"));
    QCOMPARE(probe.status()->text(), QString::fromUtf8(StatusText::CheckingForUpdate));
    QCOMPARE(probe.progress()->value(), 0);
}

void TestUpdateCheck::checkedOnce_data()
{
    QTest::addColumn<QJsonObject>("route");
    QTest::addColumn<bool>("serverLate"); // the server starts only after the check has failed
    QTest::addColumn<QStringList>("log");

    const QString body = QStringLiteral("2.4.1#-#") + UpdateServer::url("/fw/firmware.bin");
    QTest::newRow("usable, button clicked") << QJsonObject {{"body", body}} << false
                                            << QStringList {QStringLiteral("GET %1 200").arg(UpdatePath),
                                                   QStringLiteral("GET /fw/firmware.bin 404")};
    QTest::newRow("two fields") << QJsonObject {{"body", "2.4.1#-"}} << false
                                << QStringList {QStringLiteral("GET %1 200").arg(UpdatePath)};
    QTest::newRow("404") << QJsonObject {{"status", 404}} << false
                         << QStringList {QStringLiteral("GET %1 404").arg(UpdatePath)};
    QTest::newRow("302, not followed")
        << QJsonObject {{"status", 302}, {"location", UpdateServer::url("/smart/moved.php")}} << false
        << QStringList {QStringLiteral("GET %1 302").arg(UpdatePath)};
    QTest::newRow("refused, server up later") << QJsonObject {{"body", body}} << true << QStringList();
}

void TestUpdateCheck::checkedOnce()
{
    QFETCH(QJsonObject, route);
    QFETCH(bool, serverLate);
    QFETCH(QStringList, log);

    server.setUpdateReply(route);
    if (serverLate)
        server.stop();
    const int logStart = server.requestLog().size();

    TraceCapture capture;
    MessageBoxAnswerer answerer;
    MainWindow window;
    const WindowProbe probe(&window);
    QTRY_VERIFY_WITH_TIMEOUT(!capture.programMessages().isEmpty(), 10000);
    if (serverLate) {
        QCOMPARE(capture.programMessages(), QStringList {"1"});
        QVERIFY(server.start());
    }
    if (probe.button()->isEnabled()) {
        // A click downloads; it does not ask the update server again.
        QTest::mouseClick(probe.button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 10000);
    }

    // Several timer ticks later: no second check.
    QTest::qWait(3000);
    QCOMPARE(QStringList(server.requestLog().mid(logStart)), log);
}

FWU_SANDBOXED_TEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
