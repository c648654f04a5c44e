#include "updateinfo.h"

QString UpdateInfo::textFromBody(const QByteArray &body)
{
    const int end = body.indexOf('\0');
    // fromUtf8 drops a leading byte-order mark when anything follows it.
    return QString::fromUtf8(end < 0 ? body : body.left(end));
}

UpdateInfo UpdateInfo::fromBody(const QByteArray &body)
{
    UpdateInfo info;
    info.text = textFromBody(body);
    info.fields = info.text.split(QLatin1Char('#'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    return info;
}
