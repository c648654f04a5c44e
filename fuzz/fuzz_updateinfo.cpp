// Any reply body: parsed as the update server's reply without a crash, and the fields put
// back together give the text again.

#include "updateinfo.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    const UpdateInfo info = UpdateInfo::fromBody(body);

    if (info.fields.isEmpty() || info.fields.join(QLatin1Char('#')) != info.text)
        std::abort();
    if (info.text.contains(QChar(0)))
        std::abort();
    if (info.isUsable() != (info.text.count(QLatin1Char('#')) >= 2))
        std::abort();
    return 0;
}
