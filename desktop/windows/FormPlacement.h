// How the windows stand: a fixed border at the size they were drawn, in the middle of the screen.
#pragma once

class QWidget;

// Gives `form` a title bar with the system menu, minimize and close, a fixed size (its size now, as
// set up from its .ui file), and puts it in the middle of its screen's free area.
void PlaceFixedInCentre(QWidget *form);
