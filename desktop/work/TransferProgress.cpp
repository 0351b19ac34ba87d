#include "TransferProgress.h"

#include <QLocale>

QString CancelledText() {
    return QStringLiteral("It was cancelled.");
}

QString BytesDoneText(qint64 done, qint64 total) {
    const QLocale locale;
    if (total < 0)
        return locale.formattedDataSize(done);
    return QStringLiteral("%1 of %2").arg(locale.formattedDataSize(done), locale.formattedDataSize(total));
}
