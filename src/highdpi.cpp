#include "highdpi.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>

#ifdef FWU_X11_DPI
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

#ifdef FWU_X11_DPI
// Up to this DPI a screen counts as a 100 % screen. Xvfb, for one, reports 100 DPI.
constexpr int UnscaledDpiLimit = 100;

// The Xft.dpi resource of the X display, which desktops set for their scaling; 0 when the
// display has none or cannot be reached.
int configuredXftDpi()
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return 0;
    }
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screen.rem > 1; ++i)
        xcb_screen_next(&screen);

    QByteArray resources;
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, screen.data->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 64 * 1024);
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        resources = QByteArray(
            static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        std::free(reply);
    }
    xcb_disconnect(connection);

    const QList<QByteArray> lines = resources.split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("Xft.dpi:"))
            return qRound(line.mid(8).trimmed().toDouble());
    }
    return 0;
}

// Without a configured DPI, Qt 5 on X11 scales by the monitor's physical DPI, so a 100-DPI
// screen would get an odd 104 %. Such a screen, and any configured near 96 DPI, is taken as
// exactly 96 DPI: not scaled, as on Windows at 100 %.
void keepStandardScreensUnscaled()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!(platform.isEmpty() || platform.startsWith("xcb")) || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    if (dpi <= 0)
        dpi = configuredXftDpi();
    if (dpi <= 0 || (dpi >= 96 && dpi <= UnscaledDpiLimit))
        qputenv("QT_FONT_DPI", "96");
}
#endif

} // namespace

void enableHighDpiScaling()
{
    // Qt 5 leaves scaling off: fonts followed the screen's DPI while the form's 16-pixel
    // labels and the fixed 554 x 255 window did not, so texts were cut off.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Fractional factors as they are (1.25, 1.5), not rounded to whole numbers.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#ifdef FWU_X11_DPI
    keepStandardScreensUnscaled();
#endif
}
