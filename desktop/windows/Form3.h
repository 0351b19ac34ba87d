// The "Make a phone screen" window: any picture, fitted to the phone's 176 x 220 screen, shown as
// the GIF will hold it (after the palette), and saved as that GIF beside the picture.
#pragma once

#include "ScreenMaker.h"
#include "ui_Form3.h"

#include <QTimer>
#include <QWidget>

class Form3 : public QWidget {
    Q_OBJECT
public:
    // A window of its own that opens pictures from `folder` and saves there until a picture is
    // opened; closing it unloads it.
    Form3(QWidget *parent, const QString &folder);

    // Reads the picture at `path` and shows its screen; it is saved beside the picture (in the
    // window's folder when the picture's cannot be written), its file name the picture's base
    // name + ".gif". False, with `error` saying why, and the window as it was.
    bool OpenPicture(const QString &path, QString *error);

signals:
    // A screen was saved at `path`.
    void saved(const QString &path);
    // The window is unloaded: it is gone once the events are pumped.
    void unloaded();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void cmdOpen_Click();
    void optFit_Toggled(bool checked);
    void cmdBackground_Click();
    void chkDither_Toggled();
    void PicScreen_CropMoved(QPoint by);
    void cmdSave_Click();
    void cmdSaveAs_Click();
    void cmdClose_Click();

    ScreenFit chosenFit() const;
    void showScreen();
    void enableControls();
    bool mayWrite(const QString &path);
    bool saveTo(const QString &path);
    void setFolder(const QString &folder);
    QString defaultName() const;

    Ui::Form3 ui;
    QString m_folder;
    QString m_source;       // the picture's path; empty until one is open
    QByteArray m_bytes;     // its file, read once
    FittedPicture m_fitted; // the picture read for the chosen fit
    ScreenOptions m_options;
    QImage m_screen;    // the screen after the palette: what Save writes
    QTimer m_showLater; // shows the screen once the crop moves waiting are taken
};
