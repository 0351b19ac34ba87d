// The progress box of a long transfer, offscreen: hidden for the first half second, then shown
// with the bytes done, and Cancel answering the transfer that it is to stop.
#include "ProgressBox.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

QProgressDialog *shownBox() {
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QProgressDialog *>(top); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

TEST(ProgressBox, AppearsAfterHalfASecondWithTheBytesDoneAndCancelStopsTheTransfer) {
    QWidget window;
    window.show();
    ProgressBox box(&window, QStringLiteral("Sending the picture to Startup Screen 1"));
    const TransferProgress progress = box.progress();
    EXPECT_TRUE(progress(1024, 4096));
    EXPECT_EQ(shownBox(), nullptr) << "a quick transfer shows no box";
    QTest::qWait(600);
    EXPECT_TRUE(progress(2048, 4096));
    QProgressDialog *dialog = shownBox();
    ASSERT_NE(dialog, nullptr) << "no box after half a second";
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal) << "the windows take no clicks meanwhile";
    EXPECT_EQ(dialog->findChild<QLabel *>()->text(),
              QString("Sending the picture to Startup Screen 1\n%1").arg(BytesDoneText(2048, 4096)));
    EXPECT_EQ(dialog->findChild<QProgressBar *>()->value(), 500);
    EXPECT_TRUE(progress(3000, -1)) << "a total not known gives a busy bar";
    EXPECT_EQ(dialog->findChild<QProgressBar *>()->maximum(), 0);
    EXPECT_FALSE(box.wasCancelled());

    QTest::mouseClick(dialog->findChild<QPushButton *>(), Qt::LeftButton);

    EXPECT_TRUE(box.wasCancelled());
    EXPECT_FALSE(progress(4000, 4096)) << "the transfer is told to stop";
}

TEST(ProgressBox, EscStopsTheTransferAsCancelDoes) {
    QWidget window;
    window.show();
    ProgressBox box(&window, QStringLiteral("Copying the setup package to the phone"));
    const TransferProgress progress = box.progress();
    QTest::qWait(600);
    ASSERT_TRUE(progress(1024, 4096));
    ASSERT_NE(shownBox(), nullptr);

    QTest::keyClick(shownBox(), Qt::Key_Escape);

    EXPECT_TRUE(box.wasCancelled());
    EXPECT_FALSE(progress(2048, 4096)) << "the transfer is told to stop";
}

TEST(ProgressBox, BytesDoneTextNamesBothSizesOrTheBytesAlone) {
    EXPECT_EQ(BytesDoneText(1536, 3072), QString("1.50 KiB of 3.00 KiB"));
    EXPECT_EQ(BytesDoneText(512, -1), QString("512 bytes"));
}

} // namespace
