// Catches the message boxes a command shows, without blocking: a timer looks for the active modal
// box while its exec() runs, records what it shows and presses its OK button (or closes it).
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <ostream>

struct CaughtBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

inline std::ostream &operator<<(std::ostream &out, const CaughtBox &box) {
    return out << "[" << box.title.toStdString() << "] " << box.text.toStdString() << " (icon "
               << int(box.icon) << ", buttons 0x" << std::hex << int(box.buttons) << std::dec << ")";
}

class MessageBoxCatcher {
public:
    MessageBoxCatcher() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { catchBox(); });
        m_timer.start(5);
    }

    const QList<CaughtBox> &boxes() const { return m_boxes; }
    QString texts() const {
        QStringList all;
        for (const CaughtBox &box : m_boxes)
            all.append(box.text);
        return all.join(" | ");
    }

private:
    void catchBox() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        m_boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->done(0);
    }

    QTimer m_timer;
    QList<CaughtBox> m_boxes;
};
