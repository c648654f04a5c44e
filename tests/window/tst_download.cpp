// The firmware download: a click on the Upgrade button fetches the firmware URL of the update
// reply into "firmware.bin" (in the working directory), asks before following a redirection,
// reports failures in a box and broadcasts the upgrade request after a success.

#include "bytepattern.h"
#include "devicesimulator.h"
#include "filecontents.h"
#include "framebytes.h"
#include "mainwindow.h"
#include "statustexts.h"
#include "testmain.h"
#include "tracecapture.h"
#include "udpprobe.h"
#include "updateserver.h"
#include "windowprobe.h"
#include "workingdirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace {

// Serves both as the route key given to the server and as the path in the offered URL, so
// `downloads()` can look up the firmware route's own options by this key.
const QString FirmwarePath = QStringLiteral("/fw/firmware.bin");

// Stands for "Download failed: <Qt's own error text for the firmware request>." in the tables.
const QString QtErrorBox = QStringLiteral("<Qt's error for the firmware request>");

// A body that does not match its Content-Length.
QString notWhole(qint64 received, qint64 announced)
{
    // Builds the report for a body whose length differs from the announced one, in either
    // direction; for example, `notWhole(100000, 300000)` gives "Download failed: received 100000
    // bytes of the 300000 announced.", and swapping the numbers covers a body longer than
    // announced.
    return QStringLiteral("Download failed: received %1 bytes of the %2 announced.")
        .arg(received)
        .arg(announced);
}

// A box that may show any one of these texts (whichever of two paths the failure took).
const QString AnyOfSeparator = QStringLiteral("\n  or  \n");
// Packs alternatives into one expected entry; `downloads()` splits it on the same separator and
// accepts the box if its text equals any part, so the separator must never occur inside a real box
// text.
QString anyOf(const QStringList &texts)
{
    return texts.join(AnyOfSeparator);
}

// Gives the report for an address the window will not fetch, quoting it as given; an empty address
// yields `refusing to download ""`, which is how the empty-URL row is matched.
QString refusal(const QString &what)
{
    return QStringLiteral("Download failed: refusing to download \"%1\": only http and https addresses are "
                          "fetched.")
        .arg(what);
}

// A small tmpfs as the working directory: the disk fills up after `size` bytes. A read-only
// one stands for a folder the user cannot write to (root may write to any folder).
class TinyDisk
{
public:
    // `ReadOnly` adds the tmpfs "ro" option so that creating files in the mount fails.
    enum Access { ReadWrite, ReadOnly };

    // The mount point is a "disk" folder inside the object's own temporary directory, so each
    // `TinyDisk` gets a fresh mount.
    explicit TinyDisk(const QString &size, Access access = ReadWrite)
        : mountPoint(workDir.filePath(QStringLiteral("disk")))
    {
        // For example, `TinyDisk("64k", ReadOnly)` passes "size=64k,ro" to the mount command.
        const QString options = QStringLiteral("size=") + size + (access == ReadOnly ? ",ro" : "");
        // `mounted` is true only if the temporary directory exists, the mount point was created
        // and the mount command exited with 0; any earlier failure short-circuits the later steps.
        mounted = workDir.isValid() && QDir().mkpath(mountPoint)
            && QProcess::execute(QStringLiteral("mount"),
                   {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                       QStringLiteral("tmpfs"), mountPoint})
                == 0;
        // The working directory moves into the mount only after a successful mount, so relative
        // paths such as "firmware.bin" then land on the small disk.
        if (mounted)
            QDir::setCurrent(mountPoint);
    }
    // Leaves the mount point before unmounting and unmounts only what this object mounted.
    ~TinyDisk()
    {
        // A working directory inside the mount would keep it busy.
        QDir::setCurrent(workDir.path());
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {mountPoint});
    }
    // Callers check this before relying on the disk, since mounting needs privileges the test may
    // lack.
    bool isMounted() const { return mounted; }

    // Takes `bytes` of the disk, or all of it (-1).
    void fill(qint64 bytes)
    {
        // The filler lives in the current directory, which is the mount after a successful
        // construction.
        QFile filler(QStringLiteral("filler"));
        // Unbuffered, so each write reaches the file system at once and a full disk shows up as a
        // short or failed write here rather than later.
        filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        // A non-negative count is written as one block of that many bytes.
        if (bytes >= 0) {
            filler.write(QByteArray(int(bytes), 'f'));
            return;
        }
        // With -1, 4 KiB blocks are written until a write stores nothing or fails, which leaves
        // the disk with no free space.
        const QByteArray block(4096, 'f');
        while (filler.write(block) > 0) { }
    }

private:
    // Owns the directory that holds the mount point and is where the destructor returns to.
    WorkingDirectory workDir;
    QString mountPoint;
    // Set by the constructor only; decides whether the working directory moved and whether the
    // destructor unmounts.
    bool mounted = false;
};

// One parsed "bytes: read / total" trace line; a total of -1 means the size was not announced.
struct Progress
{
    qint64 bytesRead;
    qint64 totalBytes;
};

// A window whose update check has offered the firmware URL, and what the test watches.
class Session
{
public:
    // Members are built in declaration order, so the trace capture and the UDP probe exist before
    // the window does and outlive it; `probe` is built after `window` and can wrap it.
    explicit Session(UpdateServer &updateServer)
        : server(updateServer)
        , window(new MainWindow)
        , probe(window.get())
    {
        // Listens on UDP port 9001 on every IPv4 address; `upgradeRequests()` reads what arrives
        // here.
        devicePort.bind(QHostAddress::AnyIPv4, 9001);
        window->show();
    }

    // The Upgrade button becoming enabled is taken as the sign that the update check has offered
    // the firmware; gives up after 10 seconds.
    bool waitForUpdateCheck()
    {
        return QTest::qWaitFor([this] { return probe.button()->isEnabled(); }, 10000);
    }

    // The bar's value before the click (so that "back to 0" means something), then the click.
    void click(int barValue = 37)
    {
        // The preset happens before the connection below, so `barValues` records only the changes
        // that follow the click, not this one.
        probe.progress()->setValue(barValue);
        // Every later bar change is appended in order; `downloads()` compares this list with
        // `expectedBarValues()`.
        QObject::connect(
            probe.progress(), &QProgressBar::valueChanged, [this](int v) { barValues.append(v); });
        // Clearing the trace and the port, and noting the server log size, makes `requests()`, the
        // traces and `upgradeRequests()` describe only what happened after this click.
        trace.clear();
        devicePort.clear();
        requestsBefore = server.requestLog().size();
        QTest::mouseClick(probe.button(), Qt::LeftButton);
    }

    // Requests made since the click.
    QStringList requests() const { return server.requestLog().mid(requestsBefore); }

    // Keeps only the trace lines that match the progress format exactly, in the order traced;
    // other messages are ignored.
    QList<Progress> progressTraces() const
    {
        // The optional minus signs let an unannounced total of -1 be parsed.
        static const QRegularExpression format(QStringLiteral("^bytes: (-?\\d+) / (-?\\d+)$"));
        QList<Progress> notes;
        const QStringList messages = trace.programMessages();
        for (const QString &message : messages) {
            const QRegularExpressionMatch match = format.match(message);
            if (match.hasMatch())
                notes.append({match.captured(1).toLongLong(), match.captured(2).toLongLong()});
        }
        return notes;
    }

    // Returns every traced line except those starting with "bytes: "; the order is kept, so
    // success paths can be checked as an exact sequence.
    QStringList messagesOtherThanProgress() const
    {
        QStringList messages = trace.programMessages();
        // Erase-remove idiom: `remove_if` moves the kept messages forward and `erase` drops the
        // tail.
        messages.erase(std::remove_if(messages.begin(), messages.end(),
                           [](const QString &m) { return m.startsWith(QLatin1String("bytes: ")); }),
            messages.end());
        return messages;
    }

    // Only datagrams whose payload equals `UpgradeRequest` byte for byte count; other traffic on
    // the port is ignored.
    QList<QNetworkDatagram> upgradeRequests()
    {
        QList<QNetworkDatagram> found;
        const QList<QNetworkDatagram> all = devicePort.datagrams();
        for (const QNetworkDatagram &datagram : all) {
            if (datagram.data() == UpgradeRequest)
                found.append(datagram);
        }
        return found;
    }

    // True once any progress note reached `atLeast` bytes; tests pass 1 to wait until the body has
    // started arriving.
    bool progressTraced(qint64 atLeast) const
    {
        const QList<Progress> notes = progressTraces();
        return std::any_of(
            notes.begin(), notes.end(), [atLeast](const Progress &p) { return p.bytesRead >= atLeast; });
    }

    // Borrowed from the test object, which must outlive the session.
    UpdateServer &server;
    TraceCapture trace;
    UdpProbe devicePort;
    // Owned through a pointer so a test can destroy the window mid-download with `reset()`.
    std::unique_ptr<MainWindow> window;
    WindowProbe probe;
    // Answers each message box the window opens and records its title, text, buttons and
    // plain-text flag in `seen`.
    MessageBoxAnswerer answerer;
    QList<int> barValues;
    // Size of the server's request log at the click; `requests()` slices the log from here.
    int requestsBefore = 0;
};

// The values the bar takes for these notifications: within 0 to 100 a share is shown,
// truncated; a total of 0, or an unannounced total (-1) with bytes read, keeps the bar.
QList<int> expectedBarValues(int initial, const QList<Progress> &notes)
{
    // Mirrors the bar rule for each note; for example, from 37 with notes (0, -1), (16384, 300000)
    // and (300000, 300000) it yields 0, then 16384*100/300000 = 5, then 100, giving [0, 5, 100].
    QList<int> values;
    int current = initial;
    for (const Progress &p : notes) {
        int value = -1;
        // A share is computed only when the total is positive and bytes read lie between 0 and the
        // total; a note such as (16384, -1) or a total of 0 leaves `value` at -1.
        if (p.totalBytes > 0 && p.bytesRead >= 0 && p.bytesRead <= p.totalBytes)
            value = int(p.bytesRead * 100 / p.totalBytes);
        else if (p.totalBytes == -1 && p.bytesRead == 0)
            value = 0;
        // Only real changes are listed, since `valueChanged` is not emitted when the bar is set to
        // its current value.
        if (value >= 0 && value != current)
            values.append(current = value);
    }
    return values;
}

// Fetches the same address with a fresh network manager and returns Qt's own error text, so the
// expected failure box is built from what Qt says rather than a fixed string.
QString qtErrorText(const QString &address)
{
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(address)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Waits up to 10 seconds for the reply to finish before its error text is read.
    finished.wait(10000);
    // Read before the reply is deleted; the manager is destroyed only at the end of the function,
    // after the reply.
    const QString text = reply->errorString();
    delete reply;
    return text;
}

} // namespace

// Registers the button enum with the meta-type system so it can be a data column and be fetched
// with `QFETCH`.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void downloads_data();
    void downloads();
    void fileInTheWay_data();
    void fileInTheWay();
    void diskFull_data();
    void diskFull();
    void clickWhileBusy_data();
    void clickWhileBusy();
    void boxesKeepTheWindowAlive_data();
    void boxesKeepTheWindowAlive();
    void windowClosedDuringDownload();

private:
    // Installs every route in the object and records each path, so that `cleanup()` can remove it
    // after the row.
    void setRoutes(const QJsonObject &routes);
    // Makes the server's update reply carry `address` after a fixed prefix; the window's update
    // check then offers it as the firmware URL.
    void offerFirmware(const QString &address);

    // Started once in `initTestCase()` and shared by every row; only routes and the update reply
    // change between rows.
    UpdateServer server;
    // Routes set during the current row; emptied by `cleanup()`.
    QStringList routed;
    QByteArray image;      // files/image.bin
    QByteArray smallImage; // files/small.bin
    QByteArray bigImage;   // files/big.bin
};

// The three bodies have distinct sizes, so a file built from the wrong response or a partial write
// cannot compare equal by accident; they are written before `server.start()`.
void TestDownload::initTestCase()
{
    image = pattern(300000, 1);
    smallImage = pattern(1000, 2);
    bigImage = pattern(1024 * 1024, 3);
    QVERIFY(writeFile(server.root() + QStringLiteral("/image.bin"), image));
    QVERIFY(writeFile(server.root() + QStringLiteral("/small.bin"), smallImage));
    QVERIFY(writeFile(server.root() + QStringLiteral("/big.bin"), bigImage));
    QVERIFY(server.start());
}

// QtTest runs this after each row, so routes from one row never answer requests in the next.
void TestDownload::cleanup()
{
    for (const QString &path : qAsConst(routed))
        server.removeRoute(path);
    routed.clear();
}

// Each value must be a JSON object of route options; a non-object value becomes an empty object
// through `toObject()`.
void TestDownload::setRoutes(const QJsonObject &routes)
{
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        server.setRoute(it.key(), it.value().toObject());
        routed.append(it.key());
    }
}

// Replaces the update reply wholesale, so each test offers exactly one address.
void TestDownload::offerFirmware(const QString &address)
{
    server.setUpdateReply({{QStringLiteral("body"), QStringLiteral("1.0#x#") + address}});
}

void TestDownload::downloads_data()
{
    // Each row drives one click through `downloads()`; `boxes` may hold `QtErrorBox` or an
    // `anyOf()` entry in place of an exact text.
    QTest::addColumn<QString>("firmwareUrl");
    QTest::addColumn<QJsonObject>("routes");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QByteArray>("oldFile");   // firmware.bin before the click; null: none
    QTest::addColumn<QStringList>("boxes");    // texts of the boxes, in order
    QTest::addColumn<QStringList>("requests"); // the server's log after the click
    QTest::addColumn<QByteArray>("result");    // firmware.bin at the end; null: no file
    QTest::addColumn<bool>("succeeds");        // "downloaded!!!!!" and the upgrade request
    QTest::addColumn<bool>("totalAnnounced");  // false: "bytes: n / -1" until the end

    // The full address of the firmware route on the test server.
    const QString fw = UpdateServer::url(FirmwarePath);
    // The 3000-byte body sent with the redirection replies; "redirection, no" expects exactly
    // these bytes in firmware.bin.
    const QByteArray redirectBody(3000, 'r'); // longer than small.bin: "emptied" shows
    // The old file is longer than any served body (at most 300000 bytes here), so a replacement
    // that did not truncate would leave trailing 'X' bytes and fail the comparison.
    const QByteArray stale(400000, 'X');
    // A null array: in the `oldFile` and `result` columns it means "no file", unlike an empty
    // non-null array.
    const QByteArray none;

    // Qt reports progress at most every 100 ms: a body that takes half a second shows several values.
    QTest::newRow("success") << fw
                             << QJsonObject {{FirmwarePath,
                                    QJsonObject {{"body_file", "image.bin"}, {"chunk_size", 16384},
                                        {"chunk_delay_ms", 30}}}}
                             << QMessageBox::Ok << none << QStringList()
                             << QStringList {"GET /fw/firmware.bin 200"} << image << true << true;
    // `QByteArray("")` is empty but not null, so this row expects firmware.bin to exist with zero
    // bytes and the download to count as a success.
    QTest::newRow("0 bytes") << fw << QJsonObject {{FirmwarePath, QJsonObject {{"body", ""}}}}
                             << QMessageBox::Ok << none << QStringList()
                             << QStringList {"GET /fw/firmware.bin 200"} << QByteArray("") << true << true;
    QTest::newRow("no Content-Length")
        << fw
        << QJsonObject {{FirmwarePath,
               QJsonObject {{"body_file", "image.bin"}, {"content_length", false}, {"chunk_size", 16384},
                   {"chunk_delay_ms", 30}}}}
        << QMessageBox::Ok << none << QStringList() << QStringList {"GET /fw/firmware.bin 200"} << image
        << true << false;
    // Both `result` and the progress totals are the 1000 bytes of small.bin, whatever was on disk
    // before.
    QTest::newRow("old firmware.bin replaced")
        << fw << QJsonObject {{FirmwarePath, QJsonObject {{"body_file", "small.bin"}}}} << QMessageBox::Ok
        << stale << QStringList() << QStringList {"GET /fw/firmware.bin 200"} << smallImage << true << true;

    // Expects the old firmware.bin to be gone after the 404 even though nothing was written, and
    // the box to carry Qt's error text.
    QTest::newRow("404, old firmware.bin")
        << fw << QJsonObject {{FirmwarePath, QJsonObject {{"status", 404}, {"body", "no such firmware\n"}}}}
        << QMessageBox::Ok << stale << QStringList {QtErrorBox} << QStringList {"GET /fw/firmware.bin 404"}
        << none << false << true;
    // The reason phrase reaches the box through Qt's error text: shown as text, not markup.
    QTest::newRow("404, reason phrase of markup")
        << fw
        << QJsonObject {{FirmwarePath,
               QJsonObject {{"status", 404},
                   {"reason", "<h1>Not</h1> <img src=\"file:///etc/hostname\">Found"},
                   {"body", "no such firmware\n"}}}}
        << QMessageBox::Ok << none << QStringList {QtErrorBox} << QStringList {"GET /fw/firmware.bin 404"}
        << none << false << true;

    // A body short of its Content-Length is a failure, whether Qt notices (the connection
    // closed early: Qt may or may not report it) or not (chunked framing that ends cleanly).
    QTest::newRow("body cut off")
        << fw
        << QJsonObject {{FirmwarePath,
               QJsonObject {{"body_file", "image.bin"}, {"truncate_after", 100000}, {"chunk_size", 16384}}}}
        << QMessageBox::Ok << none
        << QStringList {anyOf(
               {QStringLiteral("Download failed: Connection closed."), notWhole(100000, 300000)})}
        << QStringList {"GET /fw/firmware.bin 200"} << none << false << true;
    // A stale file is present here too, so a failed chunked download must also leave no
    // firmware.bin.
    QTest::newRow("chunked, short of Content-Length")
        << fw
        << QJsonObject {{FirmwarePath,
               QJsonObject {{"body_file", "image.bin"}, {"chunked", true}, {"truncate_after", 100000},
                   {"chunk_size", 16384}}}}
        << QMessageBox::Ok << stale << QStringList {notWhole(100000, 300000)}
        << QStringList {"GET /fw/firmware.bin 200"} << none << false << true;
    // Receiving more than the announced 100000 bytes is reported like a short body, with the
    // numbers swapped: 300000 received of 100000.
    QTest::newRow("chunked, beyond Content-Length")
        << fw
        << QJsonObject {{FirmwarePath,
               QJsonObject {{"body_file", "image.bin"}, {"chunked", true}, {"chunk_size", 16384},
                   {"headers", QJsonObject {{"Content-Length", "100000"}}}}}}
        << QMessageBox::Ok << none << QStringList {notWhole(300000, 100000)}
        << QStringList {"GET /fw/firmware.bin 200"} << none << false << true;
    // Chunked framing with a Content-Length that matches the body is accepted as a normal success.
    QTest::newRow("chunked, Content-Length of the whole")
        << fw
        << QJsonObject {{FirmwarePath,
               QJsonObject {{"body_file", "image.bin"}, {"chunked", true}, {"chunk_size", 16384}}}}
        << QMessageBox::Ok << none << QStringList() << QStringList {"GET /fw/firmware.bin 200"} << image
        << true << true;
    QTest::newRow("chunked, no Content-Length")
        << fw
        << QJsonObject {{FirmwarePath,
               QJsonObject {{"body_file", "image.bin"}, {"chunked", true}, {"content_length", false},
                   {"chunk_size", 16384}, {"chunk_delay_ms", 30}}}}
        << QMessageBox::Ok << none << QStringList() << QStringList {"GET /fw/firmware.bin 200"} << image
        << true << false;
    // Qt decompresses the body and drops the Content-Length of the compressed bytes.
    QTest::newRow("gzip") << fw
                          << QJsonObject {{FirmwarePath,
                                 QJsonObject {{"body_file", "image.bin"}, {"gzip", true},
                                     {"chunk_size", 16384}, {"chunk_delay_ms", 30}}}}
                          << QMessageBox::Ok << none << QStringList()
                          << QStringList {"GET /fw/firmware.bin 200"} << image << true << false;
    // "../other/new.bin" against /fw/firmware.bin resolves to /other/new.bin; the question shows
    // the resolved absolute URL, and only after Yes is the second request made.
    QTest::newRow("relative redirection, yes")
        << fw
        << QJsonObject {{FirmwarePath,
                            QJsonObject {{"status", 302}, {"location", "../other/new.bin"},
                                {"body", QString::fromLatin1(redirectBody)}}},
               {"/other/new.bin", QJsonObject {{"body_file", "small.bin"}}}}
        << QMessageBox::Yes << none
        << QStringList {QStringLiteral("Redirect to %1 ?").arg(UpdateServer::url("/other/new.bin"))}
        << QStringList {"GET /fw/firmware.bin 302", "GET /other/new.bin 200"} << smallImage << true << true;
    // An absolute location is shown as given and fetched from the same server.
    QTest::newRow("absolute redirection, yes")
        << fw
        << QJsonObject {{FirmwarePath,
                            QJsonObject {{"status", 301},
                                {"location", "http://" + serverAddress() + "/abs/new.bin"},
                                {"body", QString::fromLatin1(redirectBody)}}},
               {"/abs/new.bin", QJsonObject {{"body_file", "small.bin"}}}}
        << QMessageBox::Yes << none
        << QStringList {QStringLiteral("Redirect to http://%1/abs/new.bin ?").arg(serverAddress())}
        << QStringList {"GET /fw/firmware.bin 301", "GET /abs/new.bin 200"} << smallImage << true << true;
    // Only the reply that carries the body is held to its Content-Length.
    QTest::newRow("redirection with a short body, yes")
        << fw
        << QJsonObject {{FirmwarePath,
                            QJsonObject {{"status", 302}, {"location", "/other/new.bin"},
                                {"body", QString::fromLatin1(redirectBody)}, {"chunked", true},
                                {"truncate_after", 2000}}},
               {"/other/new.bin", QJsonObject {{"body_file", "small.bin"}}}}
        << QMessageBox::Yes << none
        << QStringList {QStringLiteral("Redirect to %1 ?").arg(UpdateServer::url("/other/new.bin"))}
        << QStringList {"GET /fw/firmware.bin 302", "GET /other/new.bin 200"} << smallImage << true << true;
    QTest::newRow("redirection, yes, then a short body")
        << fw
        << QJsonObject {{FirmwarePath,
                            QJsonObject {{"status", 302}, {"location", "/other/new.bin"},
                                {"body", QString::fromLatin1(redirectBody)}}},
               {"/other/new.bin",
                   QJsonObject {{"body_file", "image.bin"}, {"chunked", true}, {"truncate_after", 100000}}}}
        << QMessageBox::Yes << none
        << QStringList {QStringLiteral("Redirect to %1 ?").arg(UpdateServer::url("/other/new.bin")),
               notWhole(100000, 300000)}
        << QStringList {"GET /fw/firmware.bin 302", "GET /other/new.bin 200"} << none << false << true;
    // Declining keeps the redirection reply's own body in firmware.bin, with no second request, no
    // success traces and no upgrade request.
    QTest::newRow("redirection, no")
        << fw
        << QJsonObject {{FirmwarePath,
                            QJsonObject {{"status", 302}, {"location", "/other/new.bin"},
                                {"body", QString::fromLatin1(redirectBody)}}},
               {"/other/new.bin", QJsonObject {{"body_file", "small.bin"}}}}
        << QMessageBox::No << none
        << QStringList {QStringLiteral("Redirect to %1 ?").arg(UpdateServer::url("/other/new.bin"))}
        << QStringList {"GET /fw/firmware.bin 302"} << redirectBody << false << true;
    // One question per hop: "second.bin" is resolved against /a/first.bin to /a/second.bin, and
    // both Yes answers lead to three requests in order.
    QTest::newRow("two redirections, yes")
        << fw
        << QJsonObject {{FirmwarePath,
                            QJsonObject {{"status", 302}, {"location", "/a/first.bin"},
                                {"body", QString::fromLatin1(redirectBody)}}},
               {"/a/first.bin",
                   QJsonObject {{"status", 307}, {"location", "second.bin"}, {"body", QString(2000, 'q')}}},
               {"/a/second.bin", QJsonObject {{"body_file", "small.bin"}}}}
        << QMessageBox::Yes << none
        << QStringList {QStringLiteral("Redirect to %1 ?").arg(UpdateServer::url("/a/first.bin")),
               QStringLiteral("Redirect to %1 ?").arg(UpdateServer::url("/a/second.bin"))}
        << QStringList {"GET /fw/firmware.bin 302", "GET /a/first.bin 307", "GET /a/second.bin 200"}
        << smallImage << true << true;
    // The question is still asked for a file: address; after Yes the address is refused, so there
    // is a second box but no second request.
    QTest::newRow("redirection to file:, yes")
        << fw
        << QJsonObject {{FirmwarePath,
               QJsonObject {{"status", 302}, {"location", "file:///etc/hostname"},
                   {"body", QString::fromLatin1(redirectBody)}}}}
        << QMessageBox::Yes << none
        << QStringList {QStringLiteral("Redirect to file:///etc/hostname ?"), refusal("file:///etc/hostname")}
        << QStringList {"GET /fw/firmware.bin 302"} << none << false << true;

    // Refused before any request; an old firmware.bin is gone all the same.
    const QStringList refused {
        "file:///etc/hostname",
        "ftp://" + updateHost() + "/fw/firmware.bin",
        "data:application/octet-stream;base64,g0ASNA==",
        "",
    };
    // One row per refused address, each with no routes, an old file present, and an expectation of
    // a single refusal box, an empty request log and no firmware.bin.
    for (const QString &address : refused) {
        QTest::addRow("firmware URL \"%s\"", qPrintable(address))
            << address << QJsonObject() << QMessageBox::Ok << stale << QStringList {refusal(address)}
            << QStringList() << none << false << true;
    }
}

// Runs one row end to end: sets routes and the offer, clicks, waits for the burn trace or for the
// expected number of boxes, then checks the boxes, requests, file, traces, broadcast, progress
// notes and bar.
void TestDownload::downloads()
{
    QFETCH(QString, firmwareUrl);
    QFETCH(QJsonObject, routes);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QByteArray, oldFile);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, requests);
    QFETCH(QByteArray, result);
    QFETCH(bool, succeeds);
    QFETCH(bool, totalAnnounced);

    setRoutes(routes);
    offerFirmware(firmwareUrl);
    // The placeholder is replaced with "Download failed: " plus the live Qt error text for the
    // same URL and a final period, before anything is compared.
    const int qtErrorBox = boxes.indexOf(QtErrorBox);
    if (qtErrorBox >= 0)
        boxes[qtErrorBox] = QStringLiteral("Download failed: %1.").arg(qtErrorText(firmwareUrl));

    // A fresh working directory per row; firmware.bin is written and checked relative to it.
    WorkingDirectory cwd;
    QVERIFY(cwd.isValid());
    // Only a non-null `oldFile` is written, so the "0 bytes" case for old files is never created
    // here.
    if (!oldFile.isNull())
        QVERIFY(writeFile(QStringLiteral("firmware.bin"), oldFile));

    // Built after the old file is in place, so the window starts with it already on disk.
    Session session(server);
    QVERIFY(session.waitForUpdateCheck());
    // Every box in the row receives the same answer, which is why the two-redirection row answers
    // Yes to both questions.
    session.answerer.setAnswer(answer);
    session.click();

    // A success ends with the "starting burn." trace; a failure is known only by its boxes, so
    // that branch waits for their count instead.
    if (succeeds) {
        QTRY_VERIFY_WITH_TIMEOUT(session.trace.programMessages().contains("starting burn."), 20000);
    } else {
        // Up to 20 seconds for the row's number of boxes; if fewer appear, the later comparison of
        // texts reports which ones are missing.
        QTRY_COMPARE_WITH_TIMEOUT(session.answerer.seen.size(), boxes.size(), 20000);
        QTest::qWait(200); // whatever would wrongly follow
    }

    // The boxes, titled "HTTP": a question with Yes and No, or a report with Ok.
    QStringList texts;
    for (const MessageBoxAnswerer::Seen &box : qAsConst(session.answerer.seen)) {
        texts.append(box.text);
        QCOMPARE(box.title, QStringLiteral("HTTP"));
        // Every box must be shown as plain text; the text is printed when it is not.
        QVERIFY2(box.plainText, qPrintable(box.text));
        // Boxes are told apart by their text: only redirection questions start with "Redirect to"
        // and carry Yes and No, and every other box carries Ok alone.
        const bool question = box.text.startsWith(QLatin1String("Redirect to"));
        QCOMPARE(box.buttons,
            question ? QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No)
                     : QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    // Where a seen text is one of the alternatives of an `anyOf()` entry, the entry is replaced by
    // that text so the exact list comparison below can pass.
    for (int i = 0; i < qMin(texts.size(), boxes.size()); ++i) {
        if (boxes.at(i).split(AnyOfSeparator).contains(texts.at(i)))
            boxes[i] = texts.at(i);
    }
    // Compares count, order and text at once; an extra or missing box fails here.
    QCOMPARE(texts, boxes);
    QCOMPARE(session.requests(), requests);

    // Relative to the row's working directory.
    const QFileInfo file(QStringLiteral("firmware.bin"));
    // A null `result` demands that no file exists at all; an empty one demands an empty file.
    QCOMPARE(file.exists(), !result.isNull());
    if (!result.isNull())
        QCOMPARE(readFile(file.filePath()), result);

    // Nothing else than the progress is traced, until a success says so and starts the burn.
    QCOMPARE(session.messagesOtherThanProgress(),
        (succeeds ? QStringList {"downloaded!!!!!", "starting burn."} : QStringList()));
    // A success must broadcast the upgrade request exactly once and a failure never.
    const QList<QNetworkDatagram> upgrade = session.upgradeRequests();
    QCOMPARE(upgrade.size(), succeeds ? 1 : 0);
    if (succeeds) {
        QCOMPARE(upgrade.first().destinationAddress(), QHostAddress(pcBroadcastAddress()));
        QCOMPARE(upgrade.first().senderPort(), 4455);
    }

    // Progress notes from every reply, including redirection replies, in trace order.
    const QList<Progress> notes = session.progressTraces();
    QList<int> bar = expectedBarValues(37, notes);
    // After a success the bar is expected to return to 0 once more, after the changes the notes
    // account for.
    if (succeeds) {
        bar.append(0);
        QVERIFY(!notes.isEmpty());
        // The last note of a success reports the whole file with the total equal to its size, even
        // when the size was not announced before.
        QCOMPARE(notes.last().bytesRead, qint64(result.size()));
        QCOMPARE(notes.last().totalBytes, qint64(result.size()));
        // The per-note checks apply only to rows without boxes, because rows with redirection
        // questions also carry notes from the redirection replies.
        if (boxes.isEmpty()) {
            for (const Progress &p : notes.mid(0, notes.size() - 1))
                QCOMPARE(p.totalBytes, totalAnnounced ? qint64(result.size()) : qint64(-1));
            // Without a total there must be at least one note before the last that already counts
            // bytes, so the unknown-total progress is shown while the body arrives.
            if (!totalAnnounced)
                QVERIFY(notes.size() > 1 && notes.at(notes.size() - 2).bytesRead > 0);
        }
    }
    // Rows whose firmware route is slowed must show at least three notes.
    if (routes.value(FirmwarePath).toObject().contains(QLatin1String("chunk_delay_ms")))
        QVERIFY2(notes.size() >= 3, "a slow body shows its progress on the way");
    // Within one reply, identified here by an unchanged total, bytes read never go down; a change
    // of total (a new reply after a redirection) may restart the count.
    for (int i = 1; i < notes.size(); ++i) {
        if (notes.at(i).totalBytes == notes.at(i - 1).totalBytes)
            QVERIFY(notes.at(i).bytesRead >= notes.at(i - 1).bytesRead);
    }
    // The recorded bar changes must match the ones derived from the traced notes exactly.
    QCOMPARE(session.barValues, bar);
    // With no changes the bar keeps the value 37 set before the click.
    QCOMPARE(session.probe.progress()->value(), bar.isEmpty() ? 37 : bar.last());

    // Nothing on the download path gives the button back or changes the status line.
    QVERIFY(!session.probe.button()->isEnabled());
    QCOMPARE(session.probe.status()->text(), QString::fromUtf8(StatusText::Downloading));
}

// Four ways firmware.bin can be in the way: a symlink that must be replaced, not followed, and two
// cases where the open fails and the system's reason must be reported.
void TestDownload::fileInTheWay_data()
{
    QTest::addColumn<QString>("inTheWay"); // "symlink", "directory" or "read-only disk"
    QTest::addColumn<QString>("target");   // of the link
    QTest::addColumn<QString>("reason");   // the system's, when firmware.bin cannot be opened

    // An empty reason marks the rows expected to succeed.
    QTest::newRow("symlink to another file") << "symlink"
                                             << "elsewhere/precious" << QString();
    QTest::newRow("dangling symlink") << "symlink"
                                      << "elsewhere/not-yet" << QString();
    // The reason texts are the system's messages for those errors; the test matches them exactly.
    QTest::newRow("directory: the open fails") << "directory" << QString() << "Is a directory";
    QTest::newRow("working directory not writable: the open fails")
        << "read-only disk" << QString() << "Read-only file system";
}

// Prepares the obstacle in a fresh directory next to a file that must not change, clicks, and
// checks either a clean replacement or one failure box with nothing else happening.
void TestDownload::fileInTheWay()
{
    QFETCH(QString, inTheWay);
    QFETCH(QString, target);
    QFETCH(QString, reason);

    setRoutes({{FirmwarePath, QJsonObject {{"body_file", "small.bin"}}}});
    offerFirmware(UpdateServer::url(FirmwarePath));
    WorkingDirectory cwd;
    QVERIFY(cwd.isValid());
    const QByteArray precious("not firmware, must stay as it is");
    QVERIFY(QDir().mkpath(QStringLiteral("elsewhere")));
    QVERIFY(writeFile(QStringLiteral("elsewhere/precious"), precious));
    // Stays null except for the read-only case; its destructor unmounts the disk.
    std::unique_ptr<TinyDisk> readOnlyDisk;
    // The link target is relative, so it points into "elsewhere" beside the link; "not-yet" does
    // not exist, which makes a dangling link.
    if (inTheWay == QLatin1String("symlink")) {
        QVERIFY(QFile::link(target, QStringLiteral("firmware.bin")));
    } else if (inTheWay == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(QStringLiteral("firmware.bin/inside")));
    } else {
        // Mounting switches the working directory into the read-only disk, so firmware.bin cannot
        // be created there.
        readOnlyDisk = std::make_unique<TinyDisk>(QStringLiteral("64k"), TinyDisk::ReadOnly);
        QVERIFY2(readOnlyDisk->isMounted(),
            "mount -t tmpfs failed (the test needs root in a private mount namespace)");
    }

    Session session(server);
    QVERIFY(session.waitForUpdateCheck());
    session.click();

    // The symlink rows must download as usual.
    if (reason.isEmpty()) {
        // The link is removed, not written through.
        QTRY_VERIFY_WITH_TIMEOUT(session.trace.programMessages().contains("starting burn."), 20000);
        // The new firmware.bin is a regular file holding small.bin, and the dangling target was
        // not created through the link.
        QVERIFY(!QFileInfo(QStringLiteral("firmware.bin")).isSymLink());
        QCOMPARE(readFile(QStringLiteral("firmware.bin")), smallImage);
        QCOMPARE(session.requests(), QStringList {"GET /fw/firmware.bin 200"});
        QVERIFY(!QFileInfo::exists(QStringLiteral("elsewhere/not-yet")));
    } else {
        // Reported in the failure box, and nothing else happens: no request, no file, no
        // trace, and the window as the click left it.
        QTRY_COMPARE_WITH_TIMEOUT(session.answerer.seen.size(), 1, 10000);
        QTest::qWait(500); // whatever would wrongly follow
        // Copied out before the remaining checks, which compare it field by field.
        const MessageBoxAnswerer::Seen box = session.answerer.seen.first();
        QCOMPARE(box.title, QStringLiteral("HTTP"));
        QCOMPARE(box.text,
            QStringLiteral("Download failed: could not open firmware.bin for writing: %1.").arg(reason));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(box.plainText);
        // Still exactly one box after the extra wait.
        QCOMPARE(session.answerer.seen.size(), 1);
        QCOMPARE(session.requests(), QStringList());
        QCOMPARE(session.trace.programMessages(), QStringList());
        // On the read-only disk nothing may appear; in the directory case the folder with its
        // content must survive.
        if (readOnlyDisk)
            QVERIFY(!QFileInfo::exists(QStringLiteral("firmware.bin")));
        else
            QVERIFY(QFileInfo(QStringLiteral("firmware.bin/inside")).isDir());
        QVERIFY(!session.probe.button()->isEnabled());
        QCOMPARE(session.probe.status()->text(), QString::fromUtf8(StatusText::Downloading));
        QCOMPARE(session.probe.progress()->value(), 37);
        QVERIFY(session.upgradeRequests().isEmpty());
    }
    // Unmounts before the final check, so the read-only case also ends with the protected file
    // compared.
    readOnlyDisk.reset();
    QCOMPARE(readFile(QStringLiteral("elsewhere/precious")), precious);
}

// Two moments for the disk to fill: in the middle of the body, or before any byte is written.
void TestDownload::diskFull_data()
{
    QTest::addColumn<qint64>("taken"); // of the disk's 64 KiB before the click; -1: all
    QTest::addColumn<QString>("body");

    // 1 MiB in 16 KiB pieces: the disk fills while most of the body is still to come, and
    // since 12 KiB are taken, in the middle of a piece: a short write.
    QTest::newRow("fills mid-body") << qint64(10000) << "big.bin";
    QTest::newRow("full before the first byte") << qint64(-1) << "small.bin";
}

// Serves the body in 16 KiB pieces onto a 64 KiB tmpfs partly or fully taken, and expects a single
// "No space left on device" box with no partial file left behind.
void TestDownload::diskFull()
{
    QFETCH(qint64, taken);
    QFETCH(QString, body);

    setRoutes(
        {{FirmwarePath, QJsonObject {{"body_file", body}, {"chunk_size", 16384}, {"chunk_delay_ms", 5}}}});
    offerFirmware(UpdateServer::url(FirmwarePath));
    // Mounting makes the small disk the working directory, so firmware.bin lands on it.
    TinyDisk disk(QStringLiteral("64k"));
    QVERIFY2(disk.isMounted(), "mount -t tmpfs failed (the test needs root in a private mount namespace)");
    // Zero would mean an empty disk; both rows take space.
    if (taken != 0)
        disk.fill(taken);

    Session session(server);
    QVERIFY(session.waitForUpdateCheck());
    session.click();

    // Waits for the one failure box, then lets 200 ms pass so any later box or trace would be
    // seen.
    QTRY_COMPARE_WITH_TIMEOUT(session.answerer.seen.size(), 1, 20000);
    QTest::qWait(200);
    QCOMPARE(session.answerer.seen.first().title, QStringLiteral("HTTP"));
    QCOMPARE(session.answerer.seen.first().text,
        QStringLiteral("Download failed: could not write firmware.bin: No space left on device."));
    // The partial file must be removed after a failed write.
    QVERIFY(!QFile::exists(QStringLiteral("firmware.bin")));
    QCOMPARE(session.messagesOtherThanProgress(), QStringList());
    QVERIFY(session.upgradeRequests().isEmpty());
    QCOMPARE(session.requests(), QStringList {"GET /fw/firmware.bin 200"});
    // Only the "fills mid-body" row checks progress; with a full disk the failure may come before
    // any note is traced.
    if (taken >= 0) {
        // The reply was given up, not read to its end.
        const QList<Progress> notes = session.progressTraces();
        QVERIFY(!notes.isEmpty());
        QVERIFY2(
            notes.last().bytesRead < bigImage.size(), qPrintable(QString::number(notes.last().bytesRead)));
    }
}

// The second click comes either while bytes arrive or while the redirection question is open.
void TestDownload::clickWhileBusy_data()
{
    QTest::addColumn<bool>("duringQuestion"); // otherwise while the body arrives

    QTest::newRow("body arriving") << false;
    QTest::newRow("redirect question open") << true;
}

// Gives the button back mid-download, clicks again, and expects the second click to be ignored:
// the button stays enabled, one download and one upgrade request follow.
void TestDownload::clickWhileBusy()
{
    QFETCH(bool, duringQuestion);

    // 8 KiB pieces every 20 ms, so the body takes long enough for a click while it arrives.
    const QJsonObject slowBody {{"body_file", "image.bin"}, {"chunk_size", 8192}, {"chunk_delay_ms", 20}};
    if (duringQuestion) {
        // The 302 here has no body of its own; after Yes, /other/new.bin delivers image.bin at
        // full speed.
        setRoutes({{FirmwarePath, QJsonObject {{"status", 302}, {"location", "/other/new.bin"}}},
            {"/other/new.bin", QJsonObject {{"body_file", "image.bin"}}}});
    } else {
        setRoutes({{FirmwarePath, slowBody}});
    }
    offerFirmware(UpdateServer::url(FirmwarePath));
    WorkingDirectory cwd;
    QVERIFY(cwd.isValid());

    Session session(server);
    QVERIFY(session.waitForUpdateCheck());
    QPushButton *button = session.probe.button();
    // Set inside the lambda; the lambda runs either from the watcher's timer or directly.
    bool clickedAgain = false;
    bool enabledAfter = false;
    // Captures by reference, so it writes the locals above and uses the button of this session.
    const auto clickAgain = [&] {
        // As if a device's failure answer had given the button back.
        button->setEnabled(true);
        // A modal box blocks mouse input to the window; click() stands in for the keyboard.
        if (duringQuestion)
            button->click();
        else
            QTest::mouseClick(button, Qt::LeftButton);
        // Read right after the second click: a disabled button would mean the click started
        // something.
        enabledAfter = button->isEnabled();
        clickedAgain = true;
    };

    // Used only in the question row: every 20 ms it checks for an open message box and clicks
    // once.
    QTimer watcher;
    if (duringQuestion) {
        session.answerer.setAnswer(QMessageBox::Yes);
        // The answerer waits 300 ms before answering, which leaves the watcher time to find the
        // box open.
        session.answerer.setAnswerDelay(300);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (!clickedAgain && qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                clickAgain();
        });
        watcher.start(20);
    }
    // The first click; in the question row the watcher may act while the box is open.
    session.click();

    // In the body row, waits for at least one byte to be reported and checks the download has not
    // finished yet, so the second click really falls mid-body.
    if (!duringQuestion) {
        QTRY_VERIFY_WITH_TIMEOUT(session.progressTraced(1), 10000);
        QVERIFY(!session.trace.programMessages().contains("downloaded!!!!!"));
        clickAgain();
    }
    // Both rows must still finish with the burn trace.
    QTRY_VERIFY_WITH_TIMEOUT(session.trace.programMessages().contains("starting burn."), 20000);
    QTest::qWait(200);

    QVERIFY(clickedAgain);
    // Fails when the second click left the button disabled.
    QVERIFY2(enabledAfter, "the second click did something");
    // Exactly one download's requests: a second click that started another download would add
    // entries.
    QCOMPARE(session.requests(),
        (duringQuestion ? QStringList {"GET /fw/firmware.bin 302", "GET /other/new.bin 200"}
                        : QStringList {"GET /fw/firmware.bin 200"}));
    QCOMPARE(readFile(QStringLiteral("firmware.bin")), image);
    QCOMPARE(session.messagesOtherThanProgress(), (QStringList {"downloaded!!!!!", "starting burn."}));
    QCOMPARE(session.upgradeRequests().size(), 1);
}

// One route makes the window open a failure box and the other a redirection question.
void TestDownload::boxesKeepTheWindowAlive_data()
{
    QTest::addColumn<QJsonObject>("route");

    QTest::newRow("failure box") << QJsonObject {{"status", 404}};
    QTest::newRow("redirect question") << QJsonObject {{"status", 302}, {"location", "/other/new.bin"}};
}

// Keeps a box open for 2.5 seconds and checks that the window goes on querying the device's
// version and showing the answer meanwhile.
void TestDownload::boxesKeepTheWindowAlive()
{
    QFETCH(QJsonObject, route);

    setRoutes({{FirmwarePath, route}});
    offerFirmware(UpdateServer::url(FirmwarePath));
    WorkingDirectory cwd;
    QVERIFY(cwd.isValid());

    // A device that answers only when told to: its answer can be timed to the box.
    DeviceSimulator device;
    // The simulator runs in manual mode, so it answers only the command given below.
    QVERIFY(device.start({QStringLiteral("--manual")}));

    Session session(server);
    QVERIFY(session.waitForUpdateCheck());
    session.answerer.setAnswer(QMessageBox::No);
    // Both boxes are answered No after 2.5 seconds, which is long enough for several version
    // queries.
    session.answerer.setAnswerDelay(2500);

    // While a box is open: count the version queries the device gets, answer the first of
    // them with version 0x2F, and note what the window shows.
    const auto queries = [&] {
        // Counts the version queries the simulator has logged since it started.
        const QList<QJsonObject> events = device.events();
        return int(std::count_if(events.begin(), events.end(), isVersionQuery));
    };
    // -1 until the first tick that sees a box, which then records the baseline count and the
    // version shown at that moment.
    int queriesAtOpen = -1;
    int queriesWhileOpen = 0;
    QString shownAtOpen;
    QString shownWhileOpen;
    bool answered = false;
    QTimer watcher;
    // Ticks without a modal message box return early, so the counts and texts come only from while
    // the box is open.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            return;
        if (queriesAtOpen < 0) {
            queriesAtOpen = queries();
            shownAtOpen = session.probe.currentVersion()->text();
        }
        // Queries since the box opened, not since the simulator started.
        queriesWhileOpen = queries() - queriesAtOpen;
        // Only the first query seen while the box is open gets an answer, and only one command is
        // ever sent.
        if (queriesWhileOpen > 0 && !answered) {
            device.command(QStringLiteral("version 0x2f")); // to the sender of that query
            answered = true;
        }
        shownWhileOpen = session.probe.currentVersion()->text();
    });
    watcher.start(20);

    session.click();
    // Waits for the one box, then stops the watcher so its last readings are kept.
    QTRY_COMPARE_WITH_TIMEOUT(session.answerer.seen.size(), 1, 20000);
    watcher.stop();

    // A box must have been seen by the watcher at least once.
    QVERIFY(queriesAtOpen >= 0);
    QCOMPARE(shownAtOpen, unknownVersion());
    // At least two queries while the box was open, so querying went on after the answered one.
    QVERIFY2(queriesWhileOpen >= 2, qPrintable(QString::number(queriesWhileOpen)));
    QCOMPARE(shownWhileOpen, QStringLiteral("2.15"));
}

// Destroys the window while the body is still arriving and expects no box and no success trace
// afterwards.
void TestDownload::windowClosedDuringDownload()
{
    setRoutes({{FirmwarePath,
        QJsonObject {{"body_file", "image.bin"}, {"chunk_size", 8192}, {"chunk_delay_ms", 20}}}});
    offerFirmware(UpdateServer::url(FirmwarePath));
    WorkingDirectory cwd;
    QVERIFY(cwd.isValid());

    Session session(server);
    QVERIFY(session.waitForUpdateCheck());
    session.click();
    QTRY_VERIFY_WITH_TIMEOUT(session.progressTraced(1), 10000);

    // Deletes the window through `reset()`; the probe and answerer stay in place and can still be
    // read.
    session.window.reset();
    QTest::qWait(300); // signals still on their way must find nothing to call
    // No box may appear once the window is gone.
    QVERIFY(session.answerer.seen.isEmpty());
    QVERIFY(!session.trace.programMessages().contains("downloaded!!!!!"));
}

FWU_SANDBOXED_TEST_MAIN(TestDownload)
#include "tst_download.moc"
