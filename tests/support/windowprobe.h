#ifndef WINDOWPROBE_H
#define WINDOWPROBE_H

#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

// The window's widgets, found by object name as a user of the form would.
class WindowProbe
{
public:
    explicit WindowProbe(QMainWindow *window)
        : window(window)
    {
    }

    template<typename Widget> Widget *widget(const char *objectName) const
    {
        return window->findChild<Widget *>(QString::fromLatin1(objectName));
    }

    QLabel *status() const { return widget<QLabel>("label"); }
    QPushButton *button() const { return widget<QPushButton>("pushButton"); }
    QProgressBar *progress() const { return widget<QProgressBar>("progressBar"); }
    QLabel *currentVersion() const { return widget<QLabel>("label_old_context"); }
    QLabel *newestVersion() const { return widget<QLabel>("label_new_context"); }

private:
    QMainWindow *window;
};

// Answers every message box that the program opens, as a user would, and remembers what
// each one said. The boxes are modal: they run their own event loop until answered.
class MessageBoxAnswerer : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    };

    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);
    void setAnswer(QMessageBox::StandardButton answer) { reply = answer; }
    // While > 0, boxes are left open for that many ms before they are answered.
    void setAnswerDelay(int ms) { delayMs = ms; }

    QList<Seen> seen;

private:
    void poll();

    QMessageBox::StandardButton reply;
    int delayMs = 0;
    QTimer timer;
};

#endif // WINDOWPROBE_H
