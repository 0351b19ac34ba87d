// The window's buttons: a push button whose caption wraps onto more lines when it is wider than
// the button, as the long captions of the "Misc Functions" buttons need.
#pragma once

#include <QPushButton>

class CommandButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *event) override;
};
