/*
 * Declares the window that checks a server for newer firmware, downloads it to a file, then
 * upgrades a device found by UDP broadcast by sending the image chunk by chunk. Timer ticks,
 * network replies and device datagrams all arrive as slots that share the transfer state below.
 */
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <memory>

class QFile;
class QNetworkReply;
class QUdpSocket;
struct MainWindowForm;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void processPendingDatagrams();
    // Hides QWidget::update on purpose: the poll timer drives the device discovery tick.
    void update();
    void replyFinished(QNetworkReply *reply);
    void replyFinished2(QNetworkReply *reply);
    void updateButton();
    void httpFinished();
    void httpReadyRead();
    void updateDataReadProgress(qint64 bytesRead, qint64 totalBytes);
    void on_pushButton_clicked();

private:
    void startBurn();
    void startBurnFile();
    void downloadFirmware(QString url);
    void startDownloadRequest(QUrl url);
    void sendFirmwareChunk(int chunkNumber);
    static QString versionText(quint8 version);
    static QList<QHostAddress> localAddresses();
    void broadcastFrame(const QByteArray &frame);

    void handleDeviceStatus(quint8 status, const QHostAddress &sender, quint16 senderPort);
    void handleChunkAck(quint8 chunk, quint8 result, const QHostAddress &sender);
    void showChunkProgress(int value);
    bool isFromDevice(const QHostAddress &sender) const;
    bool isChunkInRange(int chunkNumber) const;
    QString fileWriteError() const;
    void failDownload(const QString &errorText);
    void showDownloadFailure(const QString &errorText);
    void endDownload();

    // This is null until a device reports it is ready. Acknowledgements and next-chunk requests
    // from any other sender are ignored.
    QHostAddress deviceAddress;
    quint16 devicePort = 0;
    QByteArray firmwarePayload;
    int chunkCount = 0;
    quint32 imageChecksum = 0;
    // The number of the chunk that the next next-chunk request sends; chunks count from 1.
    int nextChunk = 1;
    // While this is set, each poll tick also broadcasts the upgrade request again.
    bool waitingForRestart = false;
    bool progressPaintPending = false;
    std::unique_ptr<MainWindowForm> form;
    QUdpSocket *udpSocket = nullptr;
    QList<QHostAddress> localAddressList;
    QUrl downloadUrl;
    QNetworkAccessManager downloadManager;
    // This is set while a request runs. Together with downloadFile, it stops the button from
    // starting a second download.
    QNetworkReply *downloadReply = nullptr;
    std::unique_ptr<QFile> downloadFile;
    // Bytes of the current reply's body that reached "firmware.bin".
    qint64 downloadBytesWritten = 0;
    // Set when "firmware.bin" could not take the body; the download then ends as a failure.
    QString downloadWriteError;
    QString firmwareUrl;
};

#endif // MAINWINDOW_H
