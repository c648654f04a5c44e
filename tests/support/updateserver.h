#ifndef UPDATESERVER_H
#define UPDATESERVER_H

#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// tools/update_server.py on the sandbox's lan side, at the update host's address, port 80.
// Routes can be changed at any time; the server reads them again for every request.
class UpdateServer
{
public:
    UpdateServer();
    ~UpdateServer();

    bool start();
    void stop();
    bool isRunning() const;

    // route keys: see tools/update_server.py (status, body, body_hex, body_file, location, ...)
    void setRoute(const QString &path, const QJsonObject &route);
    void removeRoute(const QString &path);
    void setUpdateReply(const QJsonObject &route);

    // Folder the server serves files from (and where body_file paths start).
    QString root() const;
    // http://<update host><path>
    static QString url(const QString &path);
    // "METHOD PATH STATUS" per request, in order.
    QStringList requestLog() const;

private:
    void writeConfig();

    QTemporaryDir dir;
    QJsonObject routes;
    QProcess process;
};

#endif // UPDATESERVER_H
