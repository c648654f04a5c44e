#include "mainwindow.h"

#include "deviceframe.h"
#include "firmwareimage.h"
#include "forms/mainwindowform.h"
#include "progressvalue.h"
#include "statustexts.h"
#include "updateinfo.h"

#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUdpSocket>

namespace {

constexpr int PollInterval = 1000;
constexpr int ButtonDelayAfterSuccess = 8000;
// About one frame of a 60 Hz screen: the progress bar is not painted more often during a transfer.
constexpr int ProgressPaintInterval = 16;
constexpr qint64 DownloadReadBufferSize = 1024 * 1024;
// Unbuffered: every write reaches the disk at once, so a failure is seen with its reason.
constexpr QIODevice::OpenMode DownloadOpenMode = QIODevice::WriteOnly | QIODevice::Unbuffered;

QString updateCheckUrl()
{
    return QStringLiteral("http://") + QStringLiteral(UPDATE_SERVER_HOST) + QLatin1String(UpdateCheckPath);
}

// Anything else (file:, qrc:, data:, ftp:, no scheme at all) would let a reply from the
// network make the tool read a local file and send it onto the LAN as firmware.
bool isDownloadable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Qt can end a reply without an error although its body did not match its Content-Length
// (the connection closed early, or chunked framing ended first). Returns the announced size
// when `received` differs from it, otherwise -1; also -1 without the header, which Qt drops
// for a body it decompresses.
qint64 unmatchedContentLength(const QNetworkReply &reply, qint64 received)
{
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid() || length.toLongLong() == received)
        return -1;
    return length.toLongLong();
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , form(new MainWindowForm)
{
    form->buildForm(this);

    udpSocket = new QUdpSocket(this);
    udpSocket->bind(QHostAddress::Any, ToolPort, QAbstractSocket::ShareAddress);
    connect(udpSocket, &QUdpSocket::readyRead, this, &MainWindow::processPendingDatagrams);

    auto *pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &MainWindow::update);
    pollTimer->start(PollInterval);

    localAddressList = localAddresses();

    waitingForRestart = false;
    firmwarePayload.clear();
    form->progressBar->setValue(0);
    setFixedSize(554, 255);
    form->label->setText(QString::fromUtf8(StatusText::CheckingForUpdate));
    form->pushButton->setEnabled(false);

    auto *updateCheckManager = new QNetworkAccessManager(this);
    connect(updateCheckManager, &QNetworkAccessManager::finished, this, &MainWindow::replyFinished);
    updateCheckManager->get(QNetworkRequest(QUrl(updateCheckUrl(), QUrl::TolerantMode)));
}

MainWindow::~MainWindow() = default;

// Update check ------------------------------------------------------------------------------

void MainWindow::replyFinished(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();

    if (status == 302) {
        qDebug() << reply->rawHeader("Location");
        return;
    }

    const QByteArray body = reply->readAll();
    const UpdateInfo info = UpdateInfo::fromBody(body);
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << int(reply->error());
        return;
    }
    // A cut-off address must not become the firmware URL.
    const qint64 announced = unmatchedContentLength(*reply, body.size());
    if (announced >= 0) {
        qDebug() << "body of" << body.size() << "bytes, Content-Length" << announced;
        return;
    }

    qDebug() << info.text;
    qDebug() << info.fields;
    if (!info.isUsable())
        return;

    form->label_new_context->setText(info.newestVersion());
    firmwareUrl = info.firmwareUrl();
    form->pushButton->setEnabled(true);
}

void MainWindow::replyFinished2(QNetworkReply *reply)
{
    reply->deleteLater();
}

void MainWindow::updateButton()
{
    form->pushButton->setEnabled(true);
}

// Local subnets -----------------------------------------------------------------------------

QList<QHostAddress> MainWindow::localAddresses()
{
    QList<QHostAddress> addresses;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : all) {
        if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        if (address.toString().contains(QLatin1String("127.0.")))
            continue;
        addresses.append(address);
    }
    return addresses;
}

void MainWindow::broadcastFrame(const QByteArray &frame)
{
    // Always the /24 broadcast address, whatever the interface's real netmask.
    for (const QHostAddress &address : qAsConst(localAddressList)) {
        const QStringList parts = address.toString().split(QLatin1Char('.'));
        const QHostAddress target(
            QStringList(parts.mid(0, 3)).join(QLatin1Char('.')) + QLatin1String(".255"));
        udpSocket->writeDatagram(frame, target, DevicePort);
    }
}

void MainWindow::startBurn()
{
    broadcastFrame(upgradeRequestFrame());
    qDebug() << "starting burn.";
}

void MainWindow::update()
{
    broadcastFrame(versionQueryFrame());
    if (waitingForRestart) {
        qDebug() << "waiting to restart!!";
        startBurn();
    }
}

QString MainWindow::versionText(quint8 version)
{
    return tr("%1.%2").arg(version >> 4, 0, 10).arg(version & 0x0F, 0, 10);
}

// Firmware download -------------------------------------------------------------------------

void MainWindow::on_pushButton_clicked()
{
    // One download at a time: the button can come back (a device's failure answer) while
    // a download is still running.
    if (downloadReply || downloadFile)
        return;

    form->pushButton->setEnabled(false);
    form->label->setText(QString::fromUtf8(StatusText::Downloading));
    downloadFirmware(firmwareUrl);
}

void MainWindow::downloadFirmware(QString url)
{
    downloadUrl = QUrl(url, QUrl::TolerantMode);

    // Removed whatever it is, a dangling symbolic link too: the open below must create a new
    // file here, never write through a link left in its place.
    QFile::remove(QLatin1String(FirmwareFileName));

    downloadFile = std::make_unique<QFile>(QLatin1String(FirmwareFileName));
    if (!downloadFile->open(DownloadOpenMode)) {
        // Without a word the upgrade would just stop here, with the button disabled for good:
        // on Windows, every time the program runs from a folder the user cannot write to.
        // Nothing was created, so nothing is removed.
        showDownloadFailure(tr("could not open %1 for writing: %2")
                                .arg(QLatin1String(FirmwareFileName), downloadFile->errorString()));
        endDownload();
        return;
    }
    startDownloadRequest(downloadUrl);
}

void MainWindow::startDownloadRequest(QUrl url)
{
    if (!isDownloadable(url)) {
        failDownload(
            tr("refusing to download \"%1\": only http and https addresses are fetched").arg(url.toString()));
        return;
    }

    downloadBytesWritten = 0;
    downloadReply = downloadManager.get(QNetworkRequest(url));
    // Without a limit the reply takes in the body as fast as the network gives it, whatever
    // the file has taken so far: a large image ended up whole in memory.
    downloadReply->setReadBufferSize(DownloadReadBufferSize);
    connect(downloadReply, &QNetworkReply::finished, this, &MainWindow::httpFinished);
    connect(downloadReply, &QIODevice::readyRead, this, &MainWindow::httpReadyRead);
    connect(downloadReply, &QNetworkReply::downloadProgress, this, &MainWindow::updateDataReadProgress);
}

void MainWindow::httpReadyRead()
{
    if (!downloadFile || !downloadReply || !downloadWriteError.isEmpty())
        return;

    const QByteArray received = downloadReply->readAll();
    qint64 written = downloadFile->write(received);
    if (written >= 0 && written < received.size()) {
        // A short write records no error; the system names it (a full disk) for the next one.
        const qint64 rest = downloadFile->write(received.constData() + written, received.size() - written);
        written = rest < 0 ? rest : written + rest;
    }
    if (written != received.size()) {
        // A truncated image must never reach a device: end the download as a failure.
        downloadWriteError = fileWriteError();
        QMetaObject::invokeMethod(downloadReply, &QNetworkReply::abort, Qt::QueuedConnection);
        return;
    }
    downloadBytesWritten += written;
}

void MainWindow::updateDataReadProgress(qint64 bytesRead, qint64 totalBytes)
{
    qDebug() << "bytes:" << bytesRead << "/" << totalBytes;
    const int value = downloadProgressValue(bytesRead, totalBytes);
    if (value >= 0)
        form->progressBar->setValue(value);
}

void MainWindow::httpFinished()
{
    if (!downloadFile->flush() && downloadWriteError.isEmpty())
        downloadWriteError = fileWriteError();
    downloadFile->close();

    const QVariant redirectionTarget = downloadReply->attribute(QNetworkRequest::RedirectionTargetAttribute);

    if (!downloadWriteError.isEmpty()) {
        failDownload(downloadWriteError);
        return;
    }
    if (downloadReply->error() != QNetworkReply::NoError) {
        failDownload(downloadReply->errorString());
        return;
    }
    // A partial image must never reach a device.
    const qint64 announced = unmatchedContentLength(*downloadReply, downloadBytesWritten);
    if (redirectionTarget.isNull() && announced >= 0) {
        failDownload(tr("received %1 bytes of the %2 announced").arg(downloadBytesWritten).arg(announced));
        return;
    }

    if (!redirectionTarget.isNull()) {
        const QUrl newUrl = downloadUrl.resolved(redirectionTarget.toUrl());
        const auto answer = QMessageBox::question(this, tr("HTTP"),
            tr("Redirect to %1 ?").arg(newUrl.toString()), QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            downloadUrl = newUrl;
            downloadReply->deleteLater();
            downloadReply = nullptr;
            downloadFile->open(DownloadOpenMode);
            downloadFile->resize(0);
            startDownloadRequest(downloadUrl);
            return;
        }
    } else {
        qDebug() << "downloaded!!!!!";
        form->progressBar->setValue(0);
        startBurn();
    }
    endDownload();
}

QString MainWindow::fileWriteError() const
{
    return tr("could not write %1: %2").arg(QLatin1String(FirmwareFileName), downloadFile->errorString());
}

void MainWindow::failDownload(const QString &errorText)
{
    downloadFile->remove();
    showDownloadFailure(errorText);
    endDownload();
}

void MainWindow::showDownloadFailure(const QString &errorText)
{
    // The error text may carry the server's own words (a reason phrase): shown as plain text.
    QMessageBox box(QMessageBox::Information, tr("HTTP"), tr("Download failed: %1.").arg(errorText),
        QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok); // as QMessageBox::information makes it
    box.exec();
}

void MainWindow::endDownload()
{
    if (downloadReply) {
        downloadReply->deleteLater();
        downloadReply = nullptr;
    }
    downloadFile.reset();
    downloadWriteError.clear();
}

// Firmware image and chunks -----------------------------------------------------------------

void MainWindow::startBurnFile()
{
    firmwarePayload.clear();
    chunkCount = 0;
    imageChecksum = 0;
    nextChunk = 1;
    waitingForRestart = false;
    form->progressBar->setValue(0);

    QFile file {QLatin1String(FirmwareFileName)};
    if (!file.open(QIODevice::ReadOnly))
        return;

    // An image needing more than 255 chunks cannot be numbered on the wire: refused as corrupt.
    const FirmwareImage image = FirmwareImage::read(file);
    if (image.result != FirmwareImage::Valid) {
        form->label->setText(QString::fromUtf8(StatusText::FirmwareCorrupt));
        return;
    }

    imageChecksum = image.imageChecksum;
    qDebug() << "fileCheckSum:" << imageChecksum;
    file.close();

    firmwarePayload = image.payload;
    chunkCount = chunkCountFor(firmwarePayload.size());

    udpSocket->writeDatagram(imageAnnouncementFrame(chunkCount, imageChecksum), deviceAddress, devicePort);
    form->pushButton->setEnabled(false);
}

void MainWindow::sendFirmwareChunk(int chunkNumber)
{
    const QByteArray frame = chunkFrame(chunkNumber, chunkData(firmwarePayload, chunkNumber, chunkCount));
    udpSocket->writeDatagram(frame, deviceAddress, devicePort);
}

// Device dialogue ---------------------------------------------------------------------------

void MainWindow::processPendingDatagrams()
{
    while (udpSocket->hasPendingDatagrams()) {
        QByteArray datagram;
        datagram.resize(int(qMax<qint64>(udpSocket->pendingDatagramSize(), 0)));
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 length = udpSocket->readDatagram(datagram.data(), datagram.size(), &sender, &senderPort);
        datagram.resize(int(qMax<qint64>(length, 0)));

        // A malformed datagram ends this pass; those queued behind it come with the next readyRead.
        const DeviceMessage message = readDeviceFrame(datagram);
        switch (message.kind) {
        case DeviceMessage::Malformed:
            return;
        case DeviceMessage::Unknown:
            break;
        case DeviceMessage::VersionReply: {
            const QString version = versionText(message.version);
            qDebug() << version;
            form->label_old_context->setText(version);
            break;
        }
        case DeviceMessage::Status:
            handleDeviceStatus(message.status, sender, senderPort);
            break;
        case DeviceMessage::ChunkAck:
            handleChunkAck(message.chunk, message.result, sender);
            break;
        }
    }
}

bool MainWindow::isFromDevice(const QHostAddress &sender) const
{
    return !deviceAddress.isNull() && sender == deviceAddress;
}

bool MainWindow::isChunkInRange(int chunkNumber) const
{
    return chunkNumber >= 1 && chunkNumber <= chunkCount;
}

void MainWindow::handleDeviceStatus(quint8 status, const QHostAddress &sender, quint16 senderPort)
{
    qDebug() << "0x82:" << int(status);

    switch (status) {
    case StatusRestarting:
        form->label->setText(QString::fromUtf8(StatusText::Restarting));
        waitingForRestart = true;
        break;
    case StatusReady:
        // "firmware.bin" is still being written: the upgrade request sent once the download
        // has finished brings the device back.
        if (downloadFile)
            break;
        deviceAddress = sender;
        devicePort = senderPort;
        form->progressBar->setValue(0);
        form->label->setText(QString::fromUtf8(StatusText::DeviceFound));
        startBurnFile();
        break;
    case StatusNextChunk: {
        // A request past the last chunk (or with no image loaded) sends nothing and changes nothing.
        if (!isFromDevice(sender) || !isChunkInRange(nextChunk))
            break;
        const int chunk = nextChunk;
        nextChunk = chunk + 1;
        waitingForRestart = false;
        sendFirmwareChunk(chunk);
        form->progressBar->setValue(0);
        form->label->setText(QString::fromUtf8(StatusText::Upgrading));
        break;
    }
    default:
        break;
    }
}

void MainWindow::handleChunkAck(quint8 chunk, quint8 result, const QHostAddress &sender)
{
    qDebug() << "0x84:" << int(chunk);
    qDebug() << "0x84:" << int(result);

    if (!isFromDevice(sender))
        return;

    switch (result) {
    case AckChunkOk: {
        // An acknowledgement of the last chunk (or beyond) asks for nothing that exists.
        if (!isChunkInRange(chunk + 1))
            break;
        const int value = chunkProgressValue(chunk, chunkCount);
        if (value >= 0)
            showChunkProgress(value);
        sendFirmwareChunk(chunk + 1);
        break;
    }
    case AckComplete:
        form->progressBar->setValue(100);
        QTimer::singleShot(ButtonDelayAfterSuccess, this, &MainWindow::updateButton);
        form->label->setText(QString::fromUtf8(StatusText::Succeeded));
        break;
    default:
        form->label->setText(QString::fromUtf8(StatusText::Failed));
        form->pushButton->setEnabled(true);
        break;
    }
}

// QProgressBar::setValue paints the bar at once, and one paint costs several times a chunk's
// round trip on a fast link, while acknowledgements may come far faster than a screen shows
// them. So during a transfer the bar takes every value at once, but its paint is held back
// until ProgressPaintInterval after the first change, and then shows the latest value.
void MainWindow::showChunkProgress(int value)
{
    QProgressBar *bar = form->progressBar;
    if (value != bar->value() && !progressPaintPending) {
        progressPaintPending = true;
        bar->setUpdatesEnabled(false);
        QTimer::singleShot(ProgressPaintInterval, this, [this] {
            progressPaintPending = false;
            form->progressBar->setUpdatesEnabled(true); // schedules the paint
        });
    }
    bar->setValue(value);
}
