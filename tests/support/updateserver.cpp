/*
 * Runs a Python HTTP server with a temporary folder holding its config, served files and request
 * log. The constructor writes an empty route table before any start. Each route change rewrites
 * config.json whole, so a running server picks up the new routes. start blocks until the server
 * prints "listening".
 */
#include "updateserver.h"

#include "lanprocess.h"
#include "sandboxguard.h"
#include "statustexts.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTest>

UpdateServer::UpdateServer()
{
    QDir(dir.path()).mkpath(QStringLiteral("files"));
    writeConfig();
}

UpdateServer::~UpdateServer()
{
    stop();
}

bool UpdateServer::start()
{
    // Port 80 on the sandbox's server address; routes, files and the log all live in the temporary
    // folder.
    startLanTool(process, QStringLiteral("update_server.py"),
        {QStringLiteral("--bind"), serverAddress(), QStringLiteral("--port"), QStringLiteral("80"),
            QStringLiteral("--config"), dir.filePath(QStringLiteral("config.json")), QStringLiteral("--root"),
            root(), QStringLiteral("--log"), dir.filePath(QStringLiteral("requests.log"))});
    if (!process.waitForStarted(5000))
        return false;
    QByteArray output;
    // Output is accumulated because "listening" may be split across reads. Each wait allows ten
    // seconds, so output that trickles in can make the total longer.
    while (!output.contains("listening")) {
        if (!process.waitForReadyRead(10000))
            return false;
        output += process.readAllStandardOutput();
    }
    return true;
}

void UpdateServer::stop()
{
    stopProcess(process);
}

bool UpdateServer::isRunning() const
{
    return process.state() == QProcess::Running;
}

void UpdateServer::setRoute(const QString &path, const QJsonObject &route)
{
    routes.insert(path, route);
    writeConfig();
}

void UpdateServer::removeRoute(const QString &path)
{
    routes.remove(path);
    writeConfig();
}

void UpdateServer::setUpdateReply(const QJsonObject &route)
{
    setRoute(QLatin1String(UpdateCheckPath), route);
}

QString UpdateServer::root() const
{
    return dir.filePath(QStringLiteral("files"));
}

QString UpdateServer::url(const QString &path)
{
    return QStringLiteral("http://") + updateHost() + path;
}

QStringList UpdateServer::requestLog() const
{
    QFile log(dir.filePath(QStringLiteral("requests.log")));
    // Empty until the server has logged a request, or whenever the file cannot be opened.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after the final newline.
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void UpdateServer::writeConfig()
{
    // QSaveFile renames a finished file over the old one: the server never reads half a file.
    QSaveFile file(dir.filePath(QStringLiteral("config.json")));
    file.open(QIODevice::WriteOnly);
    // The whole table is written each time, as {"routes": {path: route, ...}}.
    file.write(QJsonDocument(QJsonObject {{QStringLiteral("routes"), routes}}).toJson());
    file.commit();
}
