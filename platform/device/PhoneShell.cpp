#include "PhoneShell.h"

#include <QList>

namespace PhoneShell {

namespace {

const QByteArray kKey = "key";
const QByteArray kDown = "down";
const QByteArray kUp = "up";

} // namespace

bool isShellKey(int key) {
    return key == Qt::Key_F3 || key == Qt::Key_Home;
}

// "key down|up KEY MODIFIERS REPEAT TEXT", the text in base64 so that it is one word.
QByteArray keyLine(const KeyStroke &stroke) {
    const QList<QByteArray> words{kKey,
                                  stroke.down ? kDown : kUp,
                                  QByteArray::number(stroke.key),
                                  QByteArray::number(stroke.modifiers),
                                  stroke.autoRepeat ? "1" : "0",
                                  stroke.text.toUtf8().toBase64()};
    return words.join(' ') + '\n';
}

std::optional<KeyStroke> readKeyLine(const QByteArray &line) {
    QList<QByteArray> words = line.trimmed().split(' ');
    if (words.size() == 5)
        words.append(QByteArray()); // an empty text leaves no word
    if (words.size() != 6 || words[0] != kKey || (words[1] != kDown && words[1] != kUp) ||
        (words[4] != "0" && words[4] != "1"))
        return std::nullopt;
    KeyStroke stroke;
    bool keyRead = false;
    bool modifiersRead = false;
    stroke.down = words[1] == kDown;
    stroke.key = words[2].toInt(&keyRead);
    stroke.modifiers = words[3].toInt(&modifiersRead);
    stroke.autoRepeat = words[4] == "1";
    const auto text = QByteArray::fromBase64Encoding(words[5], QByteArray::AbortOnBase64DecodingErrors);
    if (!keyRead || !modifiersRead || !text)
        return std::nullopt;
    stroke.text = QString::fromUtf8(*text);
    return stroke;
}

} // namespace PhoneShell
