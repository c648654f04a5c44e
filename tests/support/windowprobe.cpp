/*
 * Helpers that inspect the running window: a plain-text check for labels, a comparison of the
 * screen grab with a fresh paint, and a MessageBoxAnswerer. Its timer polls every 10 ms for the
 * active modal box. A modal box runs its own event loop, and the timer still fires inside it. Each
 * box is recorded once, marked by a dynamic property, and then answered.
 */
#include "windowprobe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QWindow>

QString unknownVersion()
{
    return QString::fromUtf8("\xe6\x9c\xaa\xe7\x9f\xa5");
}

bool showsAsPlainText(QLabel *label)
{
    // Measured on the label itself: its font, margins, word wrap and size limits all count.
    const QSize shown = label->sizeHint();
    const Qt::TextFormat format = label->textFormat();
    // The format is switched and then put back. Only size hints are compared, so rich text that
    // lays out at the plain-text size also counts as plain.
    label->setTextFormat(Qt::PlainText);
    const QSize plain = label->sizeHint();
    label->setTextFormat(format);
    return shown == plain;
}

bool screenIsCurrent(QWidget *widget)
{
    QWidget *window = widget->window();
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    // Grabs the window from its screen and cuts out the widget's rectangle in window coordinates.
    const QImage shown = window->windowHandle()->screen()->grabWindow(window->winId()).toImage().copy(area);
    // The fresh paint is converted to the grab's format so that equal pixels compare equal; a null
    // grab counts as not current.
    return !shown.isNull() && widget->grab().toImage().convertToFormat(shown.format()) == shown;
}

MessageBoxAnswerer::MessageBoxAnswerer(QMessageBox::StandardButton answer)
    : reply(answer)
{
    connect(&timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    timer.start(10);
}

void MessageBoxAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    // The property keeps a box that stays open, for example during an answer delay, from being
    // recorded and answered again.
    if (!box || !box->isVisible() || box->property("fwuAnswering").toBool())
        return;
    box->setProperty("fwuAnswering", true);
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    // plainText is false when the box has no label of that name.
    seen.append({box->windowTitle(), box->text(), box->standardButtons(), label && showsAsPlainText(label)});

    const auto answer = [this, box] {
        QAbstractButton *button = box->button(reply);
        if (button)
            button->click();
        else
            box->reject();
    };
    // With a delay, the box is the context of the single shot, so the answer is dropped if the box
    // is destroyed first.
    if (delayMs > 0)
        QTimer::singleShot(delayMs, box, answer);
    else
        answer();
}
