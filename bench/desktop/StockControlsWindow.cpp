// A baseline for LumenVeil's start: its main window's form with each control of its own replaced
// by the stock Qt class it extends, the same pictures, and rows of the same kind as LumenVeil
// shows in the folder it starts in (the samples), with the stock settings its lists use; no
// program logic. What this costs is Qt's own share of the main window.
#include "ui_Form1.h"

#include <QApplication>
#include <QDir>
#include <QStyle>

namespace {

void fillDrives(QComboBox *drives) {
    drives->addItems({QStringLiteral("/"), QStringLiteral("/media/usb")});
    drives->setCurrentIndex(0);
}

// The current folder and each folder above it, nested, the current one chosen.
void fillFolders(QTreeWidget *tree) {
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    tree->setIndentation(12);
    tree->setIconSize(QSize(12, 12));
    tree->setUniformRowHeights(true);
    const QIcon open = tree->style()->standardIcon(QStyle::SP_DirOpenIcon);
    QTreeWidgetItem *parent = nullptr;
    QStringList names = QDir::currentPath().split(u'/', Qt::SkipEmptyParts);
    names.prepend(QStringLiteral("/"));
    for (const QString &name : names) {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, name);
        item->setIcon(0, open);
        parent = item;
    }
    tree->expandAll();
    tree->setCurrentItem(parent);
}

void fillFiles(QListWidget *files) {
    files->setUniformItemSizes(true);
    files->addItems({QStringLiteral("Bars.gif"), QStringLiteral("Dawn.gif"), QStringLiteral("Dusk.gif"),
                     QStringLiteral("Night.gif")});
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    Ui::Form1 form;
    form.setupUi(&window);
    window.setFixedSize(window.size());
    fillDrives(form.Drive1);
    fillFolders(form.Dir1);
    fillFiles(form.File1);
    window.show();
    return app.exec();
}
