#include "sandboxguard.h"

#include <QNetworkInterface>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QString currentNetworkNamespace()
{
    char buffer[128] = {};
    const ssize_t length = ::readlink("/proc/self/ns/net", buffer, sizeof(buffer) - 1);
    return length > 0 ? QString::fromLatin1(buffer, int(length)) : QString();
}

} // namespace

bool insideSandbox(QString *why)
{
    const QString announced = qEnvironmentVariable("FWU_SANDBOX");
    if (announced.isEmpty() || announced != currentNetworkNamespace()) {
        if (why)
            *why = QStringLiteral("not started through scripts/sandbox.sh");
        return false;
    }
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QString name = interface.name();
        if (name != QLatin1String("lo") && !name.startsWith(QLatin1String("fwu"))) {
            if (why)
                *why = QStringLiteral("interface %1 does not belong to the sandbox").arg(name);
            return false;
        }
    }
    return true;
}

void requireSandbox()
{
    QString why;
    if (!insideSandbox(&why)) {
        std::fprintf(stderr,
            "Refusing to run: %s.\nThis test sends UDP broadcasts and runs servers; "
            "run it through scripts/sandbox.sh (ctest does).\n",
            qPrintable(why));
        std::exit(2);
    }
}

QString pcAddress()
{
    return qEnvironmentVariable("FWU_PC_ADDRESS", QStringLiteral("10.99.0.10"));
}

QString serverAddress()
{
    return qEnvironmentVariable("FWU_SERVER_ADDRESS", QStringLiteral("10.99.0.1"));
}

QString deviceAddress(int k)
{
    return qEnvironmentVariable("FWU_DEVICE_BASE", QStringLiteral("10.99.0.2")) + QString::number(k);
}

QString updateHost()
{
    return qEnvironmentVariable("FWU_UPDATE_HOST", QStringLiteral("firmware-update.example.com"));
}

QString sourceDir()
{
    return qEnvironmentVariable("FWU_SOURCE_DIR");
}
