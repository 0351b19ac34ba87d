#include "SplashScreens.h"

#include "PhoneFiles.h"

#include <windows.h>

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace SplashScreens {

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 220;
constexpr int kDefaultShutDownMilliseconds = 3000;
constexpr char16_t kSplashKey[] = u"\\Software\\Microsoft\\Splash Screen";

const char16_t *pictureValue(Screen screen) {
    switch (screen) {
    case Screen::Boot1:
        return u"MSBitmap";
    case Screen::Boot2:
        return u"CarrierBitmap";
    case Screen::ShutDown1:
        return u"MSShutdownBitmap";
    case Screen::ShutDown2:
        break;
    }
    return u"CarrierShutdownBitmap";
}

// The Splash Screen key, opened for reading only, and closed when it goes.
class SplashKey {
public:
    // A failed open is kept in m_error and returned by each query, so callers handle a missing key
    // the same way as a missing value.
    SplashKey() : m_error(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSplashKey, 0, 0, &m_key)) {}
    ~SplashKey() {
        if (m_key)
            RegCloseKey(m_key);
    }
    // A copy would hold the same handle and close it a second time.
    SplashKey(const SplashKey &) = delete;
    SplashKey &operator=(const SplashKey &) = delete;

    // The value's type and data, or the registry's error (ERROR_FILE_NOT_FOUND when it is missing).
    LSTATUS query(const char16_t *name, DWORD *type, std::vector<BYTE> *data) const {
        if (m_error != ERROR_SUCCESS)
            return m_error;
        DWORD size = 0;
        // Asked twice: without a buffer for the size, then with one that fits for the data.
        if (LSTATUS error = RegQueryValueExW(m_key, name, nullptr, type, nullptr, &size))
            return error;
        data->resize(size);
        return RegQueryValueExW(m_key, name, nullptr, type, data->data(), &size);
    }

private:
    // Must stay declared before m_error. Members are initialised in this order, and the open that
    // sets m_error also writes m_key; the other way round, this nullptr would wipe out the handle.
    HKEY m_key = nullptr;
    LSTATUS m_error;
};

QString registryProblem(const QString &name, LSTATUS error) {
    if (error == ERROR_BADDB)
        return QStringLiteral("%1 cannot be read: the phone's registry is damaged").arg(name);
    return QStringLiteral("%1 cannot be read: the phone's registry gives error %2").arg(name).arg(error);
}

// The phone path the value names, or an empty text with the problem.
QString readPath(const SplashKey &key, Screen screen, QString *problem) {
    const QString name = valueName(screen);
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (LSTATUS error = key.query(pictureValue(screen), &type, &data)) {
        *problem = error == ERROR_FILE_NOT_FOUND ? QStringLiteral("%1 is not set").arg(name)
                                                 : registryProblem(name, error);
        return {};
    }
    if (type != REG_SZ) {
        *problem = QStringLiteral("%1 is not text").arg(name);
        return {};
    }
    // The text runs to its first zero, or to the end of the data when it holds none.
    const QString path = QString::fromUtf16(reinterpret_cast<const char16_t *>(data.data()),
                                            static_cast<qsizetype>(data.size() / 2));
    // Without a zero, indexOf gives -1 and left(-1) returns the whole text. An odd last byte has
    // already been dropped by the division: 7 bytes make 3 characters.
    const QString text = path.left(path.indexOf(QChar(0)));
    if (text.isEmpty())
        *problem = QStringLiteral("%1 is empty").arg(name);
    return text;
}

// The megabytes a screen's picture may take decoded: the desktop's preview allows as many, so
// that a picture it sends is one the phone shows.
constexpr int kScreenAllocationLimitMB = 64;

// Whether a picture of this size is more than the image reader will hold in memory.
bool isBeyondReach(const QSize &size) {
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    return bytes > qint64(kScreenAllocationLimitMB) * 1024 * 1024;
}

// The picture in the phone file, or a null image with the reason, in words that follow "which".
QImage readPicture(const QString &path, QString *why) {
    const std::unique_ptr<QFile> file = PhoneFiles::openOrdinary(path, why);
    if (!file)
        return {};
    if (file->size() == 0) {
        *why = QStringLiteral("is an empty file");
        return {};
    }
    QImageReader reader(file.get(), "gif");
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(kScreenAllocationLimitMB);
    if (!reader.canRead()) {
        *why = QStringLiteral("is not a GIF picture");
        return {};
    }
    QImage picture = reader.read();
    if (picture.isNull())
        *why = isBeyondReach(reader.size())
                   ? QStringLiteral("is too large to show: %1 x %2 pixels")
                         .arg(reader.size().width())
                         .arg(reader.size().height())
                   : QStringLiteral("is a damaged GIF picture: %1").arg(reader.errorString());
    return picture;
}

QString builtInText(Screen screen) {
    switch (screen) {
    case Screen::Boot1:
        return QStringLiteral("Smartphone");
    case Screen::Boot2:
        return QStringLiteral("Starting up");
    case Screen::ShutDown1:
        return QStringLiteral("Shutting down");
    case Screen::ShutDown2:
        break;
    }
    return QStringLiteral("Goodbye");
}

} // namespace

QString valueName(Screen screen) {
    return QString::fromUtf16(pictureValue(screen));
}

// Places the picture at the top left without scaling. One of 200 x 240 loses 24 columns on the
// right and 20 rows at the bottom; a smaller or transparent one leaves black showing.
QImage onScreen(const QImage &picture) {
    QImage screen(kWidth, kHeight, QImage::Format_RGB32);
    screen.fill(Qt::black);
    QPainter painter(&screen);
    painter.drawImage(0, 0, picture);
    return screen;
}

// Drawn in code, so it needs no file from the phone. The circle ends at about row 126 and the text
// box starts at row 140, so the two do not touch.
QImage builtIn(Screen screen) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setPen(QColor(0x4c, 0x9c, 0xe8));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPoint(kWidth / 2, 90), 36, 36);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(16);
    painter.setFont(font);
    painter.drawText(QRect(0, 140, kWidth, 30), Qt::AlignCenter, builtInText(screen));
    return image;
}

Shown read(Screen screen) {
    const SplashKey key;
    Shown shown;
    shown.path = readPath(key, screen, &shown.problem);
    // An empty problem is the sign of success here and for the caller, so each failing step has to
    // put some text in it.
    if (shown.problem.isEmpty()) {
        QString why;
        const QImage picture = readPicture(shown.path, &why);
        if (!picture.isNull()) {
            shown.image = onScreen(picture);
            return shown;
        }
        // Reads, for example, "MSBitmap names \Windows\a.gif, which is an empty file". The path
        // stays in shown.path too.
        shown.problem = QStringLiteral("%1 names %2, which %3").arg(valueName(screen), shown.path, why);
    }
    shown.image = builtIn(screen);
    return shown;
}

// Meant for the two shut-down screens: anything but ShutDown1 gets the carrier's value.
int shutDownMilliseconds(Screen screen) {
    const char16_t *name = screen == Screen::ShutDown1 ? u"MSShutdownTimeout" : u"CarrierShutdownTimeout";
    const SplashKey key;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    // The size check also guards the memcpy below, which reads a full DWORD from the data.
    if (key.query(name, &type, &data) != ERROR_SUCCESS || type != REG_DWORD || data.size() != sizeof(DWORD))
        return kDefaultShutDownMilliseconds;
    DWORD milliseconds = 0;
    std::memcpy(&milliseconds, data.data(), sizeof milliseconds);
    // Without the cap, 4294967295 would turn into -1, which PhoneWindow::enter takes to mean no
    // timer at all. It becomes 2147483647 instead.
    return static_cast<int>(std::min<DWORD>(milliseconds, INT_MAX));
}

} // namespace SplashScreens
