#include "FormPlacement.h"

#include <QScreen>
#include <QStyle>
#include <QWidget>

void PlaceFixedInCentre(QWidget *form) {
    form->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    form->setFixedSize(form->size());
    form->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, form->size(),
                                          form->screen()->availableGeometry()));
}
