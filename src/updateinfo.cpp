#include "updateinfo.h"

QString UpdateInfo::textFromBody(const QByteArray &body)
{
    const int end = body.indexOf('\0');
    const QByteArray text = end < 0 ? body : body.left(end);
    // fromUtf8 drops a leading byte-order mark even when nothing follows it; a text that is
    // the mark alone keeps it.
    if (text == "\xef\xbb\xbf")
        return QString(QChar(QChar::ByteOrderMark));
    return QString::fromUtf8(text);
}

UpdateInfo UpdateInfo::fromBody(const QByteArray &body)
{
    UpdateInfo info;
    info.text = textFromBody(body);
    info.fields = info.text.split(QLatin1Char('#'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    return info;
}
