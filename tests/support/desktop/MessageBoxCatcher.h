// Catches the message boxes a command shows, without blocking: a timer looks for the active modal
// box while its exec() runs, records what it shows and presses its OK button (or closes it).
// Input boxes are caught alike: each takes the next answer given, typed in before OK is pressed,
// or is cancelled when the answer is none or no answer is left. A question (a box with Yes and No)
// for which an answer was given gets it, and is kept apart from the other boxes.
#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <optional>
#include <ostream>

struct CaughtBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

struct CaughtInputBox {
    QString title;
    QString prompt;
    QString startText; // what the field held when the box came up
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
    const QList<CaughtInputBox> &inputBoxes() const { return m_inputBoxes; }
    const QList<CaughtBox> &questions() const { return m_questions; }
    // The next input box gets `text` typed in and OK pressed; none cancels it.
    void answerInputBox(std::optional<QString> text) { m_answers.append(std::move(text)); }
    // The next question gets `button` pressed.
    void answerQuestion(QMessageBox::StandardButton button) { m_questionAnswers.append(button); }

    QString texts() const {
        QStringList all;
        for (const CaughtBox &box : m_boxes)
            all.append(box.text);
        return all.join(" | ");
    }

private:
    void catchBox() {
        if (auto *input = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            if (input->isVisible())
                answer(input);
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QPushButton *byDefault = box->defaultButton();
        const CaughtBox caught{box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                               byDefault ? box->standardButton(byDefault) : QMessageBox::NoButton};
        if (box->button(QMessageBox::Yes) && !m_questionAnswers.isEmpty()) {
            m_questions.append(caught);
            box->button(m_questionAnswers.takeFirst())->click();
            return;
        }
        m_boxes.append(caught);
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->done(0);
    }

    void answer(QInputDialog *input) {
        m_inputBoxes.append({input->windowTitle(), input->labelText(), input->textValue()});
        const std::optional<QString> text = m_answers.isEmpty() ? std::nullopt : m_answers.takeFirst();
        auto *buttons = input->findChild<QDialogButtonBox *>();
        if (!buttons) {
            input->reject();
            return;
        }
        // Typed into a text box; a box of choices (a combo box, no line edit of its own) takes it
        // as the item chosen.
        if (text && !input->isComboBoxEditable() && input->comboBoxItems().contains(*text))
            input->setTextValue(*text);
        else if (text)
            input->findChild<QLineEdit *>()->setText(*text);
        buttons->button(text ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    }

    QTimer m_timer;
    QList<CaughtBox> m_boxes;
    QList<CaughtInputBox> m_inputBoxes;
    QList<std::optional<QString>> m_answers;
    QList<CaughtBox> m_questions;
    QList<QMessageBox::StandardButton> m_questionAnswers;
};
