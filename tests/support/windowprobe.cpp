#include "windowprobe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>

MessageBoxAnswerer::MessageBoxAnswerer(QMessageBox::StandardButton answer)
    : reply(answer)
{
    connect(&timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    timer.start(10);
}

void MessageBoxAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("fwuAnswering").toBool())
        return;
    box->setProperty("fwuAnswering", true);
    seen.append({box->windowTitle(), box->text(), box->standardButtons()});

    const auto answer = [this, box] {
        QAbstractButton *button = box->button(reply);
        if (button)
            button->click();
        else
            box->reject();
    };
    if (delayMs > 0)
        QTimer::singleShot(delayMs, box, answer);
    else
        answer();
}
