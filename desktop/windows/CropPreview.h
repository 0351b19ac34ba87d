// The "Make a phone screen" window's screen: it shows the screen as it will be written, and tells
// how the user moves the crop window over the picture, by dragging the picture or with the arrow
// keys (a pixel at a time, ten with Shift).
#pragma once

#include <QLabel>
#include <QPoint>

class CropPreview : public QLabel {
    Q_OBJECT
public:
    explicit CropPreview(QWidget *parent = nullptr);

signals:
    // The crop window is to move by `by` screen pixels (right and down are positive).
    void cropMoved(QPoint by);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPoint m_lastDrag;
};
